// A small blocking HTTP(S) client over libcurl, the one place that talks to the network.
//
// Every call is independent and thread-safe. Failures are values: a request that got no answer
// (refused, reset, timed out, bad address) has `status` 0 and a `failure` kind; an answer with
// any status comes back whole. Error texts are English diagnostics and never contain the URL's
// query or any header value, so a key sent in a header never reaches a log.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::common {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    double timeout_s = 30.0;           // whole request
    double connect_timeout_s = 10.0;
};

enum class HttpFailure { none, timeout, connect, network, other };

struct HttpResponse {
    int status = 0;  // 0: no answer
    std::string body;
    std::string content_type;
    HttpFailure failure = HttpFailure::none;
    std::string error;  // diagnostic when status is 0
    // Seconds the server asked the client to wait (Retry-After, in seconds or as a date); none
    // when it did not say.
    std::optional<double> retry_after_s;

    bool answered() const { return status != 0; }
    bool ok() const { return status >= 200 && status < 300; }
};

HttpResponse http_request(const HttpRequest& request);

// Streams the body into `sink` as it arrives (downloads); `sink` returns false to abort.
HttpResponse http_download(const HttpRequest& request,
                           const std::function<bool(const char*, size_t)>& sink);

// The same, with the length the answer announced (Content-Length) handed to the sink with every
// piece: -1 when the answer has none.
HttpResponse http_download_sized(
    const HttpRequest& request,
    const std::function<bool(const char*, size_t, long long length)>& sink);

// Base address with every trailing slash removed.
std::string strip_trailing_slashes(std::string url);

}  // namespace tavrix::common
