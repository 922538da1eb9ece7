#include "common/amount.h"

#include <charconv>
#include <cmath>

namespace tavrix::common {

// std::to_chars with a precision rounds the exact binary value correctly (ties to even), and
// parsing its text back gives the nearest double: the same two steps as a correctly rounded
// decimal round.
std::string fixed(double value, int decimals) {
    if (!std::isfinite(value)) return "nan";
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string out(buf, res.ptr);
    if (out.size() > 1 && out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) {
        out.erase(0, 1);  // "-0.00" reads as 0.00
    }
    return out;
}

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    if (decimals < 0) decimals = 0;
    if (decimals > 15) decimals = 15;
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    double out = 0.0;
    std::from_chars(buf, res.ptr, out);
    return out;
}

}  // namespace tavrix::common
