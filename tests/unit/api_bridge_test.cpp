// Scripted transcripts through build/tavrix-bridge: request lines in, answer and event lines out.
#include "common/json.h"
#include "run/settings.h"
#include "support/bridge_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavrix::app {
namespace {

using common::Json;
using tavrix::testing::build_dir;
using tavrix::testing::run_process;
using tavrix::testing::TempHome;
using tavrix::testing::write_file;
namespace fs = std::filesystem;

// exit_code starts at -1 so that an unfilled transcript does not pass for a clean exit. err is
// kept to explain a failed run in the test's message.
struct Transcript {
    int exit_code = -1;
    std::vector<Json> lines;
    std::string err;
};

// Runs the bridge over `input`; every output line must be JSON.
Transcript run_bridge(const std::string& input) {
    // The whole input is handed over at once and the output is read after the process has ended. A
    // test cannot react to an answer midway, so dialog answers have to be queued inside the input
    // itself.
    const auto result = run_process({(build_dir() / "tavrix-bridge").string()}, input);
    Transcript transcript{result.exit_code, {}, result.err};
    std::istringstream out(result.out);
    std::string line;
    while (std::getline(out, line)) {
        auto parsed = common::parse_json(line);
        // EXPECT is needed here because the ASSERT macros return without a value and do not
        // compile in a function that returns one. A line that fails to parse is left out of the
        // transcript, so the counts in the tests will be off as well.
        EXPECT_TRUE(parsed.has_value()) << "not JSON on stdout: " << line;
        if (parsed) transcript.lines.push_back(std::move(*parsed));
    }
    return transcript;
}

// A line end follows each item, the last one included. A test that needs an unfinished last line
// passes its text to run_bridge directly.
std::string lines(std::initializer_list<std::string> items) {
    std::string text;
    for (const auto& item : items)
        text += item + "\n";
    return text;
}

TEST(BridgeTranscript, ConfigDefaultsAndFlagSetterKeepingUnknownKeys) {
    TempHome home;
    auto t = run_bridge(lines({
        R"({"id": 1, "op": "get_config", "args": []})",
    }));
    ASSERT_EQ(t.exit_code, 0) << t.err;
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0]["id"], 1);
    // The temporary home has no settings file yet, so these values are the built-in defaults, with
    // the version coming from the build.
    const Json& config = t.lines[0]["result"];
    EXPECT_EQ(config["my_company"], "");
    EXPECT_EQ(config["welcome_off"], false);
    EXPECT_EQ(config["companies"], Json::array());
    EXPECT_EQ(config["mi_accounts"]["vat_sale"], "453/2");
    EXPECT_EQ(config["algos"]["sdelka_purchase"], "2");
    EXPECT_EQ(config["custom_export"]["encoding"], "cp1251");
    EXPECT_EQ(config["acc_memory"], Json::array());
    EXPECT_EQ(config["version"], TAVRIX_VERSION);

    // Each run_bridge call starts a new process, so the second run reads this file afresh and
    // carries nothing over from the first.
    write_file(home.file(".vantrel.json"), R"({"zzz_future": [1, {"a": "б"}], "my_company": "7"})");
    t = run_bridge(lines({
        R"({"id": "a", "op": "set_wizard_done", "args": ["да"]})",
        R"({"id": "b", "op": "get_config"})",
    }));
    ASSERT_EQ(t.lines.size(), 2u);
    // Whole answers are compared, so the id must come back as the text "a" and no extra key may
    // appear beside the result.
    EXPECT_EQ(t.lines[0], Json::parse(R"({"id": "a", "result": {"ok": true}})"));
    EXPECT_EQ(t.lines[1]["result"]["wizard_done"], true);
    EXPECT_EQ(t.lines[1]["result"]["my_company"], "7");
    // The stored file is compared as a whole: the unknown key survives with its nested value, and
    // the argument "да" was stored as a plain true, not as text.
    EXPECT_EQ(run::load_config(), Json::parse(R"({"zzz_future": [1, {"a": "б"}],
        "my_company": "7", "wizard_done": true})"));
}

