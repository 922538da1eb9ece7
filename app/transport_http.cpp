/*
 * Serves the page and the operations over HTTP on the loopback address and streams pushes to open
 * readers. A request passes the token and origin checks, then its handler calls the Api, queues a
 * scripted dialog answer or opens an event stream; the tab icon alone skips the checks. Pushes
 * travel the other way: a sink publishes into the hub, which copies each message into the queue of
 * each open stream, and that stream's connection thread drains its queue. The server object must
 * be bound before its address is used or it is served, and stopping closes the hub before the HTTP
 * server.
 */
#include "app/transport_http.h"

#include "app/envelope.h"
#include "app/page.h"
#include "common/server_pool.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tavrix::app {

// Two levels of locks guard the hub: mutex_ for the list of streams, and one mutex in each stream
// for its queue. Code that needs both takes mutex_ first; keep that order, or a publisher and a
// closer could deadlock.
class EventHub {
  public:
    // One open connection's mailbox: publish appends at the back, and the connection's content
    // provider waits on `wake` and takes from the front.
    struct Stream {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> queue;
        bool closed = false;
    };

    std::shared_ptr<Stream> subscribe() {
        auto stream = std::make_shared<Stream>();
        std::lock_guard lock(mutex_);
        // A stream opened after close_all starts out closed, so its reader ends by itself instead
        // of waiting on a hub that is shutting down. No stream lock is needed yet, as no other
        // thread can see the stream.
        stream->closed = closed_;
        streams_.push_back(stream);
        return stream;
    }

    void unsubscribe(const std::shared_ptr<Stream>& stream) {
        std::lock_guard lock(mutex_);
        std::erase(streams_, stream);
    }

    void publish(std::string_view event, const Json& args) {
        // The text is built once, before the lock is taken, and then copied to each stream. The
        // blank line at its end is what completes an event for the browser.
        const std::string message =
            "event: " + std::string(event) + "\ndata: " + common::dump_json(args, true) + "\n\n";
        std::lock_guard lock(mutex_);
        for (const auto& stream : streams_) {
            std::lock_guard stream_lock(stream->mutex);
            // A reader that stopped reading must not make the process grow without end.
            if (stream->queue.size() >= MAX_QUEUED) stream->queue.pop_front();
            stream->queue.push_back(message);
            stream->wake.notify_all();
        }
    }

    void close_all() {
        std::lock_guard lock(mutex_);
        // The flag is not reset anywhere, so a closed hub stays closed, also for later
        // subscribers.
        closed_ = true;
        for (const auto& stream : streams_) {
            std::lock_guard stream_lock(stream->mutex);
            stream->closed = true;
            stream->wake.notify_all();
        }
    }

  private:
    // Messages one stream may hold: when a push finds 1000 waiting, the oldest goes and the newest
    // is kept.
    static constexpr std::size_t MAX_QUEUED = 1000;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Stream>> streams_;
    bool closed_ = false;
};

std::shared_ptr<EventHub> make_event_hub() {
    return std::make_shared<EventHub>();
}

EventSink hub_sink(const std::shared_ptr<EventHub>& hub) {
    // The sink holds the hub weakly: it does not prolong the hub's life, and a push that arrives
    // after the hub is gone does nothing.
    return [weak = std::weak_ptr<EventHub>(hub)](std::string_view event, const Json& args) {
        if (auto hub = weak.lock()) hub->publish(event, args);
    };
}

namespace {

// Compares without stopping at the first difference, so the answer time tells nothing about
// how much of a guessed token was right.
bool same_secret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    // Collects the differing bits of all positions: 'a' against 'c' is 0x61 ^ 0x63 = 0x02, and
    // once set, a bit stays set through the later ORs. Zero at the end means equal.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return diff == 0;
}

constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

// Connections served at once (each browser tab holds one for its event stream), and the longest
// wait for the next bytes of a request on 127.0.0.1.
constexpr std::size_t MAX_CONNECTIONS = 256;
constexpr time_t READ_TIMEOUT_S = 3;

void answer_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(common::dump_json(body, false), JSON_TYPE);
}

