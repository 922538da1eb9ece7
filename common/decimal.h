// Reading decimal numbers from text, the same way under every system language.
//
// The C library's number parsing follows the process locale: under a Bulgarian locale it takes a
// comma as the decimal mark and stops at the point, so "1234.56" reads as 1234. Every number the
// system reads from text goes through here instead; it is built on std::from_chars and ignores
// the locale entirely.
#pragma once

#include <optional>
#include <string_view>

namespace tavrix::common {

// The value of `text` when the whole text is one finite decimal number: an optional sign, digits
// with an optional point and fraction (".5" and "5." are accepted), and an optional exponent
// ("1e3"). Anything else gives std::nullopt: blanks, a comma, hexadecimal ("0x1p-1"), "nan",
// "inf", a number followed by other text, or a value too large for a double.
std::optional<double> read_decimal(std::string_view text);

}  // namespace tavrix::common
