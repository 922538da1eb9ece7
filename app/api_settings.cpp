// The settings operations of the bridge: the settings record the page starts from, its one-time
// flags, and the export settings it stores.
#include "app/api.h"
#include "app/api_private.h"
#include "common/text.h"
#include "common/version.h"
#include "counterparties/counterparties.h"
#include "exports/exports.h"
#include "stores/stores.h"
#include "support/support.h"

namespace tavrix::app {

// Gives the page its settings and stores the ones it sends back. get_config loads the
// configuration once and derives the entries that depend on it from that one copy, so they agree
// with each other. The setters with a payload first turn it into a record, then change the
// configuration inside stores::update_config, and answer with the resulting values under the same
// key get_config uses. An unreadable payload is refused before anything is written, and a failed
// save answers with an error instead of values.
Json Api::get_config() {
    const Json config = stores::load_config();
    // A missing key or a value of another type becomes an empty array, so the page receives a list
    // in either case.
    const auto list_or_empty = [&](const char* key) {
        const auto it = config.find(key);
        return it != config.end() && it->is_array() ? *it : Json::array();
    };
    Json answer = Json::object();
    answer["my_company"] = common::json_text(config, "my_company");
    answer["welcome_off"] = common::json_bool(config, "welcome_off");
    answer["edithint_off"] = common::json_bool(config, "edithint_off");
    answer["wizard_done"] = common::json_bool(config, "wizard_done");
    answer["companies"] = list_or_empty("companies");
    answer["company_book"] = counterparties::_company_book(config);
    answer["mi_accounts"] = accounts::accounts_json(accounts::mi_accounts_from_config(config));
    answer["algos"] = exports::algos_json(exports::algos_from_config(config));
    answer["custom_export"] = exports::custom_export_from_config(config);
    answer["nra"] = Json{{"filer", common::json_text(config, exports::NRA_FILER_KEY)}};
    answer["support"] = support::support_contacts(config);
    answer["acc_memory"] = accounts::acc_memory_list(&config);
    answer["version"] = std::string(common::APP_VERSION);
    return answer;
}

Json Api::set_welcome_off(const Json& value) {
    return stores::set_welcome_off(value);
}
Json Api::set_edithint_off(const Json& value) {
    return stores::set_edithint_off(value);
}
Json Api::set_wizard_done(const Json& value) {
    return stores::set_wizard_done(value);
}

// Replaces the whole group of settings instead of patching it: a known key that the payload leaves
// out is treated as blank and erased from the configuration.
Json Api::set_algos(const Json& payload) {
    const auto record = payload_object(payload);
    if (!record) return Json{{"ok", false}, {"error", "Настройките не се разчетоха."}};
    // Supplies the list of accepted keys, so unknown fields in the payload are ignored. It needs a
    // name of its own because items() refers to the object without owning it; called on a
    // temporary, it would leave the loop reading a destroyed object.
    const Json defaults = exports::algos_json(exports::ALGOS_DEFAULTS);
    const bool saved = stores::update_config([&](Json& config) {
        for (const auto& entry : defaults.items()) {
            const std::string& key = entry.key();
            const auto it = record->find(key);
            const std::string value =
                it == record->end() ? ""
                                    : stores::setting_text(common::trim(common::json_value_text(
                                          *it, common::TruthSpelling::settings)));
            // A blank value removes the key instead of storing empty text. A key "k" in the
            // payload lives in the configuration as "algos_k", which keeps the group apart from
            // other settings.
            if (value.empty()) {
                config.erase("algos_" + key);
            } else {
                config["algos_" + key] = value;
            }
        }
    });
    if (!saved) return Json{{"ok", false}, {"error", std::string(stores::MSG_NOT_SAVED)}};
    // Loads the configuration again and converts it as get_config does, so the page sees how the
    // saved settings now read, including keys that were just erased.
    return Json{{"ok", true},
                {"algos", exports::algos_json(exports::algos_from_config(stores::load_config()))}};
}

// A missing or blank "filer" clears the setting: the payload {} erases the key and answers {"nra":
// {"filer": ""}}. The text is prepared before the update, so what is stored and what is answered
// are the same.
Json Api::set_nra(const Json& payload) {
    const auto record = payload_object(payload);
    if (!record) return Json{{"ok", false}, {"error", "Настройките не се разчетоха."}};
    const auto it = record->find("filer");
    const std::string filer = it == record->end()
                                  ? ""
                                  : stores::setting_text(common::trim(common::json_value_text(
                                        *it, common::TruthSpelling::settings)));
    const std::string key(exports::NRA_FILER_KEY);
    const bool saved = stores::update_config([&](Json& config) {
        if (filer.empty()) {
            config.erase(key);
        } else {
            config[key] = filer;
        }
    });
    if (!saved) return Json{{"ok", false}, {"error", std::string(stores::MSG_NOT_SAVED)}};
    return Json{{"ok", true}, {"nra", {{"filer", filer}}}};
}

Json Api::set_custom_export(const Json& payload) {
    const auto record = payload_object(payload);
    if (!record) return Json{{"ok", false}, {"error", "Описанието не се разчете."}};
    // The layout built from the payload, not the payload itself, is both stored and answered. It
    // replaces the previous custom_export as a whole, with no merging of old fields.
    Json layout = exports::custom_layout_from_payload(*record);
    if (!stores::update_config([&](Json& config) { config["custom_export"] = layout; })) {
        return Json{{"ok", false}, {"error", std::string(stores::MSG_NOT_SAVED)}};
    }
    return Json{{"ok", true}, {"custom_export", layout}};
}

}  // namespace tavrix::app
