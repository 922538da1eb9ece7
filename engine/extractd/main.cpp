// tavrix-extractd: the local extraction engine as an HTTP server speaking the extraction
// service's protocol, so that an office can run it once (or many copies behind a load balancer)
// and point VTL_SERVER_URL at it. It keeps no state between requests.
//
// Usage: tavrix-extractd [--host 127.0.0.1] [--port 8750]
// With --port 0 the system picks a free port; the chosen address is printed on the first line of
// standard output ("listening on http://HOST:PORT").

#include "common/json.h"
#include "engine/engine.h"

#include <httplib.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using tavrix::common::Json;

httplib::Server* g_server = nullptr;  // for the signal handler only

void on_signal(int) {
    if (g_server) g_server->stop();
}

void answer_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(tavrix::common::dump_json(body, false), "application/json; charset=utf-8");
}

void serve(tavrix::engine::LocalExtractionService& engine, const std::string& path,
           const Json& request, httplib::Response& res) {
    auto result = engine.call(path, request);
    if (result.ok()) {
        answer_json(res, 200, *result.answer);
    } else {
        answer_json(res, result.status >= 400 ? result.status : 500,
                    Json{{"detail", result.error}});
    }
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s [--host ADDRESS] [--port PORT]\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tavrix::engine::restart_with_ocr_thread_limit(argv);
    std::string host = "127.0.0.1";
    int port = 8750;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--host" || arg == "--port") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--host") {
                host = value;
            } else {
                char* end = nullptr;
                long p = std::strtol(value.c_str(), &end, 10);
                if (!end || *end || p < 0 || p > 65535) return usage(argv[0]);
                port = int(p);
            }
        } else {
            return usage(argv[0]);
        }
    }

    tavrix::engine::LocalExtractionService engine;
    httplib::Server server;
    server.set_payload_max_length(256u * 1024 * 1024);
    server.set_read_timeout(180, 0);
    server.set_write_timeout(180, 0);
    for (const char* path : {"/extract", "/extract-lines", "/lines-suggest", "/chat"}) {
        const std::string p = path;
        server.Post(path, [&engine, p](const httplib::Request& req, httplib::Response& res) {
            auto body = tavrix::common::parse_json(req.body);
            if (!body || !body->is_object()) {
                answer_json(res, 400,
                            Json{{"detail", "Невалидна заявка: тялото не е JSON обект."}});
                return;
            }
            serve(engine, p, *body, res);
        });
    }
    server.Get("/version", [&engine](const httplib::Request&, httplib::Response& res) {
        serve(engine, "/version", Json::object(), res);
    });
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        const std::string detail = res.status == 404 ? "Няма такава функция: " + req.path
                                                     : "Заявката не може да се изпълни.";
        answer_json(res, res.status, Json{{"detail", detail}});
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            answer_json(res, 500, Json{{"detail", "Вътрешна грешка на услугата."}});
        });

    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port(host);
    } else if (!server.bind_to_port(host, port)) {
        bound = -1;
    }
    if (bound <= 0) {
        std::fprintf(stderr, "tavrix-extractd: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    g_server = &server;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("listening on http://%s:%d\n", host.c_str(), bound);
    std::fflush(stdout);
    const bool ok = server.listen_after_bind();
    g_server = nullptr;
    return ok ? 0 : 1;
}
