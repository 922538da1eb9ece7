// build/tavrix, the desktop window, started under a virtual X server: the page loads, calls the
// host and takes its answer; a screenshot is kept in build/artifacts/ for people to look at.
#include "testkit/bridge_process.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavrix::app {
namespace {

using tavrix::testing::build_dir;
using tavrix::testing::EnvChanges;
using tavrix::testing::run_process;
using tavrix::testing::TempHome;
namespace fs = std::filesystem;

bool have_tool(const char* name) {
    // NOLINTNEXTLINE(cert-env33-c): the shell's own lookup of a program on PATH
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(DesktopWindow, LoadsThePageAndAnswersACall) {
    const auto app = build_dir() / "tavrix";
    if (!fs::exists(app)) GTEST_SKIP() << "built without the desktop window";
    if (!have_tool("xvfb-run") || !have_tool("import")) GTEST_SKIP() << "no xvfb-run or import";
    TempHome home;
    const auto artifacts = build_dir() / "artifacts";
    fs::create_directories(artifacts);
    const auto shot = artifacts / "tavrix_window.png";
    fs::remove(shot);
    const auto err = home.file("window.err");
    // The window starts, the page calls get_config and shows the version; the trace line says
    // that the page's promise took the answer. Then the whole screen is captured.
    const std::string script =
        "\"$APP\" 2>\"$ERR\" </dev/null & pid=$!\n"
        "for i in $(seq 1 360); do\n"
        "  grep -q 'page took answer' \"$ERR\" && break\n"
        "  kill -0 $pid 2>/dev/null || break\n"
        "  sleep 0.25\n"
        "done\n"
        // Under load the window paints well after the first answer: capture until the picture
        // is more than flat areas of colour (an unpainted window on the screen's background
        // gives two), for up to 30 s.
        "for i in $(seq 1 60); do\n"
        "  if import -window root \"$SHOT\" 2>/dev/null; then\n"
        "    colours=$(identify -format '%k' \"$SHOT\" 2>/dev/null || echo 0)\n"
        "    [ \"${colours:-0}\" -gt 16 ] && break\n"
        "  fi\n"
        "  sleep 0.5\n"
        "done\n"
        "kill $pid 2>/dev/null; wait $pid 2>/dev/null\n"
        "exit 0\n";
    const auto result = run_process(
        {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x900x24", "/bin/bash", "-c", script}, "",
        EnvChanges{{"APP", app.string()},
                   {"ERR", err.string()},
                   {"SHOT", shot.string()},
                   {"TAVRIX_TRACE", "1"},
                   {"LANG", "bg_BG.UTF-8"},  // the users' system language
                   {"LC_ALL", std::nullopt},
                   {"NO_AT_BRIDGE", "1"},
                   {"GSETTINGS_BACKEND", "memory"}},
        std::chrono::seconds(180));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string trace = tavrix::testing::read_file(err);
    EXPECT_NE(trace.find("tavrix: page took answer 1"), std::string::npos) << trace;
    ASSERT_TRUE(fs::exists(shot)) << result.err;
    EXPECT_GT(fs::file_size(shot), 5000u) << "the window never painted";
    // Nothing about a failed start was written.
    EXPECT_FALSE(fs::exists(home.file("vtl_web_error.txt")));
}

TEST(DesktopWindow, FailedStartLeavesTheErrorFile) {
    const auto app = build_dir() / "tavrix";
    if (!fs::exists(app)) GTEST_SKIP() << "built without the desktop window";
    TempHome home;
    const auto result =
        run_process({app.string()}, "\n",
                    EnvChanges{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("Възникна грешка (виж по-горе). Натисни Enter за изход…"),
              std::string::npos);
    const std::string saved = tavrix::testing::read_file(home.file("vtl_web_error.txt"));
    EXPECT_TRUE(saved.starts_with("Tavrix could not start: ")) << saved;
    EXPECT_NE(result.err.find(saved), std::string::npos);
}

}  // namespace
}  // namespace tavrix::app
