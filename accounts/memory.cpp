// The account memory: per client company, counterparty and direction, the own-side account
// (`mi_acc_by_eik`), the counterparty account (`mi_ctr_by_eik`) and the counterparty's name
// (`mi_acc_names`), all in the settings file. Keys written before memories were scoped by client
// ("r:S") are still read, but only while no client company is set.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"
#include "common/text.h"
#include "stores/stores.h"

#include <algorithm>

namespace tavrix::accounts {
namespace {

// Remembers the accounts given to a counterparty and fills them into invoice rows whose account
// cells are blank. The getters and setters only choose a map; memory_get and memory_set do the
// work and build their keys through _acc_key, so a value is found again only under the same
// direction, client and counterparty number. Reads use the config passed in, while writes and
// forgetting edit the settings inside stores::update_config. Both account maps share one names map
// under the same keys. fill_row_accounts asks the memory first and turns to the chart only for a
// missing counterparty account.
constexpr std::string_view ACC_MAP = "mi_acc_by_eik";
constexpr std::string_view CTR_MAP = "mi_ctr_by_eik";
constexpr std::string_view NAMES_MAP = "mi_acc_names";

// Any direction other than DIR_SALE counts as a purchase. The letters are part of the stored keys,
// so changing them would leave saved entries unreachable.
std::string tag_of(std::string_view direction) {
    return direction == invoice::DIR_SALE ? "p" : "r";
}

// Keeps the first nine digits of a 9 to 13 digit number, so "123456789" and "1234567890123" share
// one memory. Anything else, such as "BG123456789" or eight digits, gives empty text, which
// _acc_key treats as no client.
std::string client_part(std::string_view client) {
    const std::string c = common::trim(client);
    const bool digits = !c.empty() && std::all_of(c.begin(), c.end(),
                                                  [](char ch) { return ch >= '0' && ch <= '9'; });
    return digits && c.size() >= 9 && c.size() <= 13 ? c.substr(0, 9) : std::string();
}

// Returns a copy, and an empty object when the section is missing or has another type. Callers can
// look up or erase without checks, but must assign their edits back to the config.
Json object_at(const Json& config, std::string_view key) {
    if (!config.is_object()) return Json::object();
    const auto it = config.find(key);
    return it != config.end() && it->is_object() ? *it : Json::object();
}

std::string memory_get(std::string_view map, const Json& config, std::string_view eik,
                       std::string_view direction, std::string_view client) {
    // Without this check, all counterparties lacking a number would share one key, such as "r:"
    // with no client set.
    if (common::trim(eik).empty()) return {};
    const std::string key = _acc_key(eik, direction, client);
    const std::string older = _acc_key_star(eik, direction);
    // With a client number only the client's own entry counts; older entries apply only while
    // no client is set.
    return _value_text(object_at(config, map), key == older ? older : key);
}

void memory_set(std::string_view map, std::string_view eik, std::string_view direction,
                std::string_view value, std::string_view name, std::string_view client) {
    if (common::trim(eik).empty()) return;
    const std::string key = _acc_key(eik, direction, client);
    const std::string older = _acc_key_star(eik, direction);
    const std::string v = common::trim(value);
    const std::string n = common::trim(name);
    // The maps are read, edited and put back within the callback, so the edit applies to the
    // config handed in here and not to a copy read earlier.
    stores::update_config([&](Json& config) {
        if (!config.is_object()) config = Json::object();
        Json accounts = object_at(config, map);
        Json names = object_at(config, NAMES_MAP);
        if (!v.empty()) {
            accounts[key] = v;
            // A blank name leaves the one already remembered in place.
            if (!n.empty()) names[key] = n;
        } else {
            // An empty cell is never remembered: it would come back empty without a reason.
            for (const auto& k : {key, older}) {
                accounts.erase(k);
                names.erase(k);
            }
        }
        config[std::string(map)] = std::move(accounts);
        config[std::string(NAMES_MAP)] = std::move(names);
    });
}

}  // namespace

// A sale to 987654321 by client 1234567890123 gives "p:123456789:987654321"; with no usable client
// it gives "p:987654321". acc_memory_list and acc_memory_forget take these keys apart at the
// colons, so the order of the parts must stay in step with them.
std::string _acc_key(std::string_view counterparty_eik, std::string_view direction,
                     std::string_view client) {
    const std::string part = client_part(client);
    if (part.empty()) return _acc_key_star(counterparty_eik, direction);
    return tag_of(direction) + ":" + part + ":" + common::trim(counterparty_eik);
}

std::string _acc_key_star(std::string_view counterparty_eik, std::string_view direction) {
    return tag_of(direction) + ":" + common::trim(counterparty_eik);
}

std::string acc_memory_get(const Json& config, std::string_view counterparty_eik,
                           std::string_view direction, std::string_view client) {
    return memory_get(ACC_MAP, config, counterparty_eik, direction, client);
}

std::string counter_memory_get(const Json& config, std::string_view counterparty_eik,
                               std::string_view direction, std::string_view client) {
    return memory_get(CTR_MAP, config, counterparty_eik, direction, client);
}

void acc_memory_set(std::string_view counterparty_eik, std::string_view direction,
                    std::string_view value, std::string_view name, std::string_view client) {
    memory_set(ACC_MAP, counterparty_eik, direction, value, name, client);
}

void counter_memory_set(std::string_view counterparty_eik, std::string_view direction,
                        std::string_view value, std::string_view name, std::string_view client) {
    memory_set(CTR_MAP, counterparty_eik, direction, value, name, client);
}

// A null, empty or non-object config means the stored settings are loaded instead. One record is
// made per key, joining both accounts and the name; a part that is absent becomes empty text.
Json acc_memory_list(const Json* config) {
    const Json loaded =
        (!config || (config->is_object() && config->empty()) || !config->is_object())
            ? stores::load_config()
            : *config;
    const Json accounts = object_at(loaded, ACC_MAP);
    const Json counters = object_at(loaded, CTR_MAP);
    const Json names = object_at(loaded, NAMES_MAP);
    // The set merges keys found in both account maps into one entry. A key present only in the
    // names map is not listed.
    std::set<std::string> keys;
    for (const auto& [k, v] : accounts.items())
        keys.insert(k);
    for (const auto& [k, v] : counters.items())
        keys.insert(k);

    struct Entry {
        std::string sort_name;
        std::string eik;
        Json record;
    };
    std::vector<Entry> entries;
    for (const auto& key : keys) {
        // The last colon precedes the counterparty number in both key forms, and the first one
        // ends the tag: "p:123456789:987654321" gives 987654321 and "p". A key with no colon
        // serves whole as both.
        const auto colon = key.rfind(':');
        const std::string eik = colon == std::string::npos ? key : key.substr(colon + 1);
        const std::string tag = key.substr(0, key.find(':'));
        const std::string name = _value_text(names, key);
        Json rec = {{"key", key},
                    {"eik", eik},
                    {"direction", tag == "p" ? invoice::DIR_SALE : invoice::DIR_PURCHASE},
                    {"account", _value_text(accounts, key)},
                    {"counter", _value_text(counters, key)},
                    {"name", name}};
        // An entry without a name sorts after the named ones.
        entries.push_back({name.empty() ? "я" : common::to_lower(name), eik, std::move(rec)});
    }
    // Entries with equal name and number keep the key order of the set, so a "p:" entry comes
    // before its "r:" counterpart.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.sort_name, a.eik) < std::tie(b.sort_name, b.eik);
    });
    Json list = Json::array();
    for (auto& e : entries)
        list.push_back(std::move(e.record));
    return list;
}

