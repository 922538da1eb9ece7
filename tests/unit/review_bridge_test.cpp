// The review operations end to end: scripted transcripts through build/tavrix-bridge against a
// fake extraction service, and overlapping calls on one bridge object.

#include "accounts/accounts.h"
#include "app/api.h"
#include "review/review.h"
#include "run/http_service_private.h"
#include "run/run.h"
#include "stores/stores.h"
#include "testkit/bridge_process.h"
#include "testkit/review_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

namespace tavrix::review {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::invoice_fields;

struct Transcript {
    int exit_code = -1;
    std::vector<Json> lines;
    std::string err;
};

class ReviewBridge : public testing::ReviewRun {
  protected:
    // Runs the bridge over the request lines with the fake service as its extraction service.
    Transcript bridge(const std::vector<Json>& requests) {
        std::string input;
        for (const auto& r : requests)
            input += r.dump() + "\n";
        const auto result =
            testing::run_process({(testing::build_dir() / "tavrix-bridge").string()}, input,
                                 {{"VTL_SERVER_URL", fake.url()}, {"HOME", home.path().string()}});
        Transcript t{result.exit_code, {}, result.err};
        std::istringstream out(result.out);
        std::string line;
        while (std::getline(out, line)) {
            auto parsed = common::parse_json(line);
            EXPECT_TRUE(parsed.has_value()) << "not JSON on stdout: " << line;
            if (parsed) t.lines.push_back(std::move(*parsed));
        }
        return t;
    }

    static Json call(int id, const char* op, Json args = Json::array()) {
        return Json{{"id", id}, {"op", op}, {"args", std::move(args)}};
    }

