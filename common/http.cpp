/*
 * Runs one blocking libcurl transfer per call and turns its outcome into an HttpResponse. The
 * three request functions differ only in where the body goes: they call perform, which sets up a
 * fresh handle and has on_data receive each arriving piece through a Transfer. When the transfer
 * fails, classify maps the libcurl code to a failure kind; when it succeeds, the status, content
 * type and Retry-After are read from the handle. Calls share nothing but the one-time libcurl
 * initialisation.
 */
#include "common/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace tavrix::common {
namespace {

// Has to run before the first curl_easy_init. call_once makes requests that start together on
// several threads wait for one initialisation.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the body goes: sink wins over sized_sink, and body is used when both are null. The
// pointers are borrowed from perform's arguments and locals, so a Transfer must not outlive that
// call.
struct Transfer {
    std::string* body = nullptr;
    const std::function<bool(const char*, size_t)>* sink = nullptr;
    const std::function<bool(const char*, size_t, long long)>* sized_sink = nullptr;
    CURL* handle = nullptr;
};

// Returning a count other than n makes libcurl stop with a write error, so a sink that answers
// false ends the request as HttpFailure::other. The status is not looked at here: the body of a
// 404 answer reaches the sink too.
size_t on_data(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * nmemb;
    if (t->sink) return (*t->sink)(ptr, n) ? n : 0;
    if (t->sized_sink) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
            length = -1;
        }
        return (*t->sized_sink)(ptr, n, static_cast<long long>(length)) ? n : 0;
    }
    t->body->append(ptr, n);
    return n;
}

// TLS failures count as network, next to broken connections. A malformed URL, too many redirects
// and an abort by the sink fall through to other.
HttpFailure classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFailure::connect;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return HttpFailure::network;
        default:
            return HttpFailure::other;
    }
}

// Retry-After holds either whole seconds or an HTTP date; a date in the past means now.
std::optional<double> retry_after_seconds(const char* value) {
    std::string text(value);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return std::nullopt;
    text.erase(0, start);
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Ten or more digits could overflow a 32-bit long and make stol throw, so they are capped
        // at 1e9 seconds. Nine digits, at most 999999999, still fit.
        if (text.size() > 9) return 1e9;
        return static_cast<double>(std::stol(text));
    }
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const time_t now = std::time(nullptr);
    return when > now ? static_cast<double>(when - now) : 0.0;
}

HttpResponse perform(
    const HttpRequest& req, const std::function<bool(const char*, size_t)>* sink,
    const std::function<bool(const char*, size_t, long long)>* sized_sink = nullptr) {
    global_init();
    HttpResponse resp;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        resp.failure = HttpFailure::other;
        resp.error = "curl_easy_init failed";
        return resp;
    }
    CURL* h = curl.get();
    Transfer transfer{&resp.body, sink, sized_sink, h};
    curl_slist* header_list = nullptr;
    for (const auto& hd : req.headers)
        header_list = curl_slist_append(header_list, hd.c_str());
    // libcurl keeps only a pointer to the list, so this owner has to live until curl_easy_perform
    // has returned.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(header_list, &curl_slist_free_all);

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout_s * 1000));
    // The connect limit is never longer than the whole request's: with 10 s to connect and 5 s in
    // total, 5000 ms is set.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(req.connect_timeout_s, req.timeout_s) * 1000));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Tavrix/" TAVRIX_VERSION);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
    if (req.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl does not copy this data; req.body must stay unchanged until the transfer ends.
        // The explicit size lets the body contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    } else if (req.method != "GET") {
        // Only the verb is replaced here. Setting POSTFIELDS below would on its own turn the
        // request into a POST, and the custom verb overrides that.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        if (!req.body.empty()) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(req.body.size()));
        }
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        resp.status = 0;
        resp.failure = classify(code);
        resp.error = curl_easy_strerror(code);
        // A partly received body is dropped so that it cannot pass for a whole one. Pieces already
        // given to a sink cannot be taken back; its caller has to discard them when status is 0.
        if (!sink && !sized_sink) resp.body.clear();
        return resp;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    resp.status = static_cast<int>(status);
    char* ctype = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ctype) == CURLE_OK && ctype) {
        resp.content_type = ctype;
    }
    curl_header* retry = nullptr;
    // The index -1 asks for the last request of a redirect chain, so a Retry-After sent along with
    // a redirect is not taken for the final answer's.
    if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &retry) == CURLHE_OK && retry &&
        retry->value) {
        resp.retry_after_s = retry_after_seconds(retry->value);
    }
    return resp;
}

}  // namespace

HttpResponse http_request(const HttpRequest& request) {
    return perform(request, nullptr);
}

HttpResponse http_download(const HttpRequest& request,
                           const std::function<bool(const char*, size_t)>& sink) {
    return perform(request, &sink);
}

HttpResponse http_download_sized(
    const HttpRequest& request,
    const std::function<bool(const char*, size_t, long long length)>& sink) {
    return perform(request, nullptr, &sink);
}

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

}  // namespace tavrix::common
