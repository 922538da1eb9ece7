/*
 * Sends one JSON request per call to the extraction service over HTTP and folds every outcome into
 * a `ServiceResult`. A call first checks the base address, then the images in the request, and
 * only then touches the network. What comes back passes three gates in order: was there an answer,
 * was its status a success, is its body a JSON object. The first gate that fails sets `error` and
 * ends the call. Calls share only the base address and the optional time-out, which `call` just
 * reads.
 */
#include "run/http_service_private.h"

#include "common/base64.h"
#include "common/http.h"
#include "run/images_private.h"

#include <cstdio>
#include <cstdlib>

namespace tavrix::run {
namespace {

std::string status_message(std::string_view path, int status, const std::string& body) {
    // A server without the line reader answers 404 with its generic detail, which would tell
    // the user nothing; say instead that the server needs updating.
    if (path == "/extract-lines" && status == 404) return std::string(MSG_NO_LINES_ENDPOINT);
    // A body that is not a JSON object, or whose `detail` is absent, null or an empty string,
    // falls through to the generic text, so a 500 with an HTML page gives "Грешка от сървъра
    // (500).".
    if (auto err = common::parse_json(body); err && err->is_object()) {
        auto it = err->find("detail");
        if (it != err->end() && !it->is_null()) {
            if (it->is_string()) {
                if (!it->get<std::string>().empty()) return it->get<std::string>();
            } else {
                // A structured `detail`, such as a list of validation errors, is shown as its JSON
                // text.
                return common::dump_json(*it, false);
            }
        }
    }
    return "Грешка от сървъра (" + std::to_string(status) + ").";
}

std::string failure_message(common::HttpFailure failure) {
    switch (failure) {
        case common::HttpFailure::timeout:
            return std::string(MSG_TIMEOUT);
        case common::HttpFailure::connect:
            return std::string(MSG_NO_CONNECTION);
        case common::HttpFailure::network:
            return std::string(MSG_CONNECTION_LOST);
        default:
            return std::string(MSG_NO_CONNECTION);
    }
}

// Only a base64 string whose bytes give a non-zero size passes; `image_size` answers {0, 0} for
// bytes it cannot decode.
bool decodes_as_image(const Json& b64) {
    if (!b64.is_string()) return false;
    const auto bytes = common::base64_decode(b64.get_ref<const std::string&>());
    return bytes && image_size(*bytes) != ImageSize{};
}

// False when the request carries an image (or a page) that does not decode as one.
bool images_decode(const Json& request) {
    // Requests without image fields pass, since there is nothing to check. A field that is present
    // must hold valid data: a null `image_b64` is refused, and one bad page refuses the whole
    // request.
    if (!request.is_object()) return true;
    if (auto it = request.find("image_b64"); it != request.end() && !decodes_as_image(*it)) {
        return false;
    }
    if (auto it = request.find("images_b64"); it != request.end()) {
        if (!it->is_array()) return false;
        for (const auto& page : *it)
            if (!decodes_as_image(page)) return false;
    }
    return true;
}

}  // namespace

double service_timeout(std::string_view path) {
    if (path == "/extract") return 120;
    if (path == "/extract-lines") return 180;
    if (path == "/lines-suggest") return 90;
    if (path == "/chat") return 45;
    if (path == "/version") return 6;
    return 60;
}

HttpExtractionService::HttpExtractionService(std::string base_url, std::optional<double> timeout_s)
    : base_(common::strip_trailing_slashes(std::move(base_url))), timeout_s_(timeout_s) {}

HttpExtractionService HttpExtractionService::from_env() {
    // `getenv` gives null for an unset variable, which must not reach the `std::string`
    // constructor.
    const char* url = std::getenv(std::string(SERVER_URL_ENV).c_str());
    return HttpExtractionService(url ? url : "");
}

ServiceResult HttpExtractionService::call(std::string_view path, const Json& request) {
    ServiceResult result;
    if (base_.empty()) {
        result.error = MSG_NOT_CONFIGURED;
        return result;
    }
    try {
        // This must stay ahead of the network call, because it keeps the bytes of other files from
        // being sent.
        if (!images_decode(request)) {
            result.error = MSG_NOT_AN_IMAGE;
            return result;
        }
        common::HttpRequest req;
        req.url = base_ + std::string(path);
        // A time-out given at construction wins for every path: with 2, "/extract-lines" gets 2
        // seconds instead of 180.
        req.timeout_s = timeout_s_.value_or(service_timeout(path));
        if (path == "/version") {
            req.method = "GET";
        } else {
            req.method = "POST";
            req.headers.push_back("Content-Type: application/json");
            req.body = common::dump_json(request, false);
        }
        const common::HttpResponse resp = common::http_request(req);
        if (!resp.answered()) {
            std::fprintf(stderr, "extraction service %.*s: %s\n", int(path.size()), path.data(),
                         resp.error.c_str());
            result.error = failure_message(resp.failure);
            return result;
        }
        if (!resp.ok()) {
            // The status and the wait are passed on because `BusyBackoff` decides from them
            // whether to ask again after a 429 or 503, and when.
            result.status = resp.status;
            result.retry_after_s = resp.retry_after_s;
            result.error = status_message(path, resp.status, resp.body);
            return result;
        }
        auto answer = common::parse_json(resp.body);
        if (!answer || !answer->is_object()) {
            result.error = MSG_BAD_ANSWER;
            return result;
        }
        result.answer = std::move(*answer);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "extraction service %.*s: %s\n", int(path.size()), path.data(),
                     e.what());
        // Keeps a failed result from carrying an answer as well as an error.
        result.answer.reset();
        result.error = MSG_NO_CONNECTION;
    }
    return result;
}

std::unique_ptr<ExtractionService> make_remote_service(std::string base_url,
                                                       std::optional<double> timeout_s) {
    return std::make_unique<HttpExtractionService>(std::move(base_url), timeout_s);
}

std::optional<std::string> remote_base_url(const ExtractionService& service) {
    // The cast looks at the outermost object only, so a remote service wrapped in `BusyBackoff`
    // gives nullopt.
    const auto* remote = dynamic_cast<const HttpExtractionService*>(&service);
    if (remote == nullptr) return std::nullopt;
    return remote->base_url();
}

}  // namespace tavrix::run
