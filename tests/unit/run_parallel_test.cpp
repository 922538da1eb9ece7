// Reading several documents at once: the same rows, names, copies, read cache and workbook as one
// at a time; back-off when the service is busy; stopping a run in the middle.

#include "app/api.h"
#include "app/host.h"
#include "common/files.h"
#include "review/review.h"
#include "run/run.h"
#include "stores/stores.h"
#include "testkit/review_run.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace tavrix::review {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::FakeReply;
using testing::invoice_fields;

// Long enough never to be reached by a working run; it only keeps a broken one from hanging.
constexpr auto SAFETY = std::chrono::seconds(60);

// Every file under `dir` by its relative path, with its bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)();
         it.increment(ec)) {
        if (it->is_regular_file()) {
            out[it->path().lexically_relative(dir).string()] = testing::read_file(it->path());
        }
    }
    return out;
}

// Holds readings until a condition on the requests seen so far holds.
class Latch {
  public:
    // True for the first request to arrive.
    bool arrived(const std::string& rel) {
        std::lock_guard lock(mutex_);
        const bool first = seen_.empty();
        seen_.insert(rel);
        changed_.notify_all();
        return first;
    }
    // Waits until `count` documents other than `rel` were asked for (or every one of `total`).
    void wait_for_others(const std::string& rel, std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, SAFETY, [&] { return seen_.size() - seen_.count(rel) >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> seen_;
};

class RunParallel : public testing::ReviewRun {
  protected:
    // The outcome of one run as the user sees it.
    struct Outcome {
        Json rows;
        std::vector<std::string> lines;
        std::string cache;
        std::string sheet;
        std::string strings;
        std::map<std::string, std::string> sorted;
    };

    Outcome run_with(std::size_t parallel) {
        state.parallel_reads = parallel;
        Outcome out;
        std::mutex lines_mutex;
        const Json p = process_run(state,
                                   Json{{"folder", root.string()},
                                        {"my_company", client},
                                        {"apply", true},
                                        {"sort", "По доставчик"}},
                                   service, [&](const std::string& line) {
                                       std::lock_guard lock(lines_mutex);
                                       out.lines.push_back(line);
                                   });
        EXPECT_FALSE(p.contains("error")) << p.dump();
        out.rows = p["rows"];
        out.cache = testing::read_file(stores::cache_path());
        const fs::path report = root / "_sorted" / "report.xlsx";
        out.sheet = testing::zip_entry(report, "xl/worksheets/sheet1.xml");
        out.strings = testing::zip_entry(report, "xl/sharedStrings.xml");
        out.sorted = tree(root / "_sorted");
        out.sorted.erase("report.xlsx");
        return out;
    }

    // Forgets what the previous run left: the read cache, the sorted tree, the memory cache.
    void forget_run() {
        std::error_code ec;
        fs::remove(stores::cache_path(), ec);
        fs::remove_all(root / "_sorted", ec);
        run::clear_extract_cache();
    }
};

TEST_F(RunParallel, SameOutcomeAsOneAtATime) {
    // Duplicates (the first in path order keeps the key), one name three times in one folder,
    // a byte copy of a document (read once), a headless reading (never cached), a correction.
    const Json same = invoice_fields("Алфа ООД", "100", 50.0, 10.0, "2026-03-01");
    doc("a/01.pdf", same);
    doc("a/02.pdf", same);
    doc("b/03.pdf", invoice_fields("Бета", "7", 10.0, std::nullopt, "2026-03-02"));
    doc("b/04.pdf", invoice_fields("Бета", "7", 11.0, std::nullopt, "2026-03-02"));
    doc("c/05.pdf", invoice_fields("Бета", "7", 12.0, std::nullopt, "2026-03-02"));
    doc("c/06.pdf", Json::object());
    const fs::path corrected = doc("d/07.pdf", invoice_fields("Гама", "9", 5.0, 1.0, "2026-03-05"));
    for (int i = 8; i <= 12; ++i) {
        doc("e/" + std::to_string(i) + ".pdf",
            invoice_fields("Делта " + std::to_string(i), std::to_string(i), i * 1.0, std::nullopt,
                           "2026-03-1" + std::to_string(i % 10)));
    }
    fs::create_directories(root / "f");
    fs::copy_file(root / "b/03.pdf", root / "f" / "f_copy.pdf");
    // Only the document lines: no notice of a slow document may come between them.
    state.slow_document_notice = std::chrono::hours(1);
    ASSERT_TRUE(stores::update_overrides([&](Json& all) {
        all[*stores::_file_hash(corrected)] =
            Json{{"supplier", "Гама Поправена"}, {"reviewed", true}};
    }));

    const Outcome one = run_with(1);
    EXPECT_EQ(max_in_flight.load(), 1);
    for (const char* rel : {"a/01.pdf", "b/03.pdf", "c/06.pdf", "e/12.pdf"})
        EXPECT_EQ(reads(rel), 1) << rel;

    // The first reading to arrive is answered only after three others were asked for, so
    // readings finish out of order.
    forget_run();
    max_in_flight = 0;
    Latch latch;
    on_read = [&](const std::string& rel) -> std::optional<FakeReply> {
        if (latch.arrived(rel)) latch.wait_for_others(rel, 3);
        return std::nullopt;
    };
    const Outcome four = run_with(4);
    EXPECT_GE(max_in_flight.load(), 2);
    EXPECT_LE(max_in_flight.load(), 4);
    // One service call per document, also for the byte copy of 03.
    for (const char* rel : {"a/01.pdf", "b/03.pdf", "c/06.pdf", "e/12.pdf"})
        EXPECT_EQ(reads(rel), 2) << rel;

    EXPECT_EQ(four.rows, one.rows);
    EXPECT_EQ(four.lines, one.lines);
    EXPECT_EQ(four.cache, one.cache);
    EXPECT_EQ(four.sheet, one.sheet);
    EXPECT_EQ(four.strings, one.strings);
    EXPECT_EQ(four.sorted, one.sorted);

    // What the run decided, spot-checked so that equal but wrong outcomes do not pass.
    ASSERT_EQ(one.rows.size(), 13u);
    EXPECT_FALSE(one.cache.empty());
    EXPECT_EQ(one.lines.front(), "Разчитам 1/13: 01.pdf");
    EXPECT_EQ(one.lines.back(), "Разчитам 13/13: f_copy.pdf");
    EXPECT_EQ(row(Json{{"rows", four.rows}}, root / "a/02.pdf")["note"], "дубликат на 01.pdf");
    EXPECT_TRUE(four.sorted.count("Бета/2026-03-02_Бета_7.pdf"));
    EXPECT_TRUE(four.sorted.count("Бета/2026-03-02_Бета_7_2.pdf"));
    EXPECT_TRUE(four.sorted.count("Бета/2026-03-02_Бета_7_3.pdf"));
    EXPECT_TRUE(four.sorted.count("_duplicates/2026-03-01_Алфа_ООД_100.pdf"));
    EXPECT_EQ(row(Json{{"rows", four.rows}}, corrected)["supplier"], "Гама Поправена");
}

TEST_F(RunParallel, ReReadingSeveralAtOnceKeepsTheCacheInRunOrder) {
    std::vector<fs::path> docs;
    for (int i = 1; i <= 6; ++i) {
        docs.push_back(doc(std::to_string(i) + ".pdf",
                           invoice_fields("Фирма " + std::to_string(i), std::to_string(i), i * 2.0,
                                          std::nullopt, "2026-05-0" + std::to_string(i))));
    }
    state.parallel_reads = 1;
    run();
    Json chosen = Json::array();
    for (const auto& d : docs)
        chosen.push_back(src(d));
    for (int i = 1; i <= 6; ++i) {
        answer(std::to_string(i) + ".pdf",
               invoice_fields("Нова " + std::to_string(i), std::to_string(i), i * 3.0, std::nullopt,
                              "2026-06-0" + std::to_string(i)));
    }
    Json p = reread_selected(state, chosen, service);
    const std::string sequential = testing::read_file(stores::cache_path());
    ASSERT_EQ(p["reread"], 6);

    // The same again, four at once, the first to arrive answered after three others.
    for (int i = 1; i <= 6; ++i) {
        answer(std::to_string(i) + ".pdf",
               invoice_fields("Нова " + std::to_string(i), std::to_string(i), i * 3.0, std::nullopt,
                              "2026-06-0" + std::to_string(i)));
    }
    Latch latch;
    on_read = [&](const std::string& rel) -> std::optional<FakeReply> {
        if (latch.arrived(rel)) latch.wait_for_others(rel, 3);
        return std::nullopt;
    };
    max_in_flight = 0;
    state.parallel_reads = 4;
    p = reread_selected(state, chosen, service);
    EXPECT_EQ(p["reread"], 6);
    EXPECT_EQ(p["reread_err"], 0);
    EXPECT_GE(max_in_flight.load(), 2);
    EXPECT_EQ(testing::read_file(stores::cache_path()), sequential);
    EXPECT_EQ(row(p, docs[0])["supplier"], "Нова 1");
}

TEST_F(RunParallel, BusyServiceIsAskedAgainAfterItsWait) {
    doc("a.pdf", invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-01"));
    doc("b.pdf", invoice_fields("Бета", "2", 20.0, std::nullopt, "2026-03-02"));
    std::vector<double> waits;
    std::mutex waits_mutex;
    state.busy_wait = [&](double s) {
        std::lock_guard lock(waits_mutex);
        waits.push_back(s);
    };
    state.parallel_reads = 2;
    std::atomic<int> a_calls{0};
    on_read = [&](const std::string& rel) -> std::optional<FakeReply> {
        if (rel == "a.pdf" && a_calls++ == 0) {
            FakeReply busy = FakeReply::error(429, "Too many requests");
            busy.headers = {{"Retry-After", "1"}};
            return busy;
        }
        if (rel == "b.pdf") {
            // Busy every time, with a wait beyond the cap.
            FakeReply busy = FakeReply::error(503);
            busy.headers = {{"Retry-After", "120"}};
            return busy;
        }
        return std::nullopt;
    };
    const Json p = run();
    EXPECT_EQ(row(p, root / "a.pdf")["supplier"], "Алфа");
    EXPECT_EQ(row(p, root / "a.pdf")["note"], "");
    EXPECT_EQ(reads("a.pdf"), 2);
    // Asked three times in all, then the service's answer is the row's note as for any failure.
    EXPECT_EQ(reads("b.pdf"), 3);
    EXPECT_EQ(row(p, root / "b.pdf")["note"], "грешка при четене: Грешка от сървъра (503).");
    std::sort(waits.begin(), waits.end());
    EXPECT_EQ(waits, (std::vector<double>{1, 30, 30}));
}

// A service that is busy for its first answer; records how many calls the gate lets through.
class BusyOnce : public run::ExtractionService {
  public:
    run::ServiceResult call(std::string_view, const Json&) override {
        if (calls++ == 0) return {std::nullopt, "busy", 503, std::nullopt};
        return {Json{{"fields", Json::object()}}, "", 0, std::nullopt};
    }
    int calls = 0;
};

TEST(BusyBackoff, FewerCallsAtOnceWhileBusyThenMoreAgain) {
    BusyOnce inner;
    std::vector<std::size_t> limits_while_waiting;
    std::vector<double> waits;
    // The wait records how many calls the gate lets through while the service is busy.
    run::BusyBackoff* self = nullptr;
    run::BusyBackoff recording(inner, 4, [&](double s) {
        waits.push_back(s);
        limits_while_waiting.push_back(self->limit());
    });
    self = &recording;
    EXPECT_EQ(recording.limit(), 4u);
    const run::ServiceResult r = recording.call("/extract", Json::object());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(inner.calls, 2);
    EXPECT_EQ(waits, std::vector<double>{run::BusyBackoff::DEFAULT_BUSY_WAIT_S});
    EXPECT_EQ(limits_while_waiting, std::vector<std::size_t>{2});
    EXPECT_EQ(recording.limit(), 3u);  // one more again after an answer that was not busy
    EXPECT_EQ(recording.default_parallel_reads(), 4u);
}

TEST(ParallelReadsSetting, SettingServiceDefaultAndCap) {
    BusyOnce remote;  // the interface's default: 4
    struct Case {
        Json config;
        std::size_t expected;
    };
    const Case cases[] = {
        {Json::object(), 4},
        {Json{{"parallel_reads", 2}}, 2},
        {Json{{"parallel_reads", 40}}, run::MAX_PARALLEL_READS},
        {Json{{"parallel_reads", 0}}, 4},
        {Json{{"parallel_reads", -3}}, 4},
        {Json{{"parallel_reads", "8"}}, 4},
        {Json{{"parallel_reads", 1e300}}, run::MAX_PARALLEL_READS},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run::parallel_reads_setting(c.config, remote), c.expected) << c.config.dump();
}

// The bridge with a fake service; its pushes are kept.
class StopRun : public testing::ReviewRun {
  protected:
    StopRun()
        : host_(std::make_shared<app::ScriptedHost>(app::EventSink{})),
          api_(
              host_, [](std::string_view, const Json&) {},
              std::make_shared<run::HttpExtractionService>(fake.url())) {}

    std::shared_ptr<app::ScriptedHost> host_;
    app::Api api_;
};

TEST_F(StopRun, StopsBetweenDocumentsAndTheNextRunFinishesFromTheCache) {
    std::vector<fs::path> docs;
    for (int i = 1; i <= 6; ++i) {
        docs.push_back(doc("0" + std::to_string(i) + ".pdf",
                           invoice_fields("Фирма " + std::to_string(i), std::to_string(i), 1.0 * i,
                                          std::nullopt, "2026-07-0" + std::to_string(i))));
    }
    ASSERT_TRUE(stores::update_config([](Json& c) { c["parallel_reads"] = 2; }));
    EXPECT_EQ(api_.call("stop_run", Json::array()), (Json{{"ok", true}, {"running", false}}));

    // The stop comes while the third document is being read, from the service's own thread: it
    // must be answered while the run holds the bridge.
    Json stop_answer;
    on_read = [&](const std::string& rel) -> std::optional<FakeReply> {
        if (rel == "03.pdf") stop_answer = api_.call("stop_run", Json::array());
        return std::nullopt;
    };
    const Json options{{"folder", root.string()}, {"my_company", client}, {"apply", true}};
    const Json stopped = api_.call("process", Json::array({options}));
    EXPECT_EQ(stop_answer, (Json{{"ok", true}, {"running", true}}));
    ASSERT_TRUE(stopped.contains("rows")) << stopped.dump();
    EXPECT_EQ(stopped["stopped"], true);
    const std::size_t read_before_stop = stopped["rows"].size();
    EXPECT_GE(read_before_stop, 3u);
    EXPECT_LT(read_before_stop, 6u);
    EXPECT_NE(stopped["stop_note"].get<std::string>().find(
                  "прочетени са " + std::to_string(read_before_stop) + " от 6"),
              std::string::npos);
    // The rows are the first documents in path order, each with its reading.
    std::set<std::string> shown;
    for (const auto& r : stopped["rows"])
        shown.insert(r["src"].get<std::string>());
    for (std::size_t i = 0; i < read_before_stop; ++i) {
        EXPECT_TRUE(shown.count(src(docs[i]))) << docs[i];
        EXPECT_EQ(row(stopped, docs[i])["supplier"], "Фирма " + std::to_string(i + 1));
    }
    // A stopped run makes no copies at all, so none is half made; the sources are untouched.
    EXPECT_EQ(tree(root / "_sorted").count("report.xlsx"), 1u);
    EXPECT_EQ(tree(root / "_sorted").size(), 1u);
    EXPECT_EQ(tree(root).size(), 7u);
    // The readings made before the stop are in the read cache.
    const Json cache = stores::_load_cache();
    for (std::size_t i = 0; i < read_before_stop; ++i)
        EXPECT_TRUE(cache.contains(*stores::_file_hash(docs[i]))) << docs[i];

    // The next run reads only the rest, and the stop of the earlier run does not stop it.
    on_read = nullptr;
    run::clear_extract_cache();
    const Json full = api_.call("process", Json::array({options}));
    ASSERT_TRUE(full.contains("rows")) << full.dump();
    EXPECT_FALSE(full.contains("stopped"));
    EXPECT_EQ(full["rows"].size(), 6u);
    for (std::size_t i = 0; i < docs.size(); ++i)
        EXPECT_EQ(reads(docs[i].filename().string()), 1) << docs[i];
    EXPECT_EQ(tree(root / "_sorted").size(), 7u);  // six copies and the workbook
}

}  // namespace
}  // namespace tavrix::review
