// The loopback transport: the page and the bridge's operations over HTTP on 127.0.0.1 only, for
// browser tests and for users who prefer their browser.
//
// Every start draws a random token; the page's address carries it, and every request must carry
// it too (header X-Tavrix-Token, or ?token= where a browser cannot set headers: the page itself
// and the event stream). Requests whose Host is not the loopback address served, or whose Origin
// (when sent) is not that address, are refused, so neither another site nor a DNS-rebinding page
// can reach the operations. Pushes reach the page over one Server-Sent Events stream.
//
//   GET  /?token=T            the page
//   GET  /api/ops             {"ops": [names]}
//   POST /api/call            {"op": NAME, "args": [...]} -> {"result": VALUE}
//   GET  /api/events?token=T  event stream: "event: setProgress" / "event: open", data = args
//   POST /api/dialog          {"dialog": [PATH, ...]}: queues a dialog answer (scripted host only)
#pragma once

#include "app/api.h"

#include <memory>
#include <string>
#include <string_view>

namespace tavrix::app {

// Fans pushes out to every open event stream.
class EventHub;

// What the request checks look at, so they can be tested without a socket.
struct RequestAuth {
    std::string host;          // the Host header
    std::string origin;        // the Origin header; empty when not sent
    std::string header_token;  // X-Tavrix-Token
    std::string query_token;   // ?token=
};

// 0 when the request may pass; else the HTTP status to refuse it with (403 for a foreign Host or
// Origin, 401 for a missing or wrong token).
int check_request(const RequestAuth& request, int port, std::string_view token);

// 32 hexadecimal digits from the system's random source; throws std::runtime_error when the
// source cannot be read.
std::string random_token();

class LoopbackServer {
  public:
    // `scripted` is the host whose dialog queue /api/dialog fills; null when dialogs are real.
    LoopbackServer(std::shared_ptr<Api> api, std::shared_ptr<EventHub> hub,
                   std::shared_ptr<ScriptedHost> scripted, std::string token);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds 127.0.0.1 on `port` (0: any free port); answers the port, or -1 on failure.
    int bind(int port);
    // "http://127.0.0.1:PORT/?token=T"
    std::string address() const;
    // Serves until stop(); false when the server could not run.
    bool serve();
    // Thread-safe; closes the event streams too.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::shared_ptr<EventHub> make_event_hub();
// The sink that publishes into `hub`.
EventSink hub_sink(const std::shared_ptr<EventHub>& hub);

}  // namespace tavrix::app