TEST(BridgeTranscript, BadLinesAreAnsweredAndTheBridgeGoesOn) {
    TempHome home;
    const auto t = run_bridge(lines({
        "this is not json",
        "",
        "[1, 2]",
        R"({"id": 7})",
        R"({"id": 8, "op": 12})",
        R"({"id": 9, "op": "get_config", "args": {"x": 1}})",
        R"({"id": [1], "op": "no_such_operation"})",
        R"({"id": 10, "op": "process", "args": [{}]})",
        R"({"id": 11, "op": "open_path", "args": [42]})",
        R"({"id": 12, "dialog": "not a list"})",
        R"({"id": 13, "op": "get_config"})",
    }));
    ASSERT_EQ(t.exit_code, 0);
    // Two shapes of error appear here. A line that is not a proper request gets "error" at the top
    // level, while a call that was understood but refused carries its error inside "result". The
    // id comes back exactly as sent, even the list [1], and is null when the line is no JSON
    // object.
    const std::vector<Json> expected = {
        Json::parse(R"({"id": null, "error": "Редът не е JSON обект."})"),
        Json::parse(R"({"id": null, "error": "Редът не е JSON обект."})"),
        Json::parse(R"({"id": null, "error": "Редът не е JSON обект."})"),
        Json::parse(R"({"id": 7, "error": "Липсва име на операция (\"op\")."})"),
        Json::parse(R"({"id": 8, "error": "Липсва име на операция (\"op\")."})"),
        Json::parse(R"({"id": 9, "error": "\"args\" трябва да е списък."})"),
        Json::parse(R"({"id": [1], "result": {"error":
            "Непозната операция „no_such_operation“."}})"),
        Json::parse(R"({"id": 10, "result": {"error": "Няма избрана папка."}})"),
        Json::parse(R"({"id": 11, "result": {"error":
            "Неправилни данни за операцията „open_path“."}})"),
        Json::parse(R"({"id": 12, "error": "\"dialog\" трябва да е списък от пътища."})"),
    };
    // Eleven lines go in and eleven answers come out. The empty line is not skipped: it is one of
    // the three answered with a null id.
    ASSERT_EQ(t.lines.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(t.lines[i], expected[i]) << i;
    EXPECT_EQ(t.lines.back()["result"]["version"], TAVRIX_VERSION);
}

TEST(BridgeTranscript, DialogQueueAnswersPickFolderInOrder) {
    TempHome home;
    const auto a = home.path() / "a";
    const auto b = home.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    const auto t = run_bridge(lines({
        R"({"id": 1, "op": "pick_folder"})",  // nothing queued: cancelled
        Json{{"dialog", {a.string(), b.string()}}}.dump(), R"({"dialog": []})",
        R"({"id": 2, "op": "pick_folder"})",  // first queued answer, first path
        R"({"id": 3, "op": "pick_folder"})",  // [] cancels
        Json{{"dialog", {(home.path() / "missing").string()}}}.dump(),
        R"({"id": 4, "op": "pick_folder"})",  // not a folder: nothing chosen
    }));
    ASSERT_EQ(t.exit_code, 0);
    // Seven lines go in but four answers come back, because a well-formed dialog line queues its
    // answer without any reply of its own.
    ASSERT_EQ(t.lines.size(), 4u);
    EXPECT_EQ(t.lines[0], Json::parse(R"({"id": 1, "result": ""})"));
    // Each pick uses up one queued entry. This entry holds two paths, of which the first is taken,
    // and the second is not kept for the next pick, which meets [] and is cancelled.
    EXPECT_EQ(t.lines[1], Json({{"id", 2}, {"result", a.string()}}));
    EXPECT_EQ(t.lines[2], Json::parse(R"({"id": 3, "result": ""})"));
    EXPECT_EQ(t.lines[3], Json::parse(R"({"id": 4, "result": ""})"));
}

