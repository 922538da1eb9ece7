/*
 * Checks the shape of the text by hand and leaves only the conversion to std::from_chars. The
 * check comes first because from_chars alone would take "inf" and "nan", and would stop early at
 * trailing text.
 */
#include "common/decimal.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tavrix::common {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// True when `s` is exactly [digits][.digits][(e|E)[sign]digits] with at least one mantissa digit.
bool plain_form(std::string_view s) {
    size_t i = 0;
    size_t mantissa_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
        ++mantissa_digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++mantissa_digits;
        }
    }
    // Counts both sides of the point together, so ".5" and "5." pass but "." does not.
    if (mantissa_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

std::optional<double> read_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        // from_chars takes no leading "+", so the sign is removed here and put back at the end. A
        // second sign, as in "+-5", then fails plain_form.
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!plain_form(text)) return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

}  // namespace tavrix::common
