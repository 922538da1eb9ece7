#include "app/config_view.h"

#include "common/text.h"
#include "exports/exports.h"

#include <array>
#include <string_view>

namespace tavrix::app {
namespace {

bool empty_value(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

}  // namespace

std::string _as_text(const Json& value) {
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
    return exports::algos_json(exports::algos_from_config(config));
}

Json custom_default() {
    return Json{{"delim", ";"},   {"encoding", "cp1251"}, {"bom", false},
                {"header", true}, {"ext", "csv"},         {"date_fmt", "YYYY-MM-DD"},
                {"dec", "."},     {"quote", false},       {"cols", Json::array()}};
}

Json custom_export_from_config(const Json& config) {
    Json layout = custom_default();
    Json stored;
    if (config.is_object() && config.contains("custom_export")) {
        stored = config["custom_export"];
        // Older settings files keep the layout as JSON text.
        if (stored.is_string())
            stored = common::parse_json(stored.get<std::string>()).value_or(Json());
    }
    if (stored.is_object()) {
        for (auto& [key, value] : layout.items()) {
            const auto it = stored.find(key);
            if (it != stored.end() && !empty_value(*it)) value = *it;
        }
    }
    Json cols = Json::array();
    if (layout["cols"].is_array()) {
        for (const auto& col : layout["cols"]) {
            if (col.is_object() && col.contains("src") && !_as_text(col["src"]).empty()) {
                cols.push_back(col);
            }
        }
    }
    layout["cols"] = std::move(cols);
    return layout;
}

}  // namespace tavrix::app
