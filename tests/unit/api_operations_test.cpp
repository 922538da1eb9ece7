// The bridge object called directly: its table, the error records of bad calls, settings
// operations and opening documents, with a recording host in place of the desktop.
#include "app/api.h"
#include "app/page.h"
#include "common/files.h"
#include "stores/stores.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace tavrix::app {
namespace {

using tavrix::testing::TempHome;
using tavrix::testing::write_file;

// Records what the bridge asked of the host; dialog answers and open failures are set by tests.
class RecordingHost final : public HostServices {
  public:
    std::optional<fs::path> folder_answer;
    std::string open_error;  // non-empty: every open fails with it
    bool fail_silently = false;
    bool no_program = false;
    std::vector<fs::path> opened;

    std::optional<fs::path> choose_folder(const DialogRequest&) override { return folder_answer; }
    std::vector<fs::path> choose_files(const DialogRequest&) override { return {}; }
    // The path is recorded before the outcome is chosen, so failed opens are in opened as well. An
    // empty list therefore proves that the bridge never asked, not merely that nothing succeeded.
    OpenOutcome open_path(const fs::path& path) override {
        opened.push_back(path);
        if (fail_silently) return {.ok = false};
        if (!open_error.empty()) return {.ok = false, .error = open_error};
        return {.ok = true, .shown_in_folder = no_program};
    }
    std::string show_in_folder(const fs::path&) override { return {}; }
    std::vector<std::string> uris;
    std::string open_uri(const std::string& uri) override {
        uris.push_back(uri);
        return "fails are ignored";
    }
    std::string start_program(const std::vector<std::string>&) override { return {}; }
};

// Member order matters here. home is built first and destroyed last, so the folder outlives the
// bridge; pushes stands before api because the sink given to api captures this and appends to it.
// The host is shared: the test keeps its own pointer and changes the answers between calls on a
// live Api.
class ApiTest : public ::testing::Test {
  protected:
    TempHome home;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::vector<std::pair<std::string, Json>> pushes;
    Api api{host, [this](std::string_view event, const Json& args) {
                pushes.emplace_back(std::string(event), args);
            }};

