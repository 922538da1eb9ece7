/*
 * Plays the remote end of HTTP calls on the loopback interface, from scripted answers down to
 * broken connections. FakeService runs an httplib server on its own thread; its one handler
 * describes the request, picks a reply, stores the request, waits out the delay and sends. The
 * test thread and the server's threads share the script and the recorded requests under mutex_.
 * ResettingServer and refused_url use raw sockets for failures below HTTP, where no response
 * exists at all.
 */
#include "testkit/fake_service.h"

#include "common/base64.h"
#include "common/text.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tavrix::testing {
namespace {

// Describes one request without ever rejecting it: a body that does not parse leaves r.body null,
// and valid JSON that is no object, such as [1], is kept but has the kind "other".
RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.content_type = req.get_header_value("Content-Type");
    auto body = common::parse_json(req.body);
    if (body) r.body = *body;
    if (req.body.empty()) {
        r.body_kind = "none";
    } else if (!body || !body->is_object()) {
        r.body_kind = "other";
    } else if (body->contains("text")) {
        // "text" is tested first, so a body with both text and images counts as text and its
        // images are not decoded.
        r.body_kind = "text";
        if ((*body)["text"].is_string()) {
            r.text_length = common::length_cp((*body)["text"].get<std::string>());
        }
    } else if (body->contains("image_b64") || body->contains("images_b64")) {
        const bool one = body->contains("image_b64");
        r.body_kind = one ? "image_b64" : "images_b64";
        // A single image is wrapped in a list so that both forms share the loop below.
        Json list = one ? Json::array({(*body)["image_b64"]}) : (*body)["images_b64"];
        if (list.is_array()) {
            for (const auto& item : list) {
                // An item that is no string or does not decode is stored as empty bytes instead of
                // being skipped, so images and image_sizes keep the same indexes as the list that
                // was sent.
                auto bytes = item.is_string() ? common::base64_decode(item.get<std::string>())
                                              : std::nullopt;
                r.images.push_back(bytes.value_or(""));
                r.image_sizes.push_back(run::image_size(r.images.back()));
            }
        }
    } else {
        r.body_kind = "other";
    }
    if (body && body->is_object()) r.media_type = common::json_text(*body, "media_type");
    return r;
}

}  // namespace

FakeReply FakeReply::fields(const Json& fields) {
    Json answer = Json::object();
    answer["fields"] = fields;
    return json(answer);
}

FakeReply FakeReply::json(const Json& answer, int status) {
    FakeReply r;
    r.status = status;
    r.body = common::dump_json(answer, false);
    return r;
}

FakeReply FakeReply::error(int status, std::optional<std::string> detail) {
    Json body = Json::object();
    if (detail)
        body["detail"] = *detail;
    else
        body["message"] = "failed";
    return json(body, status);
}

// The status stays at the default 200 although the page speaks of 502, so a client that checks
// only the status takes it for a success.
FakeReply FakeReply::garbage() {
    FakeReply r;
    r.body = "<html><body>502 Bad Gateway</body></html>";
    r.content_type = "text/html";
    return r;
}

// Works on a copy, so the original reply keeps its own delay. A second call replaces the delay
// instead of adding to it: after(1).after(2) waits 2 seconds.
FakeReply FakeReply::after(double seconds) const {
    FakeReply r = *this;
    r.delay_s = seconds;
    return r;
}

FakeService::FakeService() : server_(std::make_unique<httplib::Server>()) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec = record(req);
        // The reply is chosen before the request is stored, so a handler that calls requests()
        // does not find the one it is answering. Storing comes before the delay, so a request
        // whose client gives up waiting is still counted.
        FakeReply reply = answer_for(rec);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(rec));
        }
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<long>(reply.delay_s * 1000));
        // Sleeps in steps of 20 ms, so the destructor, which joins the server thread, is not held
        // up for the whole delay.
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            res.set_header(name, value);
        res.set_content(reply.body, reply.content_type.c_str());
    };
    server_->Post(".*", handle);
    server_->Get(".*", handle);
    // Binding happens here and not in the thread, so the port is known for url_ and a failure
    // reaches the caller as an exception.
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("fake service: cannot bind");
    url_ = "http://127.0.0.1:" + std::to_string(port);
    // The socket already listens, so requests made before the loop starts simply wait.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the loop has started would be lost and the join would wait for ever: the
    // server counts as started only once its loop runs.
    while (!server_->is_running())
        std::this_thread::yield();
}

// stopping_ is set first to release handlers that are waiting out a delay. The join must come
// before the members go, because handlers use the mutex and the lists.
FakeService::~FakeService() {
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

FakeReply FakeService::answer_for(const RecordedRequest& request) {
    std::function<FakeReply(const RecordedRequest&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (!handler_ && !queue_.empty()) {
            FakeReply r = queue_.front();
            queue_.pop_front();
            return r;
        }
        if (!handler_) return default_;
        // The handler is copied and called after the lock is released, so it may itself call push,
        // set_default or requests without a deadlock. Several requests can run it at once, so
        // state it captures needs its own protection.
        handler = handler_;
    }
    return handler(request);
}

void FakeService::set_default(FakeReply reply) {
    std::lock_guard lock(mutex_);
    default_ = std::move(reply);
}

void FakeService::push(FakeReply reply) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
}

// While a handler is set the queue is left untouched; setting an empty function brings the queue
// and the default answer back into use.
void FakeService::set_handler(std::function<FakeReply(const RecordedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeService::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Forgets only the recorded requests; the queue, the handler and the default answer stay.
void FakeService::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// ---- ResettingServer --------------------------------------------------------------------------

namespace {

// Returns a listening socket that the caller must close, and writes its port to *port. On failure
// it throws std::runtime_error.
int listen_loopback(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below reads back which.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

ResettingServer::ResettingServer() {
    int port = 0;
    fd_ = listen_loopback(&port);
    url_ = "http://127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] {
        // Connections are served one at a time, so a client that sends nothing can hold up the
        // next for up to 2 seconds. Any accept error ends the loop, which is also how the
        // destructor gets it to stop.
        while (!stopping_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            // Wait for the request so that the client is past connecting, then reset.
            timeval tv{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[4096];
            (void)::recv(c, buf, sizeof buf, 0);
            // Lingering switched on with a time of zero makes close send a reset instead of the
            // normal end of a connection, so the client sees an error and not an empty answer.
            linger lg{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            ::close(c);
        }
    });
}

// Shutting the socket down wakes a blocked accept on Linux. The descriptor is closed only after
// the join, because the thread uses it until then and its number could be given out again.
ResettingServer::~ResettingServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

// The listener is closed before the URL is handed out, so a connection attempt is refused at once
// instead of timing out. Nothing reserves the port afterwards, so use the URL soon.
std::string refused_url() {
    int port = 0;
    const int fd = listen_loopback(&port);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace tavrix::testing
