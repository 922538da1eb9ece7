// tavrix-serve: the page and the bridge's operations over HTTP on 127.0.0.1, for browser tests
// and for users who prefer their browser. The first line on standard output is the page's
// address with this start's token. With a display (and a build with the desktop window) dialogs
// are the native ones and files open in the desktop's programs; without one, dialog answers are
// queued through /api/dialog and openings are reported on the event stream.
//
// Options: --port N (default: any free port).
#include "app/api.h"
#include "app/transport_http.h"
#include "engine/engine.h"
#ifdef TAVRIX_HAS_WINDOW
#include "app/window.h"
#endif

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

using namespace tavrix;

int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
    const char byte = 'S';
    [[maybe_unused]] const auto written = ::write(stop_pipe[1], &byte, 1);
}

bool display_present() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// The port of the options; std::nullopt (with the reason on standard error) for options that are
// not understood.
std::optional<int> port_from_args(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            const std::string_view text = argv[++i];
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
                std::fprintf(stderr,
                             "tavrix-serve: bad port \"%s\": give a number from 0 to 65535 "
                             "(0: any free port)\n",
                             argv[i]);
                return std::nullopt;
            }
        } else {
            std::fprintf(stderr, "usage: tavrix-serve [--port N]\n");
            return std::nullopt;
        }
    }
    return port;
}

// The address line is the only thing on standard output; anything a library prints goes to
// standard error instead. Answers the stream the address line goes to, or null.
std::FILE* address_output() {
    const int out_fd = ::dup(STDOUT_FILENO);
    std::FILE* out = out_fd >= 0 ? ::fdopen(out_fd, "w") : nullptr;
    if (out == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
    return out;
}

// Termination signals only write a byte into a pipe; one thread reads it and stops the server as
// ordinary code. (Blocking the signals instead is not enough: libraries start threads of their
// own before main runs, and a signal may land on any of them.) False when there is no pipe.
bool catch_stop_signals() {
    if (::pipe(stop_pipe) != 0) return false;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}

// The host services: the desktop's native ones with a display (in a build with the window),
// else the scripted ones whose dialog answers come through /api/dialog.
struct Host {
    std::shared_ptr<app::HostServices> services;
    std::shared_ptr<app::ScriptedHost> scripted;
    bool native = false;
};

Host choose_host(const app::EventSink& sink) {
    Host host;
#ifdef TAVRIX_HAS_WINDOW
    host.native = display_present() && app::native_init();
    if (host.native) host.services = app::native_host();
#else
    (void)display_present;
#endif
    if (!host.native) {
        host.scripted = std::make_shared<app::ScriptedHost>(sink);
        host.services = host.scripted;
    }
    return host;
}

// Serves until the server stops; with the native host the desktop's main loop runs on this
// thread meanwhile. True when the server ended without a failure.
bool serve(app::LoopbackServer& server, bool native) {
#ifdef TAVRIX_HAS_WINDOW
    if (native) {
        bool served = false;
        std::thread serving([&] {
            served = server.serve();
            app::native_quit();
        });
        app::native_run();
        server.stop();
        serving.join();
        return served;
    }
#else
    (void)native;
#endif
    return server.serve();
}

}  // namespace

int main(int argc, char** argv) {
    tavrix::engine::restart_with_ocr_thread_limit(argv);
    const std::optional<int> port = port_from_args(argc, argv);
    if (!port) return 2;
    std::FILE* out = address_output();
    if (out == nullptr) {
        std::fprintf(stderr, "tavrix-serve: cannot set up standard output\n");
        return 1;
    }
    if (!catch_stop_signals()) {
        std::fprintf(stderr, "tavrix-serve: cannot create a pipe\n");
        return 1;
    }

    auto hub = app::make_event_hub();
    const app::EventSink sink = app::hub_sink(hub);
    const Host host = choose_host(sink);
    auto api = std::make_shared<app::Api>(host.services, sink);

    std::string token;
    try {
        token = app::random_token();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix-serve: %s\n", e.what());
        return 1;
    }
    app::LoopbackServer server(api, hub, host.scripted, token);
    if (server.bind(*port) < 0) {
        std::fprintf(stderr, "tavrix-serve: cannot listen on 127.0.0.1:%d\n", *port);
        return 1;
    }
    std::fprintf(out, "%s\n", server.address().c_str());
    std::fflush(out);

    std::atomic<bool> stopping = false;
    std::thread stopper([&] {
        char byte = 0;
        while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        if (byte == 'S') {
            stopping = true;
            server.stop();
        }
    });
    const bool served = serve(server, host.native);

    // Wake the stopping thread if the server ended on its own.
    const char done = 'D';
    if (::write(stop_pipe[1], &done, 1) < 0) {
        std::fprintf(stderr, "tavrix-serve: cannot wake the stopping thread\n");
    }
    stopper.join();
    std::fclose(out);
    return served || stopping ? 0 : 1;
}
