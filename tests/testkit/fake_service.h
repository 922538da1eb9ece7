// A fake extraction service for tests: a real HTTP server on 127.0.0.1 (port chosen by the
// system) that records every request and answers what the test scripted.
//
// Answers come, in this order of preference, from the handler set with `set_handler`, from the
// queue filled by `push` (one answer per request, first in first out), or from the default answer
// (`{"fields": {}}` until `set_default` changes it). Every request is recorded before it is
// answered, with what the reader tests look at: the kind of body, the media type, the sizes of
// the images it carried and the length of its text.
#pragma once

#include "common/json.h"
#include "run/images_private.h"
#include "run/run.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tavrix::testing {

using common::Json;

struct FakeReply {
    int status = 200;
    std::string body = R"({"fields": {}})";
    std::string content_type = "application/json";
    double delay_s = 0;  // waited before answering (cut short when the server stops)
    std::vector<std::pair<std::string, std::string>> headers;  // sent with the answer

    // 200 with {"fields": fields}.
    static FakeReply fields(const Json& fields);
    // Any JSON answer with any status.
    static FakeReply json(const Json& answer, int status = 200);
    // An error status, with {"detail": detail} as the body when a detail is given, else a
    // body without one.
    static FakeReply error(int status, std::optional<std::string> detail = std::nullopt);
    // 200 with a body that is not JSON.
    static FakeReply garbage();
    // The same answer, given after `seconds`.
    FakeReply after(double seconds) const;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string content_type;
    Json body;  // null when the body was not JSON
    // "text", "image_b64" or "images_b64" by the key the body carries; "none" for an empty body;
    // "other" for anything else.
    std::string body_kind;
    std::string media_type;
    size_t text_length = 0;                   // code points of "text"
    std::vector<std::string> images;          // decoded image bytes
    std::vector<run::ImageSize> image_sizes;  // {0, 0} for an image that does not decode
};

class FakeService {
  public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "http://127.0.0.1:<port>"
    const std::string& url() const { return url_; }

    void set_default(FakeReply reply);
    void push(FakeReply reply);
    void set_handler(std::function<FakeReply(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    size_t request_count() const;
    void clear_requests();

  private:
    FakeReply answer_for(const RecordedRequest& request);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string url_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::deque<FakeReply> queue_;
    FakeReply default_;
    std::function<FakeReply(const RecordedRequest&)> handler_;
};

// A server on 127.0.0.1 that accepts each connection, waits for the request to arrive and
// resets the connection without answering.
class ResettingServer {
  public:
    ResettingServer();
    ~ResettingServer();
    ResettingServer(const ResettingServer&) = delete;
    ResettingServer& operator=(const ResettingServer&) = delete;
    const std::string& url() const { return url_; }

  private:
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::string url_;
};

// An address on 127.0.0.1 where nothing listens (a port the system just gave out and took back).
std::string refused_url();

}  // namespace tavrix::testing