    // The answer of call `id` in a transcript.
    static Json result(const Transcript& t, int id) {
        for (const auto& line : t.lines)
            if (line.contains("result") && line["id"] == id) return line["result"];
        ADD_FAILURE() << "no answer for " << id;
        return nullptr;
    }
};

TEST_F(ReviewBridge, RunCorrectionsAndRereadThroughTheScriptedBridge) {
    const Json bought = {{"eik", "200000001"}, {"recipient_eik", client}};
    const auto a = doc("a.pdf", invoice_fields("Алфа ООД", "1", 120.0, 20.0, "2026-03-02", bought));
    const auto b = doc("sub/b.pdf", invoice_fields("Бета ООД", "2", 60.0, 10.0, "2026-03-01",
                                                   {{"recipient_eik", client}}));
    const Json pa = src(a), pb = src(b);
    const auto t = bridge({
        Json{{"dialog", {root.string()}}},
        call(1, "pick_folder"),
        call(2, "process", {{{"my_company", client}, {"vies", false}}}),
        call(3, "set_text", {pa, "number", " 77 "}),
        call(4, "set_amount", {pa, "200"}),
        call(5, "set_vat", {pb, 5}),
        call(6, "set_field", {pb, "doc_type", ""}),
        call(7, "set_account_many", {{pa, pb}, "602/1"}),
        call(8, "reread_selected", {{pb}}),
        call(9, "set_my", {"BG123"}),
        call(10, "remove_row", {pb}),
        call(11, "get_config"),
        call(12, "clear_table"),
        call(13, "set_text", {pa, "number", "78"}),
    });
    ASSERT_EQ(t.exit_code, 0) << t.err;

    // The progress lines of the run come before its answer, in path order.
    ASSERT_GE(t.lines.size(), 4u);
    EXPECT_EQ(t.lines[1], (Json{{"event", "setProgress"}, {"args", {"Разчитам 1/2: a.pdf"}}}));
    EXPECT_EQ(t.lines[2], (Json{{"event", "setProgress"}, {"args", {"Разчитам 2/2: b.pdf"}}}));
    EXPECT_EQ(t.lines[3]["id"], 2);

    EXPECT_EQ(result(t, 1), root.string());
    const Json run = result(t, 2);
    ASSERT_EQ(run["rows"].size(), 2u);
    EXPECT_EQ(run["rows"][0]["src"], pb);  // sorted by date
    EXPECT_EQ(run["in_amount"], 180.0);
    EXPECT_EQ(run["mine_n"], 2);

    EXPECT_EQ(row(result(t, 3), a)["number"], "77");
    EXPECT_EQ(row(result(t, 4), a)["vat"], 40.0);
    EXPECT_EQ(row(result(t, 4), a)["amount"], 240.0);
    EXPECT_EQ(row(result(t, 5), b)["amount"], 55.0);
    EXPECT_EQ(row(result(t, 6), b)["doc_type"], "invoice");
    EXPECT_EQ(result(t, 7)["changed"], 2);

    const Json reread = result(t, 8);
    EXPECT_EQ(reread["reread"], 1);
    EXPECT_EQ(reread["reread_err"], 0);
    EXPECT_EQ(row(reread, b)["amount"], 55.0);  // the stored VAT correction applies again
    EXPECT_EQ(row(reread, b)["reviewed"], true);
    EXPECT_EQ(reads("sub/b.pdf"), 2);

    EXPECT_EQ(result(t, 9), nullptr);
    EXPECT_EQ(result(t, 10)["rows"].size(), 1u);
    const Json config = result(t, 11);
    EXPECT_EQ(config["my_company"], client);
    ASSERT_EQ(config["acc_memory"].size(), 1u);
    EXPECT_EQ(config["acc_memory"][0]["account"], "602/1");
    EXPECT_EQ(result(t, 12), (Json{{"ok", true}}));
    EXPECT_EQ(result(t, 13)["rows"], Json::array());

    // Everything was stored by content hash: a new bridge shows the corrections at once.
    const auto u =
        bridge({call(1, "process", {{{"folder", root.string()}, {"my_company", client}}})});
    const Json again = result(u, 1);
    EXPECT_EQ(row(again, a)["number"], "77");
    EXPECT_EQ(row(again, a)["account"], "602/1");
    EXPECT_EQ(row(again, b)["amount"], 55.0);
    EXPECT_EQ(reads("a.pdf"), 1);
}

TEST_F(ReviewBridge, RollbackWhenTheStoreIsBlockedOrTheFileIsGone) {
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-02"));
    const auto b = doc("b.pdf", invoice_fields("Бета", "2", 60.0, 10.0, "2026-03-01"));
    fs::create_directories(home.file(".tavrix_overrides.json.tmp"));
    const auto t = bridge({
        call(1, "process", {{{"folder", root.string()}}}),
        call(2, "set_amount", {src(a), "200"}),
        call(3, "set_account_many", {{src(a), src(b)}, "604"}),
    });
    ASSERT_EQ(t.exit_code, 0) << t.err;
    const Json failed = result(t, 2);
    EXPECT_EQ(failed["greshka"], std::string(NEUSPEH));
    EXPECT_EQ(row(failed, a)["amount"], 120.0);
    EXPECT_EQ(result(t, 3)["greshka"], "2 от 2 реда: " + std::string(NEUSPEH));
    EXPECT_EQ(result(t, 3)["changed"], 0);

    fs::remove(home.file(".tavrix_overrides.json.tmp"));
    fs::remove(a);
    const auto u = bridge({
        call(1, "process", {{{"folder", root.string()}}}),
        call(2, "set_text", {src(b), "date", "2026-01-01"}),
    });
    EXPECT_EQ(result(u, 1)["rows"].size(), 1u);
    EXPECT_FALSE(result(u, 2).contains("greshka"));
}

TEST_F(ReviewBridge, ChartCompanyBookAndAccountOperations) {
    const auto a = doc("a.pdf", invoice_fields("Алфа ООД", "1", 120.0, 20.0, "2026-03-02",
                                               {{"eik", "200000001"}, {"recipient_eik", client}}));
    const fs::path chart = home.file("сметки.csv");
    testing::write_file(chart, "401;Доставчици\n401/7;Алфа ООД\n");
    const auto t = bridge({
        call(1, "process", {{{"folder", root.string()}, {"my_company", client}}}),
        call(2, "load_chart", {""}),  // an empty client field: no dialog, the message
        call(3, "chart_state", {nullptr}),
        Json{{"dialog", {chart.string()}}},
        call(4, "load_chart", {client}),
        call(5, "chart_confirm_save"),
        call(6, "chart_state", {client}),
        call(7, "set_text", {src(a), "account", "602/3"}),
        call(8, "acc_memory"),
        call(9, "set_mi_accounts", {{{"expense", "604"}}}),
        call(10, "remember_company", {client, "Клиент ЕООД"}),
        call(11, "get_config"),
        call(12, "forget_chart", {client}),
        call(13, "clear_read_cache"),
    });
    ASSERT_EQ(t.exit_code, 0) << t.err;
    EXPECT_EQ(result(t, 2), (Json{{"error", std::string(accounts::MSG_NO_CLIENT)}}));
    EXPECT_EQ(result(t, 3)["loaded"], false);
    EXPECT_EQ(result(t, 3)["hint"], true);  // the bridge's client, no chart yet
    EXPECT_EQ(result(t, 4), (Json{{"confirm_company", {{"current", client}}}}));
    const Json saved = result(t, 5);
    EXPECT_EQ(saved["chart_loaded"]["count"], 2);
    EXPECT_EQ(row(saved, a)["counter"], "401/7");  // the payload fills from the new chart
    EXPECT_EQ(saved["chart"]["loaded"], true);
    EXPECT_EQ(result(t, 6)["loaded"], true);
    ASSERT_EQ(result(t, 8).size(), 1u);
    EXPECT_EQ(result(t, 8)[0]["account"], "602/3");
    EXPECT_EQ(result(t, 9)["accounts"]["expense"], "604");
    EXPECT_EQ(result(t, 10)["ok"], true);
    const Json config = result(t, 11);
    EXPECT_EQ(config["company_book"][0], (Json{{"eik", client}, {"name", "Клиент ЕООД"}}));
    EXPECT_EQ(config["mi_accounts"]["expense"], "604");
    EXPECT_EQ(config["acc_memory"][0]["account"], "602/3");
    EXPECT_EQ(result(t, 12)["chart"]["loaded"], false);
    EXPECT_EQ(result(t, 13)["ok"], true);
    EXPECT_GE(result(t, 13)["removed"], 1);
    EXPECT_FALSE(fs::exists(home.file(".tavrix_cache.json")));
}

// Calls overlap when the page runs each on a thread of its own: a correction that meets a run
// replacing the current run waits for it, then corrects the new run's row and is stored.
TEST_F(ReviewBridge, ACorrectionDuringARunIsNeitherLostNorACrash) {
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-02"));
    app::Api api(std::make_shared<app::ScriptedHost>(nullptr), nullptr,
                 std::make_shared<run::HttpExtractionService>(fake.url()));
    ASSERT_EQ(api.call("process", {{{"folder", root.string()}}})["rows"].size(), 1u);

    // The second run reads again, slowly.
    run::clear_extract_cache();
    fs::remove(home.file(".tavrix_cache.json"));
    // The correction starts once the second run is reading, so it meets that run.
    std::promise<void> reading;
    std::atomic_flag reading_told;
    fake.set_handler([&](const testing::RecordedRequest&) {
        if (!reading_told.test_and_set()) reading.set_value();
        return testing::FakeReply::fields(
                   invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-02"))
            .after(0.5);
    });
    Json run_answer, correction;
    std::thread runner([&] { run_answer = api.call("process", {{{"folder", root.string()}}}); });
    const bool run_reached_reading =
        reading.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    std::thread corrector([&] { correction = api.call("set_text", {src(a), "number", "99"}); });
    runner.join();
    corrector.join();
    ASSERT_TRUE(run_reached_reading);
    EXPECT_EQ(row(correction, a)["number"], "99");
    EXPECT_FALSE(correction.contains("greshka"));
    EXPECT_EQ(row(api.call("remove_row", {"nothing"}), a)["number"], "99");
    EXPECT_EQ(stored(a)["invoice_number"], "99");
}

// Two copies of the app on one home folder (the window and the browser server, or the app
// started twice): two bridge processes correct different documents at the same moment, and
// every correction reported as saved is in the store afterwards.
TEST_F(ReviewBridge, TwoProcessesCorrectingAtOnceLoseNothing) {
    constexpr int DOCS = 40;
    std::vector<fs::path> docs;
    for (int i = 0; i < DOCS; ++i) {
        const std::string n = std::to_string(i);
        docs.push_back(
            doc("d" + n + ".pdf", invoice_fields("Фирма " + n, n, 12.0 + i, 2.0, "2026-03-02")));
    }
    ASSERT_EQ(result(bridge({call(1, "process", {{{"folder", root.string()}}})}), 1)["rows"].size(),
              size_t(DOCS));

    auto corrections = [&](int first) {
        std::vector<Json> requests = {call(0, "process", {{{"folder", root.string()}}})};
        for (int i = first; i < DOCS; i += 2)
            requests.push_back(
                call(i + 1, "set_text", {src(docs[i]), "number", "N" + std::to_string(i)}));
        return requests;
    };
    Transcript even, odd;
    std::thread a([&] { even = bridge(corrections(0)); });
    std::thread b([&] { odd = bridge(corrections(1)); });
    a.join();
    b.join();
    ASSERT_EQ(even.exit_code, 0) << even.err;
    ASSERT_EQ(odd.exit_code, 0) << odd.err;
    int kept = 0;
    for (int i = 0; i < DOCS; ++i) {
        const Json answer = result(i % 2 ? odd : even, i + 1);
        EXPECT_FALSE(answer.contains("greshka")) << i;
        if (stored(docs[i]).value("invoice_number", "") == "N" + std::to_string(i)) ++kept;
    }
    EXPECT_EQ(kept, DOCS);
}

// Home files that nest deeper than any file we write (left by another program, or damaged)
// read as damaged: the run goes on, and the corrections store is kept aside before it is
// replaced.
TEST_F(ReviewBridge, TooDeepHomeFilesCountAsDamaged) {
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-02"));
    const std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const char* name : {".tavrix_overrides.json", ".tavrix_cache.json", ".vantrel.json",
                             ".tavrix_vies_cache.json"})
        testing::write_file(home.file(name), deep);
    const auto t = bridge({
        call(1, "get_config"),
        call(2, "process", {{{"folder", root.string()}}}),
        call(3, "set_text", {src(a), "number", "5"}),
    });
    ASSERT_EQ(t.exit_code, 0) << t.err;
    EXPECT_EQ(result(t, 1)["my_company"], "");
    EXPECT_EQ(result(t, 2)["rows"].size(), 1u);
    EXPECT_FALSE(result(t, 3).contains("greshka"));
    EXPECT_EQ(stored(a)["invoice_number"], "5");
    int aside = 0;
    for (const auto& e : fs::directory_iterator(home.path())) {
        if (e.path().filename().string().starts_with(".tavrix_overrides.json.damaged-")) {
            ++aside;
            EXPECT_EQ(testing::read_file(e.path()), deep);
        }
    }
    EXPECT_EQ(aside, 1);
}

// A `_sorted`, `_duplicates` or report that is a link (or leads out of the chosen folder) would
// let even a preview write elsewhere: the run is refused with a message, and nothing outside
// changes.
TEST_F(ReviewBridge, OutputLinksLeadingElsewhereStopTheRun) {
    doc("a.pdf", invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-02"));
    const fs::path outside = testing::make_temp_dir("tavrix-elsewhere");
    testing::write_file(outside / "report.xlsx", "someone else's workbook");
    const struct {
        std::string link;  // under the chosen folder
        fs::path target;
        std::string named;
    } cases[] = {
        {"_sorted", outside, "„_sorted“"},
        {"_sorted/_duplicates", outside, "„_sorted/_duplicates“"},
        {"_sorted/report.xlsx", outside / "report.xlsx", "„_sorted/report.xlsx“"},
        {"_sorted", root / "sub", "„_sorted“"},  // a link, even one that stays inside
    };
    for (const auto& c : cases) {
        fs::remove_all(root / "_sorted");
        fs::create_directories((root / c.link).parent_path());
        fs::create_directories(root / "sub");
        if (fs::is_directory(c.target))
            fs::create_directory_symlink(c.target, root / c.link);
        else
            fs::create_symlink(c.target, root / c.link);
        for (const bool apply : {false, true}) {
            const auto t =
                bridge({call(1, "process", {{{"folder", root.string()}, {"apply", apply}}})});
            ASSERT_EQ(t.exit_code, 0) << t.err;
            const std::string error = result(t, 1).value("error", "");
            EXPECT_NE(error.find(c.named + " в избраната папка е връзка"), std::string::npos)
                << c.link << ": " << error;
        }
        EXPECT_EQ(testing::read_file(outside / "report.xlsx"), "someone else's workbook");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_empty(root / "sub")) << c.link;
    }
    fs::remove_all(outside);
}

// A link in the folder to a private file elsewhere is neither read nor copied nor sent, and the
// run says so; bytes that do not decode as an image never reach the service.
TEST_F(ReviewBridge, LinksOutOfTheFolderAndNonImagesAreNeverSent) {
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-02"));
    const fs::path outside = testing::make_temp_dir("tavrix-private");
    testing::write_file(outside / "id_key", "PRIVATE KEY MATERIAL");
    fs::create_symlink(outside / "id_key", root / "scan.jpg");
    fs::create_symlink(a, root / "again.pdf");  // a link inside the folder is an ordinary file
    testing::write_file(root / "notes.png", "PRIVATE NOTES, NOT AN IMAGE");
    const auto t = bridge({call(1, "process", {{{"folder", root.string()}, {"apply", true}}})});
    ASSERT_EQ(t.exit_code, 0) << t.err;
    const Json run = result(t, 1);
    ASSERT_EQ(run["rows"].size(), 3u) << run.dump();
    EXPECT_EQ(run["run_note"], "Пропуснати връзки към файлове извън избраната папка (1): scan.jpg");
    EXPECT_EQ(row(run, root / "notes.png")["note"],
              "грешка при четене: " + std::string(run::MSG_NOT_AN_IMAGE));
    bool progress_told = false;
    for (const auto& line : t.lines)
        if (line.value("event", "") == "setProgress" && line["args"][0] == run["run_note"])
            progress_told = true;
    EXPECT_TRUE(progress_told);
    for (const auto& req : fake.requests()) {
        EXPECT_EQ(req.body.dump().find("UFJJVkFU"), std::string::npos);  // "PRIVAT" in Base64
        for (const auto& image : req.images)
            EXPECT_EQ(image.find("PRIVATE"), std::string::npos);
    }
    for (const auto& e : fs::recursive_directory_iterator(root / "_sorted")) {
        if (e.is_regular_file()) {
            EXPECT_EQ(testing::read_file(e.path()).find("PRIVATE KEY"), std::string::npos);
        }
    }
    fs::remove_all(outside);
}

// With a home folder that cannot be written, every settings operation says so instead of
// answering ok; and the texts they store are bounded whatever the page sends.
TEST_F(ReviewBridge, SettingsOperationsReportFailedSavesAndBoundTheirTexts) {
    const std::string eik = "131071587";
    const std::vector<Json> operations = {
        call(1, "set_wizard_done", {true}),
        call(2, "set_welcome_off", {true}),
        call(3, "set_edithint_off", {true}),
        call(4, "set_algos", {{{"podelenie", "7"}}}),
        call(5, "set_custom_export", {{{"delim", ";"}}}),
        call(6, "set_mi_accounts", {{{"expense", "604"}}}),
        call(7, "chart_hint_dismiss", {eik}),
    };
    fs::create_directories(home.file(".vantrel.json.tmp"));  // the save cannot replace the file
    const auto blocked = bridge(operations);
    ASSERT_EQ(blocked.exit_code, 0) << blocked.err;
    for (int id = 1; id <= 7; ++id) {
        EXPECT_EQ(result(blocked, id),
                  (Json{{"ok", false}, {"error", std::string(stores::MSG_NOT_SAVED)}}))
            << id;
    }
    fs::remove_all(home.file(".vantrel.json.tmp"));
    const auto saved = bridge(operations);
    for (int id = 1; id <= 7; ++id)
        EXPECT_EQ(result(saved, id)["ok"], true) << id;

    const std::string long_text(1'000'000, 'x');
    const std::string many_digits(1'000'000, '7');
    const auto t = bridge({
        call(1, "set_my", {many_digits}),
        call(2, "set_algos", {{{"podelenie", long_text}}}),
        call(3, "set_custom_export",
             {{{"delim", long_text},
               {"cols", Json::array({{{"src", "date"}, {"head", long_text}}})}}}),
        call(4, "set_mi_accounts", {{{"expense", long_text}}}),
        call(5, "remember_company", {eik, long_text}),
        call(6, "process", {{{"folder", root.string()}, {"my_company", long_text}}}),
        call(7, "chart_hint_dismiss", {many_digits}),
    });
    ASSERT_EQ(t.exit_code, 0) << t.err;
    EXPECT_EQ(result(t, 1), nullptr);  // not a company number: nothing changes
    EXPECT_EQ(result(t, 7)["ok"], false);
    const auto settings = fs::file_size(home.file(".vantrel.json"));
    EXPECT_LT(settings, 20'000u);
    const Json config = *common::read_json_file(home.file(".vantrel.json"));
    EXPECT_EQ(config["algos_podelenie"], std::string(stores::MAX_SETTING_TEXT, 'x'));
    EXPECT_EQ(config["mi_acc_expense"], std::string(stores::MAX_SETTING_TEXT, 'x'));
    EXPECT_EQ(config["my_company"], std::string(stores::MAX_SETTING_TEXT, 'x'));
}

// A document whose issuer has no EIK cannot be remembered by counterparty; the accounts set on it
// by hand are its own correction and come back on the next run.
TEST_F(ReviewBridge, HandSetAccountsWithoutEikSurviveANewRun) {
    const auto a = doc("a.pdf", invoice_fields("Кафе без ЕИК", "1", 12.0, 2.0, "2026-03-02",
                                               {{"recipient_eik", client}}));
    const auto b = doc("b.pdf", invoice_fields("Бета ООД", "2", 60.0, 10.0, "2026-03-01",
                                               {{"eik", "200000002"}, {"recipient_eik", client}}));
    app::Api api(std::make_shared<app::ScriptedHost>(nullptr), nullptr,
                 std::make_shared<run::HttpExtractionService>(fake.url()));
    const Json options = {{{"folder", root.string()}, {"my_company", client}}};
    ASSERT_EQ(api.call("process", options)["rows"].size(), 2u);
    EXPECT_FALSE(api.call("set_text", {src(a), "account", " 602/4 "}).contains("greshka"));
    EXPECT_FALSE(api.call("set_text", {src(a), "counter", "401/9"}).contains("greshka"));
    EXPECT_FALSE(api.call("set_account_many", {{src(b)}, "602/8"}).contains("greshka"));
    // Another document of the EIK-less issuer gets nothing from it.
    const auto c = doc("c.pdf", invoice_fields("Кафе без ЕИК", "3", 6.0, 1.0, "2026-03-05",
                                               {{"recipient_eik", client}}));

    const Json again = api.call("process", options);
    EXPECT_EQ(row(again, a)["account"], "602/4");
    EXPECT_EQ(row(again, a)["counter"], "401/9");
    EXPECT_EQ(row(again, b)["account"], "602/8");
    EXPECT_EQ(row(again, c)["account"], "");
    EXPECT_EQ(row(again, c)["counter"], "");

    // Cleared by hand, the account is filled again the usual way (here: nothing remembered).
    EXPECT_FALSE(api.call("set_text", {src(a), "account", ""}).contains("greshka"));
    EXPECT_EQ(row(api.call("process", options), a)["account"], "");
}

// Counterparty accounts filled from a chart go when the chart is forgotten or replaced, and the
// hand-set ones stay.
TEST_F(ReviewBridge, AChartChangeRefillsTheFilledAccountsOnly) {
    const auto a = doc("a.pdf", invoice_fields("Алфа ООД", "1", 120.0, 20.0, "2026-03-02",
                                               {{"eik", "200000001"}, {"recipient_eik", client}}));
    const auto b = doc("b.pdf", invoice_fields("Бета ООД", "2", 60.0, 10.0, "2026-03-01",
                                               {{"eik", "200000002"}, {"recipient_eik", client}}));
    auto host = std::make_shared<app::ScriptedHost>(nullptr);
    app::Api api(host, nullptr, std::make_shared<run::HttpExtractionService>(fake.url()));
    const fs::path charts = home.path() / "charts";
    fs::create_directories(charts);
    testing::write_file(charts / "old.csv", "ЕИК 123456789\n401/1;Алфа ООД\n401/2;Бета ООД\n");
    // The newer file moves Алфа to 401/5 (its 401/1 is now another company).
    testing::write_file(charts / "new.csv", "ЕИК 123456789\n401/1;Друго ООД\n401/5;Алфа ООД\n");
    host->queue_dialog({(charts / "old.csv").string()});
    ASSERT_EQ(api.call("load_chart", {client})["chart_loaded"]["count"], 2);

    const Json options = {{{"folder", root.string()}, {"my_company", client}}};
    const Json p = api.call("process", options);
    EXPECT_EQ(row(p, a)["counter"], "401/1");
    EXPECT_EQ(row(p, b)["counter"], "401/2");
    EXPECT_FALSE(api.call("set_text", {src(b), "counter", "401/7"}).contains("greshka"));
    // The hand-set counterparty account is remembered; forget the memory so only the
    // correction itself can keep it.
    api.call("acc_forget", {"r:" + client + ":200000002"});

    // A new chart file: the filled account follows it (the merged chart still has 401/2 for Бета,
    // but Бета's account was set by hand).
    host->queue_dialog({(charts / "new.csv").string()});
    const Json loaded = api.call("load_chart", {client});
    EXPECT_EQ(row(loaded, a)["counter"], "401/5");
    EXPECT_EQ(row(loaded, b)["counter"], "401/7");

    const Json forgotten = api.call("forget_chart", {client});
    EXPECT_EQ(row(forgotten, a)["counter"], "");
    EXPECT_EQ(row(forgotten, b)["counter"], "401/7");
    EXPECT_EQ(forgotten["chart"]["loaded"], false);
}

}  // namespace
}  // namespace tavrix::review
