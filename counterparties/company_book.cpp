// The company book: client companies the user has worked for, newest first, kept in the settings
// file under `company_book` (objects with `eik` and `name`) beside the older `companies` list of
// typed texts, which the merged view still reads.

#include "common/eik.h"
#include "common/text.h"
#include "counterparties/counterparties.h"
#include "stores/stores.h"

#include <cstdio>
#include <exception>
#include <unordered_set>

namespace tavrix::counterparties {
namespace {

const Json& list_or_empty(const Json& settings, const char* key) {
    static const Json empty = Json::array();
    if (!settings.is_object()) return empty;
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_array()) return empty;
    return *it;
}

std::string member_text(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return common::dump_json(*it, false);
}

// The stored book without the entries of `digits`: only objects whose `eik` has other digits
// stay, in their stored form.
Json without(const Json& book, const std::string& digits) {
    Json kept = Json::array();
    for (const auto& item : book) {
        if (!item.is_object()) continue;
        auto it = item.find("eik");
        const std::string d = it == item.end() ? std::string() : _digits(*it);
        if (d != digits) kept.push_back(item);
    }
    return kept;
}

// Replaces `company_book` through one locked read-modify-write of the settings file.
Json store_book(const std::function<Json(const Json&)>& change) {
    Json stored = Json::array();
    bool saved = false;
    try {
        saved = stores::update_config([&](Json& config) {
            if (!config.is_object()) config = Json::object();
            stored = change(list_or_empty(config, "company_book"));
            config["company_book"] = stored;
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: company book not changed: %s\n", e.what());
    }
    if (!saved) return Json{{"ok", false}, {"error", "Списъкът с фирми не можа да се запише."}};
    return Json{{"ok", true}, {"book", stored}};
}

}  // namespace

Json _company_book(const Json& settings) {
    Json merged = Json::array();
    std::unordered_set<std::string> seen;
    for (const auto& item : list_or_empty(settings, "company_book")) {
        if (!item.is_object()) continue;
        auto it = item.find("eik");
        const std::string d = it == item.end() ? std::string() : _digits(*it);
        if (d.size() < 9 || !seen.insert(d).second) continue;
        merged.push_back(Json{{"eik", d}, {"name", common::trim(member_text(item, "name"))}});
    }
    for (const auto& item : list_or_empty(settings, "companies")) {
        const std::string d = item.is_string() ? _digits(item.get<std::string>()) : _digits(item);
        if (d.size() < 9 || !seen.insert(d).second) continue;
        merged.push_back(Json{{"eik", d}, {"name", ""}});
    }
    if (merged.size() > COMPANY_BOOK_LIMIT)
        merged.erase(merged.begin() + COMPANY_BOOK_LIMIT, merged.end());
    return merged;
}

Json remember_company(const Json& eik, const Json& name) {
    const std::string d = _digits(eik);
    if (d.size() < 9 || d.size() > common::MAX_EIK_DIGITS) return Json{{"ok", false}};
    const std::string trimmed =
        name.is_string() ? stores::setting_text(common::trim(name.get<std::string>())) : "";
    return store_book([&](const Json& book) {
        Json out = Json::array();
        out.push_back(Json{{"eik", d}, {"name", trimmed}});
        for (auto& item : without(book, d)) {
            if (out.size() >= COMPANY_BOOK_LIMIT) break;
            out.push_back(item);
        }
        return out;
    });
}

Json forget_company(const Json& eik) {
    const std::string d = _digits(eik);
    return store_book([&](const Json& book) { return without(book, d); });
}

}  // namespace tavrix::counterparties
