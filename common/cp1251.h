// Windows-1251, the code page of Cyrillic Windows programs: accounting programs read and write
// their files in it, and older exports of charts of accounts arrive in it.
//
// The table is our own (128 entries for the bytes 0x80 to 0xFF; the lower half is ASCII) because
// general converters differ on the one unassigned byte 0x98 and on invisible characters: here
// 0x98 never decodes, and every character without a byte becomes "?" when encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::common {

// The UTF-8 text of Windows-1251 bytes; std::nullopt when a byte has no character (0x98).
std::optional<std::string> cp1251_decode(std::string_view bytes);

// The Windows-1251 bytes of UTF-8 text: one byte per character, "?" for every character the code
// page lacks (invalid UTF-8 counts as such a character). Never fails.
std::string cp1251_encode(std::string_view utf8);

// The byte of one character, or std::nullopt when the code page lacks it.
std::optional<unsigned char> cp1251_byte(char32_t cp);

}  // namespace tavrix::common
