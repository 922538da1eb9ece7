// Amounts: double-precision numbers rounded to a fixed number of decimals.
//
// Rounding works on the exact binary value of the double, to the nearest, ties to even. So 2.675
// (stored as 2.67499999...) gives 2.67 and 0.125 (exact) gives 0.12. Rounding the decimal text
// half-up would give different cents, so every amount the system produces goes through here.
#pragma once

#include <optional>
#include <string>

namespace tavrix::common {

// `value` rounded to `decimals` places (0..15). Non-finite values come back unchanged.
double round_to(double value, int decimals);

inline double round2(double value) {
    return round_to(value, 2);
}

inline std::optional<double> round2(std::optional<double> value) {
    if (!value) return std::nullopt;
    return round2(*value);
}

// Fixed-point text with exactly `decimals` places after the point ("12.50"), correctly rounded.
std::string fixed(double value, int decimals);

}  // namespace tavrix::common