// Takes a key as acc_memory_list reports it and answers with the list as it stands after the
// removal.
Json acc_memory_forget(std::string_view key) {
    std::vector<std::string> keys{std::string(key)};
    std::vector<std::string> parts;
    // Splits at every colon; the last piece runs to the end of the text, so even an empty key
    // yields one part. Three parts mean a client's key: "r:123456789:987654321" also removes
    // "r:987654321", while a two-part key removes only itself.
    for (size_t start = 0;;) {
        const auto colon = key.find(':', start);
        parts.emplace_back(
            key.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // Forgetting a client's entry also forgets the older unscoped twin, so that neither side of
    // the memory stays alive unseen.
    if (parts.size() == 3) keys.push_back(parts[0] + ":" + parts[2]);
    Json after;
    stores::update_config([&](Json& config) {
        if (!config.is_object()) config = Json::object();
        for (const auto map : {ACC_MAP, CTR_MAP, NAMES_MAP}) {
            Json m = object_at(config, map);
            for (const auto& k : keys)
                m.erase(k);
            // Only sections already present are written back, so forgetting does not add empty
            // ones.
            if (config.contains(map)) config[std::string(map)] = std::move(m);
        }
        // The copy outlives the callback, so the list is built from the edited config.
        after = config;
    });
    return acc_memory_list(&after);
}

Json acc_memory() {
    return acc_memory_list(nullptr);
}

Json acc_forget(const Json& key) {
    return acc_memory_forget(common::json_value_text(key));
}

// Fills only blank accounts, so a value already in the row is never replaced. When neither the
// memory nor the chart knows the counterparty account, it ends up empty.
void fill_row_accounts(invoice::InvoiceFields& rec, std::string_view direction, const Json& config,
                       const ChartIndex* chart, const DefaultAccounts& defaults,
                       std::string_view client) {
    const bool sale = direction == invoice::DIR_SALE;
    // The counterparty is the other side of the invoice: the recipient for a sale, the issuer for
    // a purchase.
    const std::string& cp_eik = sale ? rec.recipient_eik : rec.eik;
    if (common::trim(rec.account).empty())
        rec.account = acc_memory_get(config, cp_eik, direction, client);
    if (!common::trim(rec.counter_account).empty()) return;
    std::string counter = counter_memory_get(config, cp_eik, direction, client);
    // The chart is searched by name below the root of the default customer or supplier account,
    // and only when the memory had nothing.
    if (counter.empty() && chart) {
        if (sale) {
            counter = chart_lookup(chart, _acc_root(defaults.customer), rec.recipient);
        } else {
            const std::string root = _acc_root(defaults.supplier);
            const std::string& name =
                common::trim(rec.official_name).empty() ? rec.supplier : rec.official_name;
            counter = chart_lookup(chart, root, name);
            // The official name may differ from the one the chart uses, so the supplier name from
            // the row gets a second try.
            if (counter.empty() && !common::trim(rec.supplier).empty())
                counter = chart_lookup(chart, root, rec.supplier);
        }
    }
    rec.counter_account = counter;
}

}  // namespace tavrix::accounts
