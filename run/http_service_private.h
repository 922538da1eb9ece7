// The remote extraction service over HTTPS, private to run/ (other folders make it with
// `make_remote_service`): the client side of the wire protocol.
//
// Each path is one JSON request and one JSON object in answer: POST with a UTF-8 JSON body for
// "/extract", "/extract-lines", "/lines-suggest" and "/chat", GET for "/version". Each path has
// its own time-out, sized for what the service does there. Every failure becomes a Bulgarian
// message in `ServiceResult::error`: the service's own `detail` for an error status, otherwise a
// short text saying what went wrong with the connection or the answer. Images are sent only when
// they decode as images: bytes of any other kind (a link named scan.jpg that leads to a private
// file) never leave the machine.
#pragma once

#include "run/run.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::run {

inline constexpr std::string_view MSG_NOT_CONFIGURED = "Сървърът не е настроен.";
inline constexpr std::string_view MSG_NO_LINES_ENDPOINT =
    "Сървърът още няма тази функция. Табло → „Качи сървъра“, после пробвай пак.";
inline constexpr std::string_view MSG_TIMEOUT = "сървърът не отговори навреме";
inline constexpr std::string_view MSG_NO_CONNECTION = "няма връзка със сървъра";
inline constexpr std::string_view MSG_CONNECTION_LOST = "връзката със сървъра прекъсна";
inline constexpr std::string_view MSG_BAD_ANSWER = "сървърът върна невалиден отговор";
inline constexpr std::string_view MSG_NOT_AN_IMAGE =
    "файлът не се разчита като изображение и не е изпратен към сървъра";

// Seconds allowed for a whole call to `path` (120 for "/extract", 180 for "/extract-lines",
// 90 for "/lines-suggest", 45 for "/chat", 6 for "/version", 60 for any other path).
double service_timeout(std::string_view path);

class HttpExtractionService : public ExtractionService {
  public:
    // `base_url` has its trailing slashes removed. `timeout_s`, when given, replaces the time-out
    // of every path (tests use it to try slow answers quickly).
    explicit HttpExtractionService(std::string base_url,
                                   std::optional<double> timeout_s = std::nullopt);

    // Base address from VTL_SERVER_URL; unset gives an empty base, with which every call fails
    // with "Сървърът не е настроен.".
    static HttpExtractionService from_env();

    const std::string& base_url() const { return base_; }

    // Never throws. Thread-safe: every call is independent.
    ServiceResult call(std::string_view path, const Json& request) override;

  private:
    std::string base_;
    std::optional<double> timeout_s_;
};

}  // namespace tavrix::run
