// The application's version, as the build names it: shown by the page, sent in the User-Agent of
// outgoing requests and compared with the latest version the update check finds.
#pragma once

#include <string_view>

namespace tavrix::common {

inline constexpr std::string_view APP_VERSION = TAVRIX_VERSION;

}  // namespace tavrix::common
