// tavrix-extractd: the local extraction engine as an HTTP server speaking the extraction
// service's protocol, so that an office can run it once (or many copies behind a load balancer)
// and point VTL_SERVER_URL at it. It keeps no state between requests.
//
// Usage: tavrix-extractd [--host 127.0.0.1] [--port 8750] [--jobs N]
// With --port 0 the system picks a free port; the chosen address is printed on the first line of
// standard output ("listening on http://HOST:PORT").
//
// Limits, so that no request (or a crowd of them) can take the machine: a body holds at most one
// 15-page document's page images; images above the engine's pixel cap and text beyond the
// reader's own limit are dealt with by the engine; at most N documents (default: the processor
// count, at most 4) are read at once, and a request that finds no free place within a minute is
// answered 503 with Retry-After.

#include "common/json.h"
#include "common/server_pool.h"
#include "engine/engine.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

namespace {

using tavrix::common::Json;

httplib::Server* g_server = nullptr;  // for the signal handler only

// 15 pages rendered at 150 dots per inch as PNG: an A4 page in colour is at most about 6.5 MB
// uncompressed (1241 x 1754 x 3), a third more in Base64, which with the JSON around it stays
// under 128 MiB.
constexpr std::size_t MAX_BODY = 128u << 20;
constexpr auto MAX_QUEUE_WAIT = std::chrono::seconds(60);
constexpr int MAX_JOBS = 64;
// Connections served at once; beyond it connections wait to be served.
constexpr std::size_t MAX_CONNECTIONS = 128;

void on_signal(int) {
    if (g_server) g_server->stop();
}

void answer_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(tavrix::common::dump_json(body, false), "application/json; charset=utf-8");
}

// Places for documents being read at once.
using Slots = std::counting_semaphore<MAX_JOBS>;

// Answers one call; with `slots`, only once a place is free.
void serve(tavrix::engine::LocalExtractionService& engine, Slots* slots, const std::string& path,
           const Json& request, httplib::Response& res) {
    if (slots && !slots->try_acquire_for(MAX_QUEUE_WAIT)) {
        res.set_header("Retry-After", "30");
        answer_json(res, 503, Json{{"detail", "Услугата е заета; опитай пак след малко."}});
        return;
    }
    auto result = engine.call(path, request);
    if (slots) slots->release();
    if (result.ok()) {
        answer_json(res, 200, *result.answer);
    } else {
        answer_json(res, result.status >= 400 ? result.status : 500,
                    Json{{"detail", result.error}});
    }
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s [--host ADDRESS] [--port PORT] [--jobs N]\n", self);
    return 2;
}

// The command line's options, with the defaults of an option left out.
struct Options {
    std::string host = "127.0.0.1";
    int port = 8750;
    int jobs = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
};

// The options of the command line; std::nullopt for options that are not understood, or a port
// or a number of jobs out of range.
std::optional<Options> options_from_args(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--host" || arg == "--port" || arg == "--jobs") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--host") {
                options.host = value;
            } else {
                char* end = nullptr;
                long p = std::strtol(value.c_str(), &end, 10);
                if (!end || *end || p < 0 || p > 65535) return std::nullopt;
                if (arg == "--port") {
                    options.port = int(p);
                } else {
                    if (p < 1 || p > MAX_JOBS) return std::nullopt;
                    options.jobs = int(p);
                }
            }
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The server's limits: connections served at once, the largest body, and how long it waits
// for a client.
void set_limits(httplib::Server& server) {
    server.new_task_queue = [] { return tavrix::common::new_connection_pool(MAX_CONNECTIONS); };
    server.set_payload_max_length(MAX_BODY);
    // The wait for the next bytes of a request: short, so that a client that stops sending gives
    // its thread back soon; a body that is moving never waits this long between pieces.
    server.set_read_timeout(10, 0);
    server.set_keep_alive_timeout(5);
    server.set_write_timeout(60, 0);
}

// The service's calls: the reading ones take a JSON object and wait for a place in `slots`;
// "/version" answers at once.
void add_calls(httplib::Server& server, tavrix::engine::LocalExtractionService& engine,
               Slots& slots) {
    for (const char* path : {"/extract", "/extract-lines", "/lines-suggest", "/chat"}) {
        const std::string p = path;
        server.Post(
            path, [&engine, &slots, p](const httplib::Request& req, httplib::Response& res) {
                tavrix::common::JsonFault fault = tavrix::common::JsonFault::none;
                auto body = tavrix::common::parse_json(req.body, &fault);
                if (fault == tavrix::common::JsonFault::too_deep) {
                    answer_json(res, 400,
                                Json{{"detail", "Невалидна заявка: JSON е вложен по-дълбоко от " +
                                                    std::to_string(tavrix::common::MAX_JSON_DEPTH) +
                                                    " нива."}});
                    return;
                }
                if (!body || !body->is_object()) {
                    answer_json(res, 400,
                                Json{{"detail", "Невалидна заявка: тялото не е JSON обект."}});
                    return;
                }
                serve(engine, &slots, p, *body, res);
            });
    }
    server.Get("/version", [&engine](const httplib::Request&, httplib::Response& res) {
        serve(engine, nullptr, "/version", Json::object(), res);
    });
}

// Unknown paths, bodies over the limit and failures inside a handler are answered in the
// protocol's shape too, with a Bulgarian "detail".
void add_error_answers(httplib::Server& server) {
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        const std::string detail =
            res.status == 404 ? "Няма такава функция: " + req.path
            : res.status == 413
                ? "Заявката е твърде голяма (най-много " + std::to_string(MAX_BODY >> 20) + " MB)."
                : "Заявката не може да се изпълни.";
        answer_json(res, res.status, Json{{"detail", detail}});
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            answer_json(res, 500, Json{{"detail", "Вътрешна грешка на услугата."}});
        });
}

// Binds, prints the address line and serves until a stop signal. The exit code: 0 after a stop,
// 1 when the address cannot be bound or serving failed.
int listen_and_serve(httplib::Server& server, const Options& options) {
    const int bound = tavrix::common::bind_server(server, options.host, options.port);
    if (bound <= 0) {
        std::fprintf(stderr, "tavrix-extractd: cannot listen on %s:%d\n", options.host.c_str(),
                     options.port);
        return 1;
    }
    g_server = &server;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("listening on http://%s:%d\n", options.host.c_str(), bound);
    std::fflush(stdout);
    const bool ok = server.listen_after_bind();
    g_server = nullptr;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    tavrix::engine::restart_with_ocr_thread_limit(argv);
    const std::optional<Options> options = options_from_args(argc, argv);
    if (!options) return usage(argv[0]);
    tavrix::engine::LocalExtractionService engine;
    Slots slots(options->jobs);
    httplib::Server server;
    set_limits(server);
    add_calls(server, engine, slots);
    add_error_answers(server);
    return listen_and_serve(server, *options);
}