    // Loads the stored file directly, past the bridge. That shows which keys were really written,
    // whereas get_config fills the gaps with defaults.
    Json settings() { return stores::load_config(); }
};

// The operations the page may call, as the host bridge's table names them.
const std::vector<std::string_view> PAGE_OPERATIONS = {
    "pick_folder",
    "process",
    "stop_run",
    "open_path",
    "open_folder",
    "open_many",
    "get_config",
    "set_welcome_off",
    "set_edithint_off",
    "set_wizard_done",
    "set_field",
    "set_text",
    "set_amount",
    "set_vat",
    "set_account_many",
    "remove_row",
    "clear_table",
    "set_my",
    "reread_selected",
    "vies_selected",
    "company_lookup",
    "remember_company",
    "forget_company",
    "get_lines",
    "set_line_account",
    "smetka_na_vsichki_redove",
    "confirm_lines",
    "read_lines_ai",
    "suggest_lines",
    "load_chart",
    "chart_confirm_save",
    "forget_chart",
    "chart_state",
    "chart_hint_dismiss",
    "clear_read_cache",
    "acc_memory",
    "acc_forget",
    "set_mi_accounts",
    "set_algos",
    "set_custom_export",
    "set_nra",
    "export_as",
    "export_selected",
    "precheck_lines",
    "make_samples_folder",
    "check_update",
    "start_update",
    "chat",
    "live_help",
    "env_check",
    "open_url",
};

// Fails in both directions: for a name missing from the table and for one added to it without an
// entry in PAGE_OPERATIONS. Sorting both copies makes the order of the table irrelevant.
TEST_F(ApiTest, TableHoldsEveryPageOperationOnce) {
    auto names = Api::operation_names();
    EXPECT_EQ(std::set(names.begin(), names.end()).size(), names.size()) << "duplicate name";
    auto expected = PAGE_OPERATIONS;
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(ApiTest, BadCallsAnswerBulgarianErrors) {
    struct Case {
        std::string op;
        Json args;
        std::string error;
    };
    // The argument rows cover four rules: the arguments must be a list and not an object, there
    // may be no surplus one, open_path takes text and not 5, and open_many takes a list of texts,
    // so a bare path and a list holding 1 both fail. A refusal is an object with the single key
    // error and no ok.
    const Case cases[] = {
        {"no_such_op", Json::array(), "Непозната операция „no_such_op“."},
        {"_payload", Json::array(), "Непозната операция „_payload“."},
        {"", Json::array(), "Непозната операция „“."},
        {"open_path", Json::array({5}), "Неправилни данни за операцията „open_path“."},
        {"open_path", Json::object(), "Неправилни данни за операцията „open_path“."},
        {"open_path", Json::array({"/a", "/b"}), "Неправилни данни за операцията „open_path“."},
        {"open_many", Json::array({"/a"}), "Неправилни данни за операцията „open_many“."},
        {"open_many", Json::array({Json::array({1})}),
         "Неправилни данни за операцията „open_many“."},
        {"get_config", Json::array({1}), "Неправилни данни за операцията „get_config“."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api.call(c.op, c.args), Json({{"error", c.error}})) << c.op << c.args;
    }
}

// One argument more than the serving method or function takes is refused before it runs,
// whatever the number of parameters; the page's own calls never send more.
TEST_F(ApiTest, OneArgumentTooManyIsRefused) {
    const struct {
        std::string op;
        std::size_t takes;
    } cases[] = {
        {"clear_read_cache", 0}, {"chart_confirm_save", 0}, {"set_account_many", 2},
        {"remember_company", 2}, {"set_amount", 3},         {"set_field", 4},
    };
    for (const auto& c : cases) {
        // With takes at 4, set_field gets five texts; with 0, clear_read_cache gets one.
        const Json args(std::vector<Json>(c.takes + 1, Json("x")));
        EXPECT_EQ(api.call(c.op, args),
                  Json({{"error", "Неправилни данни за операцията „" + c.op + "“."}}))
            << c.op;
    }
    EXPECT_FALSE(fs::exists(home.file(".vantrel.json")));
}

TEST_F(ApiTest, ConfigDefaultsWithoutSettingsFile) {
    const Json config = api.call("get_config", Json());
    // The whole answer is compared, so a new key or a changed default fails here until this text
    // is updated. The raw string stops before TAVRIX_VERSION and goes on after it, so the macro
    // must expand to a string literal.
    EXPECT_EQ(config, Json::parse(R"({"my_company": "", "welcome_off": false,
        "edithint_off": false, "wizard_done": false, "companies": [], "company_book": [],
        "mi_accounts": {"expense": "602", "supplier": "401", "customer": "411", "income": "703",
                        "vat_purchase": "453/1", "vat_sale": "453/2"},
        "algos": {"podelenie": "", "vid_dejnost": "1", "sdelka_purchase": "2",
                  "sdelka_sale": "1", "opis_name": ""},
        "custom_export": {"delim": ";", "encoding": "cp1251", "bom": false, "header": true,
                          "ext": "csv", "date_fmt": "YYYY-MM-DD", "dec": ".", "quote": false,
                          "cols": []},
        "nra": {"filer": ""},
        "support": {"email": "support@tavrix.bg", "site": "https://tavrix.bg",
                    "store": "https://apps.microsoft.com/detail/9P7BP5VNWKX5"},
        "acc_memory": [], "version": ")" TAVRIX_VERSION R"("})"));
    // Nothing is written by reading.
    EXPECT_FALSE(fs::exists(home.file(".vantrel.json")));
}

// Stored keys are flat, the answer is nested. mi_purchase 604%-401 gives expense 604 without the
// percent sign; its 401 loses to the separate mi_acc_supplier, trimmed to 401/6. mi_sale 411-703%
// gives customer 411 and income 703. The empty mi_acc_vat_sale and the blank algos_vid_dejnost
// fall back to 453/2 and 1.
TEST_F(ApiTest, ConfigReadsStoredValues) {
    write_file(home.file(".vantrel.json"), R"({
        "my_company": "123456789", "welcome_off": true, "companies": ["123456789", "BG1"],
        "company_book": [{"eik": "123456789", "name": "Фирма"}],
        "mi_purchase": "604%-401", "mi_sale": "411-703%", "mi_acc_supplier": " 401/6 ",
        "mi_acc_vat_sale": "", "algos_podelenie": "7", "algos_vid_dejnost": "  ",
        "custom_export": "{\"delim\": \"tab\", \"bom\": true, \"ext\": \"\", \"dec\": null, \"cols\": [{\"src\": \"date\", \"head\": \"Д\"}, {\"src\": \"\"}, 5]}"})");
    ASSERT_FALSE(stores::load_config().empty());
    const Json config = api.get_config();
    EXPECT_EQ(config["my_company"], "123456789");
    EXPECT_EQ(config["welcome_off"], true);
    EXPECT_EQ(config["edithint_off"], false);
    EXPECT_EQ(config["companies"], Json::array({"123456789", "BG1"}));
    EXPECT_EQ(config["company_book"][0]["name"], "Фирма");
    EXPECT_EQ(config["mi_accounts"], Json::parse(R"({"expense": "604", "supplier": "401/6",
        "customer": "411", "income": "703", "vat_purchase": "453/1", "vat_sale": "453/2"})"));
    EXPECT_EQ(config["algos"]["podelenie"], "7");
    EXPECT_EQ(config["algos"]["vid_dejnost"], "1");
    // The layout is stored here as JSON text inside the JSON file, while set_custom_export stores
    // an object. get_config has to read both forms and answers with an object either way.
    const Json& layout = config["custom_export"];
    EXPECT_EQ(layout["delim"], "tab");
    EXPECT_EQ(layout["bom"], true);
    EXPECT_EQ(layout["ext"], "csv");  // empty text keeps the default
    EXPECT_EQ(layout["dec"], ".");    // null keeps the default
    // One of three columns survives: the second has an empty src and 5 is not an object. Reading
    // adds no value or map key to a column, unlike saving, which fills both in.
    EXPECT_EQ(layout["cols"], Json::parse(R"([{"src": "date", "head": "Д"}])"));
}

// Each setter changes one key of what the file already holds. The unknown key with its nested list
// shows that settings the bridge does not know survive, and the argument 1 shows that a number is
// stored as true.
TEST_F(ApiTest, FlagSettersKeepOtherKeys) {
    write_file(home.file(".vantrel.json"), R"({"unknown_key": {"x": [1, 2]}, "my_company": "1"})");
    for (const char* op : {"set_welcome_off", "set_edithint_off", "set_wizard_done"}) {
        EXPECT_EQ(api.call(op, Json::array({1})), Json({{"ok", true}})) << op;
    }
    EXPECT_EQ(settings(), Json::parse(R"({"unknown_key": {"x": [1, 2]}, "my_company": "1",
        "welcome_off": true, "edithint_off": true, "wizard_done": true})"));
    // Checked through get_config, which answers false for a stored false and for a missing key
    // alike, so either way of storing the off state passes.
    EXPECT_EQ(api.call("set_welcome_off", Json::array({false})), Json({{"ok", true}}));
    EXPECT_EQ(api.get_config()["welcome_off"], false);
}

// The payload is JSON text with some keys left out. The padded 3 is stored trimmed, the number 5
// as text, and the empty opis_name removes algos_opis_name from the file. vid_dejnost and
// sdelka_purchase are not sent: the answer shows their defaults 1 and 2, but the file gets no
// entry for them.
TEST_F(ApiTest, AlgosSettingsStoreTrimmedAndRemoveEmpty) {
    write_file(home.file(".vantrel.json"), R"({"algos_opis_name": "стар", "other": 1})");
    const Json answer = api.call(
        "set_algos", Json::array({R"({"podelenie": " 3 ", "sdelka_sale": 5, "opis_name": ""})"}));
    EXPECT_EQ(answer, Json::parse(R"({"ok": true, "algos": {"podelenie": "3",
        "vid_dejnost": "1", "sdelka_purchase": "2", "sdelka_sale": "5", "opis_name": ""}})"));
    EXPECT_EQ(settings(), Json::parse(R"({"other": 1, "algos_podelenie": "3",
        "algos_sdelka_sale": "5"})"));
    const Json before = settings();
    EXPECT_EQ(api.call("set_algos", Json::array({"не е JSON"})),
              Json::parse(R"({"ok": false, "error": "Настройките не се разчетоха."})"));
    EXPECT_EQ(settings(), before);
}

