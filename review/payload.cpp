// A run of the bridge and the row payload drawn from it.

#include "accounts/accounts.h"
#include "common/amount.h"
#include "common/eik.h"
#include "common/text.h"
#include "review/review.h"
#include "review/review_private.h"
#include "run/run.h"
#include "stores/stores.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tavrix::review {
namespace {

namespace fs = std::filesystem;

// Upper bound of the remembered client list, with the current client counted in.
constexpr std::size_t COMPANIES_LIMIT = 30;

// While one document is being read, a thread of its own repeats the document's progress line
// with the time spent so far once that passes `interval`, so that a long document (a scan of
// many pages read by the built-in engine, a slow service) never looks like a stuck run.
class SlowDocumentNotice {
  public:
    SlowDocumentNotice(std::chrono::milliseconds interval, std::function<void(long seconds)> say)
        : interval_(interval), say_(std::move(say)), thread_([this] { watch(); }) {}
    // The flag is set under the mutex so that watch cannot miss it between testing it and going to
    // sleep. The join makes sure no call of say_ is still running when the objects it refers to
    // are destroyed.
    ~SlowDocumentNotice() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // The thread holds `this`, so the object must stay where it was built.
    SlowDocumentNotice(const SlowDocumentNotice&) = delete;
    SlowDocumentNotice& operator=(const SlowDocumentNotice&) = delete;

  private:
    // Waits for the end of the reading or the next due time, whichever comes first; a wait that
    // times out sends one line. The interval has to be positive: with zero the wait would time out
    // at once and the lines would follow without pause.
    void watch() {
        const auto start = std::chrono::steady_clock::now();
        auto next = start + interval_;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_until(lock, next, [this] { return done_; })) {
            const auto spent = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - start);
            // Released while the line is sent, so a slow page does not keep the destructor from
            // setting done_.
            lock.unlock();
            try {
                say_(static_cast<long>(spent.count()));
            } catch (...) {
                // A line that cannot reach the page never stops the run.
            }
            lock.lock();
            // Counted from the previous due time and not from now, so the time spent sending does
            // not add up: with an interval of 20 s the lines fall due at 20, 40 and 60 s.
            next += interval_;
        }
    }

    std::chrono::milliseconds interval_;
    std::function<void(long)> say_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;  // last: it starts once everything above is in place
};

// The template of a label; a label not in the table (or missing) gives the first template. The
// template text itself is accepted too, so a remembered template can be passed back.
std::string_view template_of(const std::string& label) {
    for (const auto& t : run::TEMPLATES) {
        if (t.label == label || t.value == label) return t.value;
    }
    return run::TEMPLATES[0].value;
}

// The sort order of a label (or of the order itself); anything else is "month".
std::string_view sort_of(const std::string& label) {
    for (const auto& s : run::SORTS) {
        if (s.label == label || s.value == label) return s.value;
    }
    return "month";
}

// A missing amount goes out as null, so the page can tell it from a real 0.
Json amount_json(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// An empty date sorts after every real one.
std::string date_key(const run::FileResult& r) {
    return r.fields.date.empty() ? std::string("9999-99-99") : r.fields.date;
}

}  // namespace

// Turns a page argument into text. A number is written out, so an account sent as 501 becomes
// "501". Null, booleans, arrays and objects give an empty text, which the corrections treat as
// clearing the field.
std::string _arg_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return common::dump_json(value);
    return {};
}

void _store_client(const std::string& my) {
    const bool saved = stores::update_config([&](Json& config) {
        if (!config.is_object()) config = Json::object();
        config["my_company"] = my;
        Json list = Json::array();
        if (!my.empty()) list.push_back(my);
        if (const auto it = config.find("companies"); it != config.end() && it->is_array()) {
            for (const auto& entry : *it) {
                if (entry.is_string() && entry.get<std::string>() == my) continue;
                if (list.size() >= COMPANIES_LIMIT) break;
                list.push_back(entry);
            }
        }
        config["companies"] = std::move(list);
    });
    if (!saved) std::fprintf(stderr, "tavrix: the client company could not be saved\n");
}