TEST(BridgeTranscript, OpeningIsReportedAsEventsBeforeTheAnswer) {
    TempHome home;
    const auto doc = home.file("док.pdf");
    // The file must exist, since a missing one is refused before any open event is written.
    write_file(doc, "%PDF");
    // The arguments of open_many are a list holding one list of paths. Three paths keep that
    // shape: with exactly two strings, nlohmann's brace rules would read the inner list as a key
    // and its value, and the argument list would turn into an object.
    const auto t = run_bridge(lines({
        Json{{"id", 1}, {"op", "open_path"}, {"args", {doc.string()}}}.dump(),
        Json{{"id", 2}, {"op", "open_folder"}, {"args", {doc.string()}}}.dump(),
        Json{{"id", 3},
             {"op", "open_many"},
             {"args", {{doc.string(), (home.path() / "gone.pdf").string(), doc.string()}}}}
            .dump(),
        Json{{"id", 4}, {"op", "open_path"}, {"args", {(home.path() / "gone.pdf").string()}}}
            .dump(),
    }));
    ASSERT_EQ(t.exit_code, 0);
    const Json open_doc = Json{{"event", "open"}, {"args", {doc.string()}}};
    // The events of a call come before its answer. Opening the folder of a file reports the folder
    // that holds it and answers null. In the third call the document is listed twice and opened
    // twice, while the missing file between them causes no event and lowers ok to 2 of 3, with the
    // error left empty.
    const std::vector<Json> expected = {
        open_doc,
        Json::parse(R"({"id": 1, "result": {"ok": true}})"),
        Json{{"event", "open"}, {"args", {home.path().string()}}},
        Json::parse(R"({"id": 2, "result": null})"),
        open_doc,
        open_doc,
        Json::parse(R"({"id": 3, "result": {"count": 3, "ok": 2, "error": ""}})"),
    };
    ASSERT_EQ(t.lines.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(t.lines[i], expected[i]) << i;
    // The missing file produces no event, so its answer directly follows the third one and is the
    // last line. Only the start of the message is compared, because the path comes after it.
    EXPECT_EQ(t.lines.back()["result"]["ok"], false);
    EXPECT_TRUE(t.lines.back()["result"]["error"].get<std::string>().starts_with(
        "Файлът вече го няма на това място:"));
}

TEST(BridgeTranscript, EndOfInputEndsWithCodeZero) {
    TempHome home;
    // With no input there is no greeting and no closing line: the output is empty and the exit is
    // normal.
    const auto t = run_bridge("");
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_TRUE(t.lines.empty());
    // A last line without a line end is still a request.
    const auto u = run_bridge(R"({"id": 1, "op": "get_config"})");
    ASSERT_EQ(u.lines.size(), 1u);
    EXPECT_EQ(u.lines[0]["id"], 1);
}

}  // namespace
}  // namespace tavrix::app

namespace tavrix::app {
namespace {

// Builds valid JSON made of lists inside lists: brackets(3) gives [[[]]].
std::string brackets(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Nesting far beyond anything a message holds, in the id, in the arguments and as the whole
// line: each line is answered with the reason, and the bridge goes on.
TEST(BridgeTranscript, TooDeepLinesAreAnsweredNotFatal) {
    TempHome home;
    const std::string refused = "Редът е вложен по-дълбоко от 256 нива и не се чете.";
    // The fourth line sits exactly on the limit: its object is level 1, the argument list level 2,
    // and 254 more lists reach 256. The fifth shows that the bridge still works after the three
    // refusals.
    auto t = run_bridge(lines({
        R"({"id": )" + brackets(30000) + R"(, "op": "get_config", "args": []})",
        R"({"id": 2, "op": "get_config", "args": [)" + brackets(30000) + "]}",
        brackets(200000),
        R"({"id": 4, "op": "get_config", "args": [)" + brackets(254) + "]}",
        R"({"id": 5, "op": "get_config", "args": []})",
    }));
    ASSERT_EQ(t.exit_code, 0) << t.err;
    ASSERT_EQ(t.lines.size(), 5u);
    // The id is null even for the second line, where a readable id stands before the deep part: a
    // refused line is not read in pieces.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.lines[i], (Json{{"id", nullptr}, {"error", refused}})) << i;
    // The id is all that is checked here, since get_config takes no arguments and this call
    // carries one, so its result is not the settings.
    EXPECT_EQ(t.lines[3]["id"], 4);  // as deep as allowed: an ordinary call
    EXPECT_EQ(t.lines[4]["id"], 5);
    EXPECT_EQ(t.lines[4]["result"]["version"], TAVRIX_VERSION);
}

}  // namespace
}  // namespace tavrix::app
