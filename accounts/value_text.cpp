/*
 * Turns JSON values and plain doubles into text. Lookup by key ends in the same conversion, so a
 * non-object, a missing key and a null value all come out as an empty string.
 */
#include "accounts/accounts_private.h"

#include <cmath>

namespace tavrix::accounts {

std::string _json_value_text(const common::Json& value) {
    switch (value.type()) {
        case common::Json::value_t::null:
            return {};
        case common::Json::value_t::string:
            return value.get<std::string>();
        case common::Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case common::Json::value_t::number_integer:
            return std::to_string(value.get<long long>());
        case common::Json::value_t::number_unsigned:
            return std::to_string(value.get<unsigned long long>());
        case common::Json::value_t::number_float:
            return common::format_double(value.get<double>());
        default:
            // Arrays and objects have no scalar text, so their serialized JSON stands in.
            return common::dump_json(value, false);
    }
}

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
    return it == obj.end() ? std::string() : _json_value_text(*it);
}

}  // namespace tavrix::accounts