namespace {

// An option of the run, or null when not given.
Json option(const Json& opts, const char* key) {
    const auto it = opts.find(key);
    return it == opts.end() ? Json() : *it;
}

// Takes the client and the settings of the run from its options; they are remembered for
// re-reading, the client also in the settings file.
void take_run_settings(RunState& state, const Json& opts) {
    state.my = stores::setting_text(common::trim(common::json_text(opts, "my_company")));
    _store_client(state.my);
    state.name_template = std::string(template_of(common::json_text(opts, "template")));
    state.sort_order = std::string(sort_of(common::json_text(opts, "sort")));
    state.vies = stores::truthy(option(opts, "vies"));
    state.has_run_settings = true;
}

// The latest progress line of each document being read. Documents may be read several at once;
// each reading's slow-document notice repeats that document's own line.
class DocumentLines {
  public:
    void set(const std::string& file_name, const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_[file_name] = line;
    }
    std::string of(const fs::path& path) const {
        std::lock_guard lock(mutex_);
        auto it = lines_.find(path.filename().string());
        return it == lines_.end() ? std::string() : it->second;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> lines_;  // file name -> its latest line
};

// Runs the folder through `service`, several documents at once, with a progress line per
// document and a notice while one takes long.
run::RunReport run_documents(RunState& state, const std::string& folder, bool apply,
                             run::ExtractionService& service, const ProgressLine& progress,
                             const std::atomic<bool>* stop) {
    DocumentLines lines;
    const std::size_t parallel = state.parallel_reads != 0
                                     ? state.parallel_reads
                                     : run::parallel_reads_setting(stores::load_config(), service);
    run::BusyBackoff gentle(service, parallel, state.busy_wait);
    const run::Reader reader = [&](const fs::path& path) {
        const std::string document_line = progress ? lines.of(path) : std::string();
        if (document_line.empty()) return run::analyze(path, gentle);
        SlowDocumentNotice notice(state.slow_document_notice, [&](long seconds) {
            progress(document_line + " — дълъг документ, още го чета (" + std::to_string(seconds) +
                     " с)");
        });
        return run::analyze(path, gentle);
    };
    const run::Progress on_document = [&](std::size_t position, std::size_t count,
                                          const std::string& name) {
        if (!progress) return;
        const std::string line =
            "Разчитам " + std::to_string(position) + "/" + std::to_string(count) + ": " + name;
        lines.set(name, line);
        try {
            progress(line);
        } catch (...) {
            // A line that cannot reach the page never stops the run.
        }
    };
    return run::process_folder(
        fs::path(folder), state.name_template, state.sort_order, apply, reader,
        run::REVIEW_THRESHOLD, on_document,
        run::RunControl{.parallel_reads = parallel, .stop = stop, .client = state.my});
}

// What the page says of a stopped run: how far the reading came, or that copying was cut short.
// Empty when the run was not stopped.
std::string stop_note_of(const run::RunReport& report) {
    if (!report.stopped) return {};
    if (report.results.size() < report.listed) {
        return "Обработката е спряна: прочетени са " + std::to_string(report.results.size()) +
               " от " + std::to_string(report.listed) +
               " документа. Прочетените са запомнени — пусни пак, за да довършиш останалите.";
    }
    return "Подреждането е спряно преди да са направени всички копия в " +
           std::string(run::SORTED_DIR) + "; направените копия са цели. Пусни пак, за да довършиш.";
}

// The note on links to files outside the folder that the run left out, also sent as a progress
// line; empty when there were none.
std::string skipped_links_note(const run::RunReport& report, const std::string& folder,
                               const ProgressLine& progress) {
    if (report.skipped_links.empty()) return {};
    std::string note = "Пропуснати връзки към файлове извън избраната папка (" +
                       std::to_string(report.skipped_links.size()) + "):";
    std::error_code ec;
    const fs::path base = fs::absolute(fs::path(folder), ec);
    for (const auto& link : report.skipped_links)
        note += " " + (ec ? link : link.lexically_relative(base)).string();
    try {
        if (progress) progress(note);
    } catch (...) {
        // The note still reaches the page with the answer.
    }
    return note;
}

void add_official_names(run::RunReport& report) {
    std::vector<invoice::InvoiceFields*> rows;
    for (auto& r : report.results)
        rows.push_back(&r.fields);
    counterparties::enrich_official_names(rows);
}

// Writes the run report workbook into `_sorted`; a failure only goes to stderr.
void write_workbook(const run::RunReport& report, const std::string& folder) {
    const auto written =
        run::write_report(report, fs::path(folder) / run::SORTED_DIR / run::REPORT_FILE);
    if (!written.error.empty()) {
        std::fprintf(stderr, "tavrix: run report not written: %s\n", written.error.c_str());
    }
}

// The rows by date (no date last), then supplier; rows alike keep their run order.
void sort_rows(run::RunReport& report) {
    std::vector<std::pair<std::pair<std::string, std::string>, std::size_t>> keys;
    keys.reserve(report.results.size());
    for (std::size_t i = 0; i < report.results.size(); ++i) {
        const auto& r = report.results[i];
        keys.push_back({{date_key(r), common::to_lower(r.fields.supplier)}, i});
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<run::FileResult> sorted;
    sorted.reserve(keys.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(report.results[k.second]));
    report.results = std::move(sorted);
}

// The payload of the new current run, with the notes of the run.
Json run_answer(RunState& state, const std::string& run_note, const std::string& stop_note) {
    Json answer = payload(state);
    if (!run_note.empty() && answer.is_object()) answer["run_note"] = run_note;
    if (!stop_note.empty() && answer.is_object()) {
        answer["stopped"] = true;
        answer["stop_note"] = stop_note;
    }
    return answer;
}

}  // namespace

Json process_run(RunState& state, const Json& options, run::ExtractionService& service,
                 const ProgressLine& progress, const std::atomic<bool>* stop) {
    try {
        const Json& opts = options.is_object() ? options : Json::object();
        std::string folder = common::trim(common::json_text(opts, "folder"));
        if (folder.empty()) folder = state.folder;
        if (folder.empty()) return Json{{"error", std::string(MSG_NO_FOLDER)}};
        state.folder = folder;
        take_run_settings(state, opts);
        const bool apply = stores::truthy(option(opts, "apply"));

        run::RunReport report = run_documents(state, folder, apply, service, progress, stop);
        if (!report.error.empty()) return Json{{"error", report.error}};
        const std::string stop_note = stop_note_of(report);
        const std::string run_note = skipped_links_note(report, folder, progress);
        if (state.vies) add_official_names(report);
        // The workbook keeps the path order of the run; the rows are sorted only afterwards.
        write_workbook(report, folder);
        sort_rows(report);
        state.report = std::move(report);
        return run_answer(state, run_note, stop_note);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: run failed: %s\n", e.what());
        return Json{{"error", "Грешка при обработката: " + std::string(e.what())}};
    }
}

// Removes the accounts that the payload filled in and leaves those entered by hand, whose flag is
// off. set_my calls it before drawing the payload, which then sees empty accounts and can fill
// them for the new client.
void clear_filled_accounts(RunState& state) {
    if (!state.report) return;
    for (run::FileResult& r : state.report->results) {
        if (r.account_filled) r.fields.account.clear();
        if (r.counter_filled) r.fields.counter_account.clear();
        r.account_filled = false;
        r.counter_filled = false;
    }
}

namespace {

// What the payload needs of the settings and the client, taken once for all rows.
struct PayloadContext {
    const std::string& my;
    const Json config = stores::load_config();
    const accounts::DefaultAccounts defaults = accounts::mi_accounts_from_config(config);
    // The client's stored chart; looked up only when there are rows to fill.
    std::optional<accounts::ChartIndex> chart;