TEST_F(ApiTest, LedgerFilerIsStoredTrimmedBoundedAndRemovedWhenEmpty) {
    write_file(home.file(".vantrel.json"), R"({"other": 1})");
    EXPECT_EQ(api.call("set_nra", Json::array({R"({"filer": "  Иванка Петрова "})"})),
              Json::parse(R"({"ok": true, "nra": {"filer": "Иванка Петрова"}})"));
    EXPECT_EQ(settings(), Json::parse(R"({"other": 1, "nra_filer": "Иванка Петрова"})"));
    EXPECT_EQ(api.get_config()["nra"], Json::parse(R"({"filer": "Иванка Петрова"})"));
    // The payload is an object this time, not JSON text, and both are accepted. Text that is too
    // long is cut and still stored; the 1000 letters have to stay above MAX_SETTING_TEXT for the
    // cut to show.
    api.call("set_nra", Json::array({Json{{"filer", std::string(1000, 'x')}}}));
    EXPECT_EQ(settings()["nra_filer"], std::string(stores::MAX_SETTING_TEXT, 'x'));
    api.call("set_nra", Json::array({R"({"filer": ""})"}));
    EXPECT_EQ(settings(), Json::parse(R"({"other": 1})"));
    EXPECT_EQ(api.call("set_nra", Json::array({"не е JSON"}))["ok"], false);
}

