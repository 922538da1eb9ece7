#include "app/config_view.h"

#include "common/text.h"
#include "exports/exports.h"

#include <array>
#include <string_view>

namespace tavrix::app {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ALGOS_DEFAULTS{{
    {"podelenie", ""},
    {"vid_dejnost", "1"},
    {"sdelka_purchase", "2"},
    {"sdelka_sale", "1"},
    {"opis_name", ""},
}};

std::string setting_text(const Json& config, const std::string& key) {
    if (!config.is_object()) return {};
    const auto it = config.find(key);
    if (it == config.end()) return {};
    return common::trim(_as_text(*it));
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
    Json defaults = Json::object();
    for (const auto& [key, value] : ALGOS_DEFAULTS)
        defaults[std::string(key)] = value;
    return defaults;
}

Json algos_from_config(const Json& config) {
    Json algos = algos_defaults();
    for (const auto& [key, value] : ALGOS_DEFAULTS) {
        const std::string name(key);
        if (auto stored = setting_text(config, "algos_" + name); !stored.empty()) {
            algos[name] = stored;
        }
    }
    return algos;
}

Json custom_default() {
    return exports::custom_default();
}

Json custom_export_from_config(const Json& config) {
    return exports::custom_export_from_config(config);
}

}  // namespace tavrix::app
