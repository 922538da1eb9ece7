#include "accounts/accounts_private.h"

#include <cmath>

namespace tavrix::accounts {

std::string _number_cell_text(double value) {
    // Below 2^53 every whole double is exact, so the digits are the cell's own.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        return std::to_string(static_cast<long long>(value));
    // Fractions, magnitudes from 2^53 up, infinities and NaN end here: 12.0 has already returned
    // as "12", while 12.5 goes through format_double.
    return common::format_double(value);
}

std::string _value_text(const common::Json& obj, std::string_view key) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    return it == obj.end() ? std::string() : common::json_value_text(*it);
}

}  // namespace tavrix::accounts