// The stored layout is built anew from known keys, so extra and junk vanish and missing ones get
// their defaults. Of five columns two stay: total, whose null map becomes empty text, and const,
// whose number 7 becomes text. Columns with an empty src, without src, or that are no object are
// dropped.
TEST_F(ApiTest, CustomExportIsRebuiltFromThePayload) {
    const Json answer = api.call("set_custom_export", Json::array({Json::parse(R"({
        "delim": ",", "quote": true, "extra": 1,
        "cols": [{"src": "total", "head": "Сума", "map": null, "junk": 2}, {"src": ""},
                 {"head": "без източник"}, "x", {"src": "const", "value": 7}]})")}));
    const Json expected = Json::parse(R"({"delim": ",", "encoding": "cp1251", "bom": false,
        "header": true, "ext": "csv", "date_fmt": "YYYY-MM-DD", "dec": ".", "quote": true,
        "cols": [{"src": "total", "head": "Сума", "value": "", "map": ""},
                 {"src": "const", "head": "", "value": "7", "map": ""}]})");
    EXPECT_EQ(answer, Json({{"ok", true}, {"custom_export", expected}}));
    EXPECT_EQ(settings()["custom_export"], expected);
    EXPECT_EQ(api.get_config()["custom_export"], expected);
    EXPECT_EQ(api.call("set_custom_export", Json::array({"[1]"})),
              Json::parse(R"({"ok": false, "error": "Описанието не се разчете."})"));
}

TEST_F(ApiTest, PickFolderSetsTheFolderOnlyWhenChosen) {
    EXPECT_EQ(api.call("pick_folder", Json()), "");  // cancelled
    EXPECT_EQ(api.folder(), "");
    host->folder_answer = home.path();
    EXPECT_EQ(api.call("pick_folder", Json()), home.path().string());
    EXPECT_EQ(api.folder(), home.path().string());
    // A chosen folder that does not exist is answered like a cancelled dialog, and the folder set
    // before stays in force.
    host->folder_answer = home.path() / "missing";
    EXPECT_EQ(api.call("pick_folder", Json()), "");
    EXPECT_EQ(api.folder(), home.path().string());
}

// The refused paths come first because opened only grows: it can be shown to be empty only before
// the first good open. After that the host's different outcomes are played through on the same
// file.
TEST_F(ApiTest, OpenPathChecksThePathBeforeTheHostSeesIt) {
    const auto doc = home.file("фактура 1.pdf");
    write_file(doc, "%PDF");
    const std::string missing = (home.path() / "изтрит.pdf").string();
    const std::string gone = "Файлът вече го няма на това място:\n\n" + missing +
                             "\n\nПреместен ли е, или папката е подреждана наново?";
    EXPECT_EQ(api.open_path(""),
              Json::parse(R"({"ok": false, "error": "Няма път към файла за този ред."})"));
    EXPECT_EQ(api.open_path(nullptr)["error"], "Няма път към файла за този ред.");
    EXPECT_EQ(api.open_path(missing), Json({{"ok", false}, {"error", gone}}));
    EXPECT_EQ(api.open_path("relative.pdf")["ok"], false);
    // This path exists, so a test for existence alone would pass it on; it is turned away for
    // being neither a regular file nor a folder.
    EXPECT_EQ(api.open_path("/dev/null"),
              Json({{"ok", false}, {"error", "Това не е файл или папка:\n\n/dev/null"}}));
    EXPECT_TRUE(host->opened.empty());

    EXPECT_EQ(api.open_path(doc.string()), Json({{"ok", true}}));
    EXPECT_EQ(api.open_path(home.path().string()), Json({{"ok", true}}));
    EXPECT_EQ(host->opened, (std::vector<fs::path>{doc, home.path()}));

    host->no_program = true;
    EXPECT_EQ(api.open_path(doc.string()),
              Json({{"ok", true},
                    {"note", "Няма програма за този вид файл — показах ти го в папката."}}));
    host->no_program = false;
    host->open_error = "no handler";
    EXPECT_EQ(api.open_path(doc.string())["error"],
              "Системата отказа да отвори файла:\n\nno handler");
    // open_error is still set, but the host looks at fail_silently first and returns no text. The
    // bridge must then put in its own words, or the message would end after the blank line.
    host->fail_silently = true;
    EXPECT_EQ(api.open_path(doc.string())["error"],
              "Системата отказа да отвори файла:\n\nнеизвестна грешка");
}

// The calls all answer null, so only the host's list shows the result: four calls, two opens. The
// file opens the folder it lies in, the folder with a trailing slash opens its parent, and the
// empty path and the one whose parent is missing open nothing.
TEST_F(ApiTest, OpenFolderOpensTheHoldingFolderAndAnswersNull) {
    const auto sub = home.path() / "папка";
    fs::create_directories(sub);
    write_file(sub / "a.pdf", "x");
    EXPECT_EQ(api.call("open_folder", Json::array({(sub / "a.pdf").string()})), Json());
    EXPECT_EQ(api.call("open_folder", Json::array({sub.string() + "/"})), Json());
    EXPECT_EQ(api.call("open_folder", Json::array({""})), Json());
    EXPECT_EQ(api.call("open_folder", Json::array({(home.path() / "x" / "y").string()})), Json());
    EXPECT_EQ(host->opened, (std::vector<fs::path>{sub, home.path()}));
}

// count is the length of the list sent and ok the number opened, so 40 paths give 40 and 30, and
// going over the limit is not reported as an error. The last opened file is f29, so the first
// thirty are taken in order.
TEST_F(ApiTest, OpenManyOpensAtMostThirty) {
    Json paths = Json::array();
    for (int i = 0; i < 40; ++i) {
        const auto file = home.file("f" + std::to_string(i) + ".pdf");
        write_file(file, "x");
        paths.push_back(file.string());
    }
    EXPECT_EQ(api.call("open_many", Json::array({paths})),
              Json::parse(R"({"count": 40, "ok": 30, "error": ""})"));
    EXPECT_EQ(host->opened.size(), 30u);
    EXPECT_EQ(host->opened.back(), home.file("f29.pdf"));

    // When nothing opens, the error of the first failing path is reported: the empty text stands
    // before the missing file, and their messages differ. One success, as in the call after this,
    // leaves error empty.
    const Json none = api.open_many(Json::array({"", (home.path() / "missing").string()}));
    EXPECT_EQ(none["count"], 2);
    EXPECT_EQ(none["ok"], 0);
    EXPECT_EQ(none["error"], "Няма път към файла за този ред.");
    EXPECT_EQ(api.open_many(Json::array({"", paths[0]}))["error"], "");
    EXPECT_EQ(api.open_many(nullptr), Json::parse(R"({"count": 0, "ok": 0, "error": ""})"));
}

// The answer is ok for each address, even though the host returns a text, so uris alone tells
// which were passed on. The scheme is matched without regard to case, and an address with a space
// or a newline is held back. A number or null is accepted and ignored, whereas open_path refuses 5
// as bad data.
TEST_F(ApiTest, OpenUrlHandsOnlyWebAddressesToTheBrowser) {
    const Json addresses[] = {"https://example.com/a?b=1",
                              "HTTP://example.com",
                              "file:///etc/passwd",
                              "javascript:alert(1)",
                              "ms-settings:",
                              "https://a b",
                              "",
                              5,
                              nullptr,
                              "https://x\n"};
    for (const auto& address : addresses) {
        EXPECT_EQ(api.call("open_url", Json::array({address})), Json({{"ok", true}})) << address;
    }
    EXPECT_EQ(host->uris,
              (std::vector<std::string>{"https://example.com/a?b=1", "HTTP://example.com"}));
}

TEST_F(ApiTest, ProgressReachesTheSinkAndABrokenSinkIsHarmless) {
    api._progress("Разчитам 1/2: а.pdf");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].first, "setProgress");
    EXPECT_EQ(pushes[0].second, Json::array({"Разчитам 1/2: а.pdf"}));

    // An exception from the sink must not leave _progress, or a failed push would break the work
    // being reported; the call afterwards shows that the bridge still answers.
    Api throwing(host, [](std::string_view, const Json&) { throw std::runtime_error("gone"); });
    throwing._progress("x");
    EXPECT_EQ(throwing.call("get_config", Json())["version"], TAVRIX_VERSION);
}

