/*
 * Leaves the Algos and column-layout settings to the exports module and keeps no defaults here;
 * only the text form of a stored value is worked out in place.
 */
#include "app/config_view.h"

#include "common/text.h"
#include "exports/exports.h"

#include <string_view>

namespace tavrix::app {

std::string _as_text(const Json& value) {
    // Text returns before the dump at the end, which would put quotes around it.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
    if (value.is_number_float()) return common::format_double(value.get<double>());
    return common::dump_json(value, false);
}

Json algos_defaults() {
    return exports::algos_json(exports::ALGOS_DEFAULTS);
}

Json algos_from_config(const Json& config) {
    // Goes through the exports' settings type and back, so the answer has the same shape as
    // algos_defaults().
    return exports::algos_json(exports::algos_from_config(config));
}

Json custom_default() {
    return exports::custom_default();
}

Json custom_export_from_config(const Json& config) {
    return exports::custom_export_from_config(config);
}

}  // namespace tavrix::app