// The reason a body that is not a call is refused, as a request rather than a line.
std::string call_refusal(const BridgeMessage& message) {
    // A fault without a case of its own gets the text about the missing operation name; for bad
    // arguments the reader's own message is passed on.
    switch (message.fault) {
        case BridgeMessage::Fault::too_deep:
            return "Заявката е вложена твърде дълбоко.";
        case BridgeMessage::Fault::bad_args:
            return message.error;
        default:
            return "Заявката няма име на операция (\"op\").";
    }
}

}  // namespace

int check_request(const RequestAuth& request, int port, std::string_view token) {
    const std::string served = "127.0.0.1:" + std::to_string(port);
    if (request.host != served) return 403;
    if (!request.origin.empty() && request.origin != "http://" + served) return 403;
    // A header token takes precedence: if it is wrong, a correct one in the query does not help.
    const std::string& given =
        request.header_token.empty() ? request.query_token : request.header_token;
    // The empty checks matter because same_secret finds two empty texts equal; a server without a
    // token thus refuses everyone.
    if (given.empty() || token.empty() || !same_secret(given, token)) return 401;
    return 0;
}

std::string random_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes for the access token");
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    // Each byte gives two digits, high half first: 0x3f becomes "3f", so 16 bytes make 32 digits.
    for (const unsigned char b : bytes) {
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}

// The route handlers capture `this`, so an Impl must stay at one address; the owning unique_ptr
// sees to that. `server` is declared last and so is destroyed first, before the members its
// handlers use.
struct LoopbackServer::Impl {
    std::shared_ptr<Api> api;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<ScriptedHost> scripted;
    std::string token;
    // Holds -1 until bind succeeds; the Host check and the page's address both read it.
    int port = -1;
    httplib::Server server;

    // On false the refusal is already written into `res`, and the handler must return without
    // touching it. A missing header or parameter reads as an empty text.
    bool authorize(const httplib::Request& req, httplib::Response& res) const {
        const RequestAuth auth{
            .host = req.get_header_value("Host"),
            .origin = req.get_header_value("Origin"),
            .header_token = req.get_header_value("X-Tavrix-Token"),
            .query_token = req.get_param_value("token"),
        };
        const int status = check_request(auth, port, token);
        if (status == 0) return true;
        answer_json(res, status,
                    Json{{"error", status == 403 ? "Заявката идва от чужд адрес и е отказана."
                                                 : "Липсва или е грешен ключът за достъп."}});
        return false;
    }

