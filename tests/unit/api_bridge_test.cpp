// Scripted transcripts through build/tavrix-bridge: request lines in, answer and event lines out.
// Most transcripts are data files under tests/fixtures/bridge; the ones built in code make
// their lines.
#include "common/json.h"
#include "stores/stores.h"
#include "testkit/bridge_process.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

// True when every member of `want` is in `got` with the same value, objects compared the same
// way member by member.
bool holds(const Json& got, const Json& want) {
    if (!want.is_object()) return got == want;
    if (!got.is_object()) return false;
    for (const auto& [key, value] : want.items()) {
        const auto it = got.find(key);
        if (it == got.end() || !holds(*it, value)) return false;
    }
    return true;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A transcript file (tests/fixtures/bridge/*.transcript), one instruction a line:
//   "# …"            a comment
//   "! dir NAME"     a folder made in the home folder before the bridge starts
//   "! file NAME X"  a file NAME holding the text X
//   "> LINE"         a request line sent to the bridge (">" alone sends an empty line)
//   "< JSON"         the next output line, equal to JSON
//   "<~ JSON"        the next output line, holding every member JSON names
// "{HOME}" stands for the home folder and "{VERSION}" for the program's version everywhere.
void play(const fs::path& file) {
    SCOPED_TRACE(file.filename().string());
    TempHome home;
    const auto expand = [&](const std::string& text) {
        return replace_all(replace_all(text, "{HOME}", home.path().string()), "{VERSION}",
                           TAVRIX_VERSION);
    };
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::string input;
    std::vector<std::pair<bool, Json>> expected;  // (whole line, JSON)
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.starts_with("#")) continue;
        if (line.starts_with("! dir ")) {
            fs::create_directories(home.path() / line.substr(6));
        } else if (line.starts_with("! file ")) {
            const std::string rest = line.substr(7);
            const auto space = rest.find(' ');
            write_file(home.file(rest.substr(0, space)),
                       space == std::string::npos ? "" : rest.substr(space + 1));
        } else if (line == ">" || line.starts_with("> ")) {
            input += expand(line.size() > 2 ? line.substr(2) : "") + "\n";
        } else if (line.starts_with("<~ ") || line.starts_with("< ")) {
            const bool subset = line.starts_with("<~ ");
            auto json = common::parse_json(expand(line.substr(subset ? 3 : 2)));
            ASSERT_TRUE(json.has_value()) << "not JSON: " << line;
            expected.emplace_back(!subset, std::move(*json));
        } else {
            FAIL() << "unknown instruction: " << line;
        }
    }
    const auto t = run_bridge(input);
    ASSERT_EQ(t.exit_code, 0) << t.err;
    ASSERT_EQ(t.lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [whole, want] = expected[i];
        EXPECT_TRUE(whole ? t.lines[i] == want : holds(t.lines[i], want))
            << "line " << i + 1 << "\n got: " << t.lines[i].dump() << "\nwant: " << want.dump();
    }
}

TEST(BridgeTranscript, EveryTranscriptFilePlaysAsWritten) {
    const fs::path folder = fs::path(TAVRIX_SOURCE_DIR) / "tests/fixtures/bridge";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".transcript") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files)
        play(file);
}

TEST(BridgeTranscript, TheFlagSetterKeepsUnknownKeys) {
    TempHome home;
    write_file(home.file(".vantrel.json"), R"({"zzz_future": [1, {"a": "б"}], "my_company": "7"})");
    const auto t = run_bridge(lines({
        R"({"id": "a", "op": "set_wizard_done", "args": ["да"]})",
        R"({"id": "b", "op": "get_config"})",
    }));
    ASSERT_EQ(t.lines.size(), 2u);
    EXPECT_EQ(t.lines[0], Json::parse(R"({"id": "a", "result": {"ok": true}})"));
    EXPECT_EQ(t.lines[1]["result"]["wizard_done"], true);
    EXPECT_EQ(t.lines[1]["result"]["my_company"], "7");
    EXPECT_EQ(stores::load_config(), Json::parse(R"({"zzz_future": [1, {"a": "б"}],
        "my_company": "7", "wizard_done": true})"));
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
