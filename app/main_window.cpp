// tavrix: the desktop application. One window shows the page; every call of the page runs on a
// worker thread of its own and is answered through the window's main loop.
#include "app/api.h"
#include "app/page.h"
#include "app/window.h"
#include "common/files.h"
#include "engine/engine.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace tavrix;

// Start-up failed: say why on the console, keep the same text in the home folder for support,
// and wait for Enter so a console window opened for the application does not vanish at once.
void report_startup_failure(const std::string& reason) {
    const std::string text = "Tavrix could not start: " + reason + "\n";
    std::fputs(text.c_str(), stderr);
    try {
        common::atomic_write(common::home_file("vtl_web_error.txt"), text);
    } catch (...) {
        // Nowhere left to report it; the console has it.
    }
    std::fputs("Възникна грешка (виж по-горе). Натисни Enter за изход…\n", stderr);
    std::string line;
    std::getline(std::cin, line);
}

}  // namespace

int main(int, char** argv) {
    tavrix::engine::restart_with_ocr_thread_limit(argv);
    std::shared_ptr<app::Window> window;
    try {
        const char* trace = std::getenv("TAVRIX_TRACE");
        window = app::make_window({
            .title = "Tavrix — фактури",
            .width = 1240,
            .height = 820,
            .min_width = 1000,
            .min_height = 640,
            .html = app::html_page(),
            .operations = app::Api::operation_names(),
            .trace = trace != nullptr && *trace != '\0',
            .icon_png = app::page_icon_png(),
        });
    } catch (const std::exception& e) {
        report_startup_failure(e.what());
        return 1;
    }

    const std::weak_ptr<app::Window> weak = window;
    auto api = std::make_shared<app::Api>(window->host(),
                                          [weak](std::string_view event, const common::Json& args) {
                                              if (auto w = weak.lock()) w->push(event, args);
                                          });
    auto in_flight = std::make_shared<std::atomic<int>>(0);
    window->on_call([api, in_flight, weak](common::Json id, std::string op, common::Json args) {
        ++*in_flight;
        try {
            std::thread([api, in_flight, weak, id, op = std::move(op), args = std::move(args)] {
                const common::Json result = api->call(op, args);
                if (auto w = weak.lock()) w->resolve(id, result);
                --*in_flight;
            }).detach();
        } catch (const std::exception& e) {
            // No thread for the call: the page still gets an answer instead of waiting forever.
            --*in_flight;
            std::fprintf(stderr, "tavrix: cannot start a call: %s\n", e.what());
            if (auto w = weak.lock()) {
                w->resolve(id, common::Json{{"error", "Вътрешна грешка. Опитай отново."}});
            }
        }
    });
    window->run();

    // The window is closed. Calls still running finish their file writes (each is atomic, so
    // cutting one short loses nothing already saved); after a grace period the process ends
    // without waiting for calls that wait on something that will never come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (*in_flight > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (*in_flight > 0) std::_Exit(0);
    return 0;
}