    void routes() {
        // 64u << 20 is 67108864 bytes, or 64 MiB; the library refuses a larger body before a
        // handler sees it.
        server.set_payload_max_length(64u << 20);
        // Every connection has a thread of its own (an open event stream keeps one for as long
        // as the page is open); a client that stops sending, or a kept-alive socket that stays
        // quiet, gives its thread back after a few seconds.
        server.new_task_queue = [] { return common::new_connection_pool(MAX_CONNECTIONS); };
        server.set_read_timeout(READ_TIMEOUT_S, 0);
        server.set_keep_alive_timeout(READ_TIMEOUT_S);
        // With TAVRIX_TRACE set, each request's method, path (never its query, which may hold
        // the token) and status go to standard error.
        if (const char* trace = std::getenv("TAVRIX_TRACE"); trace != nullptr && *trace != '\0') {
            server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
                std::fprintf(stderr, "tavrix-serve: %s %s %d\n", req.method.c_str(),
                             req.path.c_str(), res.status);
            });
        }
        // Runs after routing, so refusals and errors carry these headers as well as successful
        // answers.
        server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("X-Frame-Options", "DENY");
            // The page's address carries the token: never hand it on as a referrer.
            res.set_header("Referrer-Policy", "no-referrer");
        });

        server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorize(req, res)) return;
            res.set_content(std::string(html_page()), "text/html; charset=utf-8");
        });

        // The tab's icon carries no secret: browsers ask for it without the page's token.
        server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) {
            // Built at the first request and then shared; C++ makes this initialization happen
            // once even when several connection threads arrive together.
            static const std::string icon = page_icon_png();
            if (icon.empty()) {
                res.status = 404;
                return;
            }
            res.set_content(icon, "image/png");
        });

        server.Get("/api/ops", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorize(req, res)) return;
            Json ops = Json::array();
            for (const auto name : Api::operation_names())
                ops.push_back(name);
            answer_json(res, 200, Json{{"ops", std::move(ops)}});
        });

        server.Post("/api/call", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorize(req, res)) return;
            BridgeMessage message = read_bridge_message(req.body, MessageForms::calls);
            if (message.kind != BridgeMessage::Kind::call) {
                answer_json(res, 400, Json{{"error", call_refusal(message)}});
                return;
            }
            // The answer is moved into its envelope: a row payload of thousands of rows is a
            // large tree, and an initializer list would copy it.
            Json envelope = Json::object();
            // The call runs on this connection's thread, so calls from different connections can
            // overlap. The status is 200 whatever the operation returns; 400 is for bodies that
            // are not a call.
            envelope["result"] = api->call(message.op, message.args);
            answer_json(res, 200, envelope);
        });

        server.Post("/api/dialog", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorize(req, res)) return;
            // Checked before the body is read as a message, so with real dialogs even a malformed
            // body gets 409.
            if (!scripted) {
                answer_json(res, 409, Json{{"error", "Диалозите тук са истински."}});
                return;
            }
            BridgeMessage message = read_bridge_message(req.body, MessageForms::dialogs);
            if (message.kind != BridgeMessage::Kind::dialog) {
                answer_json(res, 400, Json{{"error", "\"dialog\" трябва да е списък от пътища."}});
                return;
            }
            scripted->queue_dialog(std::move(message.dialog));
            answer_json(res, 200, Json{{"ok", true}});
        });

        server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorize(req, res)) return;
            // Subscribing before the answer starts means that pushes arriving ahead of the
            // greeting wait in the queue.
            auto stream = hub->subscribe();
            // Shared state, because the provider is called again for each chunk and must remember
            // that it has greeted.
            auto greeted = std::make_shared<bool>(false);
            res.set_chunked_content_provider(
                "text/event-stream",
                [stream, greeted](std::size_t, httplib::DataSink& sink) {
                    std::string chunk;
                    if (!*greeted) {
                        *greeted = true;
                        chunk = ": connected\n\n";
                    } else {
                        std::unique_lock lock(stream->mutex);
                        // The condition is tested before sleeping, so a push or close that came
                        // between two chunks is noticed at once and not after 15 seconds.
                        stream->wake.wait_for(lock, std::chrono::seconds(15), [&] {
                            return stream->closed || !stream->queue.empty();
                        });
                        // Closing takes priority over the queue: messages still waiting at that
                        // moment are not sent.
                        if (stream->closed) {
                            sink.done();
                            return true;
                        }
                        // A comment line keeps the connection alive and finds closed readers.
                        if (stream->queue.empty()) chunk = ": ping\n\n";
                        while (!stream->queue.empty()) {
                            chunk += stream->queue.front();
                            stream->queue.pop_front();
                        }
                    }
                    // The stream's lock is released by now, so a slow reader does not hold up
                    // publish. A failed write ends the response, and the callback below then
                    // unsubscribes the stream.
                    return sink.write(chunk.data(), chunk.size());
                },
                [hub = hub, stream](bool) { hub->unsubscribe(stream); });
        });
    }
};

LoopbackServer::LoopbackServer(std::shared_ptr<Api> api, std::shared_ptr<EventHub> hub,
                               std::shared_ptr<ScriptedHost> scripted, std::string token)
    : impl_(std::make_unique<Impl>()) {
    impl_->api = std::move(api);
    impl_->hub = std::move(hub);
    impl_->scripted = std::move(scripted);
    impl_->token = std::move(token);
    impl_->routes();
}

LoopbackServer::~LoopbackServer() {
    // Stopping again after an earlier stop is harmless, but serve must have returned before
    // destruction, since it runs on the Impl freed here.
    stop();
}

int LoopbackServer::bind(int port) {
    // Keeps the port actually obtained, which differs from the argument when that is 0.
    impl_->port = common::bind_server(impl_->server, "127.0.0.1", port);
    return impl_->port;
}

std::string LoopbackServer::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

bool LoopbackServer::serve() {
    // Without a successful bind this answers false at once; otherwise it blocks until the server
    // stops.
    return impl_->port > 0 && impl_->server.listen_after_bind();
}

void LoopbackServer::stop() {
    // Wakes the event streams first; otherwise each could hold its thread until its wait of up to
    // 15 seconds ran out. A stream opened between these two calls starts closed.
    impl_->hub->close_all();
    impl_->server.stop();
}

}  // namespace tavrix::app
