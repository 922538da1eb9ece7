#include "common/amount.h"
#include "common/files.h"
#include "common/hash.h"
#include "common/text.h"
#include "stores/stores_private.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tavrix::stores {
namespace {

namespace fs = std::filesystem;
using common::round2;

Json load_map(const fs::path& path) {
    auto parsed = common::read_json_file(path);
    if (!parsed || !parsed->is_object()) return Json::object();
    return *parsed;
}

// Copies a store that no longer parses to "<name>.damaged-YYYYMMDD-HHMMSS" so that what it held
// can still be recovered by hand. True when there was nothing to keep or the copy succeeded.
bool keep_damaged(const fs::path& path) {
    auto text = common::read_text_file(path);
    if (!text) return true;  // missing: nothing to keep
    if (auto parsed = common::parse_json(*text); parsed && parsed->is_object()) return true;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path aside = fs::path(path.string() + ".damaged-" + stamp);
    for (int n = 2; fs::exists(aside); ++n) {
        aside = fs::path(path.string() + ".damaged-" + stamp + "-" + std::to_string(n));
    }
    std::error_code ec;
    fs::copy_file(path, aside, fs::copy_options::none, ec);
    if (ec) {
        std::fprintf(stderr, "tavrix: damaged corrections store could not be kept aside: %s\n",
                     ec.message().c_str());
        return false;
    }
    return true;
}

std::optional<double> as_number(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::string as_text(const Json& v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Applies the stored value of one field by its rule. True when a value was applied (for the
// rules that take any value but null, also when it equals the field's value as read).
bool apply_correction(const invoice::FieldSpec& field, const Json& stored, std::string& value) {
    switch (field.correction) {
        case invoice::Correction::none:
            return false;
        case invoice::Correction::any:
            value = as_text(stored);
            return true;
        case invoice::Correction::unless_empty:
            if (as_text(stored).empty()) return false;
            value = as_text(stored);
            return true;
        case invoice::Correction::written:
            if (stored.is_null()) return false;
            value = stored.is_string() ? stored.get<std::string>() : common::dump_json(stored);
            return true;
        case invoice::Correction::trimmed: {
            // An account set by hand belongs to this document: it comes back whether or not the
            // counterparty has an EIK under which account memory could have kept it. An empty one
            // leaves the filling to the row payload.
            if (stored.is_null()) return false;
            std::string trimmed = common::trim(as_text(stored));
            if (trimmed.empty()) return false;
            value = std::move(trimmed);
            return true;
        }
    }
    return false;
}

// A corrected base: the VAT as stored, or the base times the stored rate (the document's own
// rate when none is stored), gives the VAT and the total. A base, VAT or rate that is not a
// number leaves the amounts as read.
void apply_base(invoice::InvoiceFields& rec, const Json& ov) {
    const auto it = ov.find("base");
    if (it == ov.end() || it->is_null()) return;
    const auto base_raw = as_number(*it);
    if (!base_raw) return;
    const double base = round2(*base_raw);
    std::optional<double> vat;
    const auto vat_it = ov.find("vat");
    const bool vat_given = vat_it != ov.end() && !vat_it->is_null();
    if (vat_given) {
        if (auto v = as_number(*vat_it)) vat = round2(std::fabs(*v));
    } else {
        const auto rate_it = ov.find("rate");
        std::optional<double> rate;
        if (rate_it != ov.end() && !rate_it->is_null()) rate = as_number(*rate_it);
        if (!rate && (rate_it == ov.end() || rate_it->is_null())) {
            rate = invoice::stavka_na_dokumenta(rec);
        }
        if (rate) vat = round2(base * *rate);
    }
    if (vat) {
        rec.vat = *vat;
        rec.amount_total = round2(base + *vat);
    }
}

}  // namespace

fs::path cache_path() {
    return common::home_file(CACHE_FILE);
}
fs::path overrides_path() {
    return common::home_file(OVERRIDES_FILE);
}

std::optional<std::string> _file_hash(const fs::path& path) {
    return common::md5_file(path);
}

Json _load_cache() {
    return load_map(cache_path());
}

void _save_cache(const Json& cache) {
    try {
        common::atomic_write(cache_path(), common::dump_json(cache, /*ensure_ascii=*/true));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: read cache not saved: %s\n", e.what());
    }
}

void update_cache(const std::function<void(Json&)>& change) {
    auto lock = common::lock_file(cache_path());
    Json cache = _load_cache();
    change(cache);
    _save_cache(cache);
}

Json _load_overrides() {
    return load_map(overrides_path());
}

bool _save_overrides(const Json& overrides) {
    const fs::path path = overrides_path();
    if (!keep_damaged(path)) return false;
    try {
        common::atomic_write(path, common::dump_json(overrides, /*ensure_ascii=*/false));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: corrections store not saved: %s\n", e.what());
        return false;
    }
    return true;
}

bool update_overrides(const std::function<void(Json&)>& change, std::string* why) {
    const fs::path path = overrides_path();
    auto lock = common::lock_file(path);
    const auto text = common::read_text_file(path);
    if (!text && common::file_present(path)) {
        // The store is there but its content is unknown (permissions, a disk error): writing
        // now would replace every stored correction with this one.
        std::fprintf(stderr, "tavrix: corrections store not saved: %s exists but cannot be read\n",
                     path.c_str());
        if (why) {
            *why = "Файлът с ръчните корекции " + path.string() +
                   " съществува, но не може да се прочете, затова не го презаписвам. Провери "
                   "правата му и опитай пак.";
        }
        return false;
    }
    Json overrides = Json::object();
    if (text) {
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            overrides = std::move(*parsed);
    }
    change(overrides);
    return _save_overrides(overrides);
}

void _apply_override(invoice::InvoiceFields& rec, const Json& ov) {
    if (!ov.is_object() || ov.empty()) return;
    bool issuer_changed = false;
    for (const invoice::FieldSpec& field : invoice::FIELDS) {
        if (field.correction == invoice::Correction::none) continue;
        const auto it = ov.find(field.correction_key);
        if (it == ov.end()) continue;
        if (apply_correction(field, *it, rec.*field.text)) issuer_changed |= field.names_issuer;
    }
    apply_base(rec, ov);
    // The registered name belonged to the issuer as read.
    if (issuer_changed) rec.official_name.clear();
}

}  // namespace tavrix::stores