    void load_chart() {
        if (!counterparties::_digits(my).empty()) chart = accounts::chart_get(my);
    }
};

// Sums over the rows of the current run: amounts in euro by direction and by payment, and how
// many rows name the client as a party.
struct PayloadTotals {
    double in_amount = 0, out_amount = 0;
    double pay_cash = 0, pay_bank = 0, pay_card = 0, pay_mixed = 0, pay_unknown = 0;
    std::size_t mine_n = 0, seen_n = 0;
};

// Fills the row's empty accounts (account memory or the client's chart) and notes which ones were
// filled here; answers the row's direction.
std::string fill_accounts(run::FileResult& r, const PayloadContext& ctx) {
    invoice::InvoiceFields& f = r.fields;
    const std::string dir = counterparties::classify_direction(f, ctx.my);
    const bool account_empty = common::trim(f.account).empty();
    const bool counter_empty = common::trim(f.counter_account).empty();
    accounts::fill_row_accounts(f, dir, ctx.config, ctx.chart ? &*ctx.chart : nullptr, ctx.defaults,
                                ctx.my);
    if (account_empty) r.account_filled = !common::trim(f.account).empty();
    if (counter_empty) r.counter_filled = !common::trim(f.counter_account).empty();
    return dir;
}

// Adds the row's signed total to its direction and its payment, when it counts as money in euro
// (not a duplicate, not a pro-forma).
void add_amounts(PayloadTotals& totals, const run::FileResult& r, const std::string& dir) {
    const invoice::InvoiceFields& f = r.fields;
    const bool counted =
        !r.is_duplicate && f.doc_type != "proforma" && (f.currency.empty() || f.currency == "EUR");
    if (!counted) return;
    const double value = f.amount_total.value_or(0.0) * invoice::_sign(f.doc_type);
    if (dir == invoice::DIR_PURCHASE) totals.in_amount += value;
    if (dir == invoice::DIR_SALE) totals.out_amount += value;
    if (f.payment == "в брой") {
        totals.pay_cash += value;
    } else if (f.payment == "по банка") {
        totals.pay_bank += value;
    } else if (f.payment == "с карта") {
        totals.pay_card += value;
    } else if (f.payment == "смесено") {
        totals.pay_mixed += value;
    } else {
        totals.pay_unknown += value;
    }
}

// Counts the rows (duplicates aside) seen for a client, and those naming it as issuer or recipient.
void count_client_rows(PayloadTotals& totals, const run::FileResult& r, const std::string& my) {
    if (my.empty() || r.is_duplicate) return;
    const invoice::InvoiceFields& f = r.fields;
    ++totals.seen_n;
    const bool issuer = counterparties::_party_match(
        my, f.supplier, f.eik, counterparties::_consistent_vat(f.vat_number, f.eik));
    if (issuer || counterparties::_party_match(my, f.recipient, f.recipient_eik)) ++totals.mine_n;
}

// The row key of a record field (invoice::FIELDS), fixed while compiling.
template <auto Member>
constexpr std::string_view ROW_KEY = invoice::FIELD<Member>.row_key;

Json row_json(const run::FileResult& r, const std::string& dir,
              const accounts::DefaultAccounts& defaults) {
    using F = invoice::InvoiceFields;
    const F& f = r.fields;
    const bool sale = dir == invoice::DIR_SALE;
    Json row = Json::object();
    row["new_name"] = r.new_name;
    row[ROW_KEY<&F::supplier>] = f.supplier;
    row[ROW_KEY<&F::official_name>] = f.official_name;
    row[ROW_KEY<&F::eik>] = f.eik;
    row["eik_bad"] = common::eik_check_fails(f.eik);
    row[ROW_KEY<&F::invoice_number>] = f.invoice_number;
    row[ROW_KEY<&F::vies_note>] = f.vies_note;
    row[ROW_KEY<&F::amount_total>] = amount_json(invoice::signed_amount(f, f.amount_total));
    row[ROW_KEY<&F::vat>] = amount_json(invoice::signed_amount(f, f.vat));
    row["smesen"] = invoice::smesena_stavka(f);
    row["folder"] = r.target_folder;
    // The direction decided for the document, which a manual direction overrides.
    row[ROW_KEY<&F::dir_override>] = dir;
    row["status"] = r.is_duplicate ? "Дубликат" : r.needs_review ? "Провери" : "OK";
    row["dup"] = r.is_duplicate;
    row["review"] = r.needs_review;
    row["mismatch"] =
        !f.official_name.empty() && !counterparties::names_match(f.supplier, f.official_name);
    row["reviewed"] = r.reviewed;
    row["src"] = r.src.string();
    row[ROW_KEY<&F::confidence>] = f.confidence;
    row["note"] = r.note;
    row[ROW_KEY<&F::date>] = f.date;
    row[ROW_KEY<&F::doc_type>] = f.doc_type;
    row[ROW_KEY<&F::payment>] = f.payment;
    row[ROW_KEY<&F::currency>] = f.currency.empty() ? std::string("EUR") : f.currency;
    row[ROW_KEY<&F::account>] = f.account;
    row["account_default"] = sale ? defaults.income : defaults.expense;
    row[ROW_KEY<&F::counter_account>] = f.counter_account;
    row["counter_default"] = sale ? defaults.customer : defaults.supplier;
    return row;
}

// The keys of the payload besides its rows: the run's counts and sums, the client, its chart.
void add_summary(Json& out, const RunState& state, const PayloadTotals& totals,
                 const PayloadContext& ctx) {
    out["total"] = state.report ? state.report->total() : 0;
    out["review"] = state.report ? state.report->review_count() : 0;
    out["dup"] = state.report ? state.report->duplicate_count() : 0;
    out["amount"] = state.report ? state.report->total_amount() : 0.0;
    out["my"] = ctx.my;
    out["in_amount"] = common::round2(totals.in_amount);
    out["out_amount"] = common::round2(totals.out_amount);
    out["pay_cash"] = common::round2(totals.pay_cash);
    out["pay_bank"] = common::round2(totals.pay_bank);
    out["pay_card"] = common::round2(totals.pay_card);
    out["pay_mixed"] = common::round2(totals.pay_mixed);
    out["pay_unknown"] = common::round2(totals.pay_unknown);
    if (state.report) {
        out["mine_n"] = totals.mine_n;
        out["seen_n"] = totals.seen_n;
    }
    out["chart"] = accounts::chart_state(accounts::client_number(std::nullopt, ctx.my, ctx.config));
}

// The payload; with `only`, its rows are those whose path text is in it. The sums always take
// every row.
Json build_payload(RunState& state, const std::set<std::string>* only) {
    PayloadContext ctx{.my = state.my};
    PayloadTotals totals;
    Json rows = Json::array();
    if (state.report) {
        ctx.load_chart();
        for (run::FileResult& r : state.report->results) {
            const std::string dir = fill_accounts(r, ctx);
            add_amounts(totals, r, dir);
            count_client_rows(totals, r, ctx.my);
            if (!only || only->contains(r.src.string()))
                rows.push_back(row_json(r, dir, ctx.defaults));
        }
    }
    Json out = Json::object();
    out["rows"] = std::move(rows);
    add_summary(out, state, totals, ctx);
    return out;
}

}  // namespace

// The payload of the whole table. A standard exception becomes an {"error": text} object, so
// callers that add keys to the result still have an object to add them to.
Json payload(RunState& state) {
    try {
        return build_payload(state, nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: row payload failed: %s\n", e.what());
        return Json{{"error", "Вътрешна грешка. Опитай отново."}};
    }
}

// Gives the same sums as payload but only the rows named in `srcs`; a path that matches no row
// adds nothing. "partial" tells the page to merge the rows and not replace its table, and it is
// absent from the error answer.
Json payload_of(RunState& state, const std::set<std::string>& srcs) {
    try {
        Json out = build_payload(state, &srcs);
        out["partial"] = true;
        return out;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: row payload failed: %s\n", e.what());
        return Json{{"error", "Вътрешна грешка. Опитай отново."}};
    }
}

}  // namespace tavrix::review