// If two setters loaded the same file and then both saved, the later save would drop the other's
// key, so load, change and save must not interleave. t % 3 gives each setter two of the six
// threads, and the reads in between overlap with writes.
TEST_F(ApiTest, OverlappingSettingsCallsLoseNoKey) {
    std::vector<std::thread> threads;
    const char* setters[] = {"set_welcome_off", "set_edithint_off", "set_wizard_done"};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                api.call(setters[t % 3], Json::array({true}));
                EXPECT_EQ(api.call("get_config", Json())["version"], TAVRIX_VERSION);
            }
        });
    }
    // Joining comes before the file is read, so that no write is still under way; a thread
    // destroyed unjoined would end the process.
    for (auto& thread : threads)
        thread.join();
    const Json config = settings();
    for (const char* key : {"welcome_off", "edithint_off", "wizard_done"}) {
        EXPECT_EQ(config[key], true) << key;
    }
}

TEST(HtmlPage, IsOneDocumentWithTheHostModule) {
    const auto page = html_page();
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(page.find("<title>Tavrix — фактури</title>"), std::string_view::npos);
    EXPECT_NE(page.find("window.TavrixHost"), std::string_view::npos);
    EXPECT_NE(page.find("window.setProgress"), std::string_view::npos);
    EXPECT_TRUE(page.ends_with("</html>\n"));
    // The array has a zero byte just past its stated size, so it can also be read as a C string;
    // the size does not count that byte.
    EXPECT_EQ(HTML_PAGE[HTML_PAGE_SIZE], 0);
}

}  // namespace
}  // namespace tavrix::app
