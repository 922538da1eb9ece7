/*
 * Connects the review code to scripted services. A document is written as a PDF that carries its
 * relative name on a marked line; when the reading request arrives, the handler takes that name
 * out of the text and uses it to count the reading and look up the answer. The script and the
 * counters are shared between the test and the handler, so they are guarded by a mutex or atomic.
 * The constructor sets the time zone and clears the VIES state, and the destructor undoes both.
 */
#include "testkit/review_run.h"

#include "counterparties/counterparties_private.h"
#include "stores/stores.h"
#include "testkit/pdf_fixtures.h"

#include <cstdlib>
#include <ctime>

namespace tavrix::testing {

namespace fs = std::filesystem;
using common::Json;

namespace {
// Written before the name in the PDF and searched for in the request, so both sides must use the
// same text.
constexpr std::string_view MARK = "Документ: ";
}

Json invoice_fields(const std::string& supplier, const std::string& number,
                    std::optional<double> total, std::optional<double> vat, const std::string& date,
                    const Json& extra) {
    Json f = {{"supplier", supplier},
              {"invoice_number", number},
              {"amount_total", total ? Json(*total) : Json(nullptr)},
              {"vat", vat ? Json(*vat) : Json(nullptr)},
              {"date", date},
              {"doc_type", "invoice"},
              {"confidence", 0.9}};
    // Entries of `extra` replace the standard ones: {"confidence": 0.3} overrides the 0.9.
    // Anything but an object is ignored.
    if (extra.is_object()) {
        for (const auto& [k, v] : extra.items())
            f[k] = v;
    }
    return f;
}

// `service` takes its address from `fake`, which must therefore stay declared before it.
ReviewRun::ReviewRun() : service(fake.url()), root(make_temp_dir("tavrix-review")) {
    if (const char* tz = std::getenv("TZ")) {
        old_tz_ = tz;
        had_tz_ = true;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    counterparties::_vies_state_reset();
    state.vies_timeout_s = 2;
    fake.set_handler([this](const RecordedRequest& req) {
        std::string key;
        if (req.body.is_object() && req.body.contains("text") && req.body["text"].is_string()) {
            const std::string text = req.body["text"].get<std::string>();
            if (const auto at = text.find(MARK); at != std::string::npos) {
                const auto start = at + MARK.size();
                // If no newline follows, the length is larger than what is left and substr takes
                // the rest of the text.
                key = text.substr(start, text.find('\n', start) - start);
            }
        }
        const int now = ++in_flight;
        // Raises the maximum to `now` unless it is already as high. A failed exchange reloads
        // `seen`: with now = 3 and another thread storing 4 first, the loop ends and 4 stays.
        for (int seen = max_in_flight.load(); now > seen;) {
            if (max_in_flight.compare_exchange_weak(seen, now)) break;
        }
        // Lowers the counter on each way out of the handler, also when `on_read` throws.
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{in_flight};
        {
            std::lock_guard lock(mutex_);
            ++reads_[key];
        }
        // The lock is released before this call, because the hook may wait or call reads() or
        // answer(), which take the same mutex.
        if (on_read) {
            if (auto reply = on_read(key)) return *reply;
        }
        std::lock_guard lock(mutex_);
        const auto it = answers_.find(key);
        return FakeReply::fields(it == answers_.end() ? Json::object() : it->second);
    });
}

ReviewRun::~ReviewRun() {
    counterparties::_vies_state_reset();
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
    if (had_tz_) {
        ::setenv("TZ", old_tz_.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

fs::path ReviewRun::doc(const std::string& rel, const Json& fields) {
    const fs::path path = root / rel;
    fs::create_directories(path.parent_path());
    write_lines_pdf(path, {{"Фактура за доставка на стоки и услуги", std::string(MARK) + rel,
                            "Този документ е създаден само за изпитване на прегледа.",
                            "Всички суми са в евро, ако не е казано друго."}});
    answer(rel, fields);
    return path;
}

void ReviewRun::answer(const std::string& rel, const Json& fields) {
    std::lock_guard lock(mutex_);
    answers_[rel] = fields;
}

int ReviewRun::reads(const std::string& rel) const {
    std::lock_guard lock(mutex_);
    const auto it = reads_.find(rel);
    return it == reads_.end() ? 0 : it->second;
}

Json ReviewRun::run(Json options) {
    if (!options.contains("folder")) options["folder"] = root.string();
    if (!options.contains("my_company")) options["my_company"] = client;
    return review::process_run(state, options, service);
}

Json ReviewRun::row(const Json& payload, const fs::path& path) {
    if (payload.is_object() && payload.contains("rows")) {
        for (const auto& r : payload["rows"])
            if (r.value("src", "") == path.string()) return r;
    }
    // A non-fatal failure: the test is marked as failed but goes on with the null returned below.
    ADD_FAILURE() << "no row for " << path;
    return nullptr;
}

Json ReviewRun::stored(const fs::path& path) const {
    // Records are looked up by the file's hash, not its path; a file without a hash gives null,
    // like one without a record.
    const auto hash = stores::_file_hash(path);
    const Json all = stores::_load_overrides();
    if (!hash || !all.contains(*hash)) return nullptr;
    return all[*hash];
}

}  // namespace tavrix::testing
