// The six default accounts: built-in values, the older combined settings ("602%-401") that early
// settings files carry, and the per-account settings that the accounts dialog writes.

#include "accounts/accounts.h"
#include "accounts/accounts_private.h"
#include "common/text.h"
#include "stores/stores.h"

namespace tavrix::accounts {

// Shares the lookup of the const overload. The cast only takes away the const that as_const added,
// since the object itself is not const here.
std::string* DefaultAccounts::member(std::string_view key) {
    return const_cast<std::string*>(std::as_const(*this).member(key));
}

// Null for an unknown key. The loops over ACCOUNT_KEYS dereference the result unchecked, so a key
// added there needs a line here too.
const std::string* DefaultAccounts::member(std::string_view key) const {
    if (key == "expense") return &expense;
    if (key == "supplier") return &supplier;
    if (key == "customer") return &customer;
    if (key == "income") return &income;
    if (key == "vat_purchase") return &vat_purchase;
    if (key == "vat_sale") return &vat_sale;
    return nullptr;
}

// "602%-401" loses its percent sign and splits at the first dash into debit 602 and credit 401.
// Both sides must be present: "602-" gives both fallbacks, not 602 with the fallback credit.
std::pair<std::string, std::string> _mi_accounts(std::string_view expression,
                                                 std::string_view fallback_debit,
                                                 std::string_view fallback_credit) {
    std::string text;
    for (const char c : expression)
        if (c != '%') text += c;
    text = common::trim(text);
    const auto dash = text.find('-');
    if (dash != std::string::npos) {
        std::string debit = common::trim(std::string_view(text).substr(0, dash));
        std::string credit = common::trim(std::string_view(text).substr(dash + 1));
        if (!debit.empty() && !credit.empty()) return {debit, credit};
    }
    return {std::string(fallback_debit), std::string(fallback_credit)};
}

// Three layers, each overriding the one before: built-in values, combined settings, per-account
// settings. With "mi_purchase" as "602%-401" and "mi_acc_expense" as "601", the expense account is
// 601 and the supplier 401.
DefaultAccounts mi_accounts_from_config(const Json& config) {
    DefaultAccounts acc = MI_DEFAULT_ACCOUNTS;
    if (const std::string p = common::trim(_value_text(config, "mi_purchase")); !p.empty())
        std::tie(acc.expense, acc.supplier) = _mi_accounts(p, acc.expense, acc.supplier);
    // A sale debits the customer and credits the income account, so the pair is read in that
    // order. The two VAT accounts have no combined setting.
    if (const std::string s = common::trim(_value_text(config, "mi_sale")); !s.empty())
        std::tie(acc.customer, acc.income) = _mi_accounts(s, acc.customer, acc.income);
    for (const auto key : ACCOUNT_KEYS) {
        const std::string v = common::trim(_value_text(config, "mi_acc_" + std::string(key)));
        if (!v.empty()) *acc.member(key) = v;
    }
    return acc;
}

Json accounts_json(const DefaultAccounts& accounts) {
    Json out = Json::object();
    for (const auto key : ACCOUNT_KEYS)
        out[std::string(key)] = *accounts.member(key);
    return out;
}

// Accepts the record as an object or as a string of JSON text; anything else is refused before the
// settings are touched.
Json set_mi_accounts(const Json& payload) {
    const Json error = {{"ok", false}, {"error", "Сметките не се разчетоха."}};
    Json record = payload;
    if (payload.is_string()) {
        auto parsed = common::parse_json(payload.get<std::string>());
        if (!parsed) return error;
        record = std::move(*parsed);
    }
    if (!record.is_object()) return error;
    const bool saved = stores::update_config([&](Json& config) {
        if (!config.is_object()) config = Json::object();
        for (const auto key : ACCOUNT_KEYS) {
            const std::string name = "mi_acc_" + std::string(key);
            const std::string v = stores::setting_text(common::trim(_value_text(record, key)));
            // An emptied field falls back to the default: an empty account would make an
            // accounting program reject the whole export file.
            if (v.empty()) {
                config.erase(name);
            } else {
                config[name] = v;
            }
        }
    });
    if (!saved) return Json{{"ok", false}, {"error", std::string(stores::MSG_NOT_SAVED)}};
    // The accounts are read again from the saved settings, so a field that was emptied comes back
    // as the value now in force.
    return Json{{"ok", true},
                {"accounts", accounts_json(mi_accounts_from_config(stores::load_config()))}};
}

}  // namespace tavrix::accounts
