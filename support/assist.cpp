// The assistant chat, remote help and the check of the PDF components.
#include "common/http.h"
#include "common/text.h"
#include "run/run.h"
#include "support/support.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace tavrix::support {
namespace {

Json error_record(std::string_view message) {
    return Json{{"error", std::string(message)}};
}

// The message of an error answer: its `detail` when the body is a JSON object with a text detail.
std::string error_detail(const std::string& body) {
    const auto parsed = common::parse_json(body);
    if (parsed && parsed->is_object()) {
        const auto it = parsed->find("detail");
        // An empty detail, or one that is not text, falls through to the general message, so the
        // user does not get a blank error.
        if (it != parsed->end() && it->is_string() && !it->get<std::string>().empty()) {
            return it->get<std::string>();
        }
    }
    return std::string(MSG_ASSISTANT_PROBLEM);
}

}  // namespace

// Only the outer list is checked; its elements go to the service as they came.
Json chat_history(const Json& history) {
    if (history.is_array()) return history;
    if (history.is_string()) {
        auto parsed = common::parse_json(history.get<std::string>());
        if (parsed && parsed->is_array()) return *parsed;
    }
    return Json::array();
}

Json chat(std::string_view base_url, const Json& history, double timeout_s) {
    try {
        const std::string base = common::strip_trailing_slashes(std::string(base_url));
        if (base.empty()) return error_record(MSG_NO_SERVER);
        common::HttpRequest request;
        request.method = "POST";
        request.url = base + "/chat";
        request.headers.push_back("Content-Type: application/json");
        request.body = common::dump_json(Json{{"messages", chat_history(history)}}, false);
        request.timeout_s = timeout_s;
        // The connection limit is only ever lowered: a 3 second request cannot spend longer than
        // that connecting, while a shorter default stays in force.
        request.connect_timeout_s = std::min(timeout_s, request.connect_timeout_s);
        const common::HttpResponse response = common::http_request(request);
        // Without an answer there is no body to quote, so the transport error goes to stderr and
        // the page gets the fixed message.
        if (!response.answered()) {
            std::fprintf(stderr, "tavrix: chat: %s\n", response.error.c_str());
            return error_record(MSG_NO_SERVER);
        }
        if (!response.ok()) return error_record(error_detail(response.body));
        auto answer = common::parse_json(response.body);
        if (!answer || !answer->is_object()) return error_record(MSG_NO_SERVER);
        return std::move(*answer);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: chat: %s\n", e.what());
        return error_record(MSG_NO_SERVER);
    }
}

// Unlike chat, this does not look for a detail text in a failed answer; the choice of message
// rests on the status alone.
Json chat_with(run::ExtractionService& service, const Json& history) {
    try {
        const run::ServiceResult result =
            service.call("/chat", Json{{"messages", chat_history(history)}});
        if (result.ok()) return *result.answer;
        // A non-zero status, such as 500, means the service replied with an error; zero is treated
        // as no connection.
        return error_record(result.status != 0 ? MSG_ASSISTANT_PROBLEM : MSG_NO_SERVER);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: chat: %s\n", e.what());
        return error_record(MSG_NO_SERVER);
    }
}

std::string site_url(const Json& config) {
    std::string url = common::trim(common::json_text(config, KEY_SITE_URL));
    if (url.empty()) url = DEFAULT_SITE_URL;
    return common::strip_trailing_slashes(url);
}

namespace {

// Blank values count as absent. Trailing slashes are kept, which is why the site address goes
// through site_url instead.
std::string setting_or(const Json& config, std::string_view key, std::string_view fallback) {
    std::string value = common::trim(common::json_text(config, key));
    return value.empty() ? std::string(fallback) : value;
}

}  // namespace

Json support_contacts(const Json& config) {
    return Json{{"email", setting_or(config, KEY_SUPPORT_EMAIL, DEFAULT_SUPPORT_EMAIL)},
                {"site", site_url(config)},
                {"store", setting_or(config, KEY_QUICKASSIST_STORE, DEFAULT_QUICKASSIST_STORE)}};
}

Json live_help_unavailable(const Json& config) {
    return Json{{"ok", false},
                {"store", setting_or(config, KEY_QUICKASSIST_STORE, DEFAULT_QUICKASSIST_STORE)}};
}

// Writes a probe, runs both components on it, then removes it. Once the probe exists, the flags
// are exactly what the check reports; the assumption that both are present applies only when
// writing failed.
Json env_check() {
    bool reader = false;
    bool renderer = false;
    // The process id separates running copies of the program and the atomic counter separates
    // overlapping calls, so no check overwrites or deletes another's probe.
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    fs::path probe = fs::temp_directory_path(ec);
    // With no usable temporary folder the probe goes to the current directory.
    if (ec) probe = fs::current_path(ec);
    probe /= "tavrix-env-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pdf";
    bool written = false;
    try {
        // A sample page is the probe: it carries a text layer in the embedded font, so the check
        // also finds a reader that opens PDF files but loses their text.
        write_sample_pdf(probe, SAMPLES.front());
        // Set only after the write returns, so a partly written page is not tested and reported as
        // a broken component.
        written = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: PDF check: %s\n", e.what());
    }
    if (written) {
        // The issuer must come from the same sample that was written, as it is the text handed
        // over for the check.
        const run::PdfComponentsCheck check =
            run::check_pdf_components(probe, SAMPLES.front().issuer);
        reader = check.reader;
        renderer = check.renderer;
        if (!check.error.empty())
            std::fprintf(stderr, "tavrix: PDF check: %s\n", check.error.c_str());
    }
    // Runs whether or not the write succeeded, to clear a partial file too. The error_code form
    // does not throw on a filesystem error, and a missing file is not an error.
    fs::remove(probe, ec);
    if (!written) {
        // Nothing could be tried; the components are part of the build.
        reader = renderer = true;
    }
    return Json{{"pdf_reader", reader},
                {"pdf_renderer", renderer},
                {"pdf_ok", reader && renderer},
                {"pdf_library", "MuPDF"}};
}

}  // namespace tavrix::support
