// Standard Base64 (RFC 4648, alphabet A-Z a-z 0-9 + /, padded with "="), the form in which page
// images travel to and from the extraction service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::common {

// Encodes any bytes; the result is padded to a multiple of four characters.
std::string base64_encode(std::string_view bytes);

// Decodes standard Base64. Padding may be left out; line breaks and other ASCII white space are
// skipped. Any other character outside the alphabet, padding in the middle, or a length that no
// encoder produces gives std::nullopt.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tavrix::common
