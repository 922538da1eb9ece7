#include "invoice/invoice.h"

#include "common/amount.h"
#include "common/decimal.h"
#include "common/text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include <unicode/uchar.h>

namespace tavrix::invoice {
namespace {

using common::contains;
using common::round2;

// The exact VAT rates that a document's ratio of VAT to base is matched against, and the rates
// of a Bulgarian issuer that leave no part of the sum without VAT.
constexpr double _STAVKI_TOCHNI[] = {0.04, 0.12, 0.13, 0.135, 0.15};
constexpr double _STAVKI_BG[] = {0.2, 0.09, 0.0};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto n : needles) {
        if (contains(text, n)) return true;
    }
    return false;
}

std::string value_text(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_float()) return common::format_double(it->get<double>());
    if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
    return {};
}

// A number from text such as "120.50" or "-3"; no comma decimals, no separators, no words.
std::optional<double> plain_decimal(const std::string& raw) {
    static const common::Regex PLAIN(R"(^[+-]?(\d+(\.\d*)?|\.\d+)$)");
    const std::string s = common::trim(raw);
    if (!PLAIN.search(s)) return std::nullopt;
    return common::read_decimal(s);
}

// A confidence outside 0..1, or not finite, says nothing about the reading: it counts as 0.
double usable_confidence(double v) {
    return std::isfinite(v) && v >= 0.0 && v <= 1.0 ? v : 0.0;
}

// Text that the C library would take for a number although it is no usable decimal: "nan",
// "inf", "infinity", hexadecimal forms and decimals out of a double's range, with a sign or not.
bool number_like(std::string s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.erase(0, 1);
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s.rfind("nan", 0) == 0 || s == "inf" || s == "infinity") return true;
    // A decimal too large or too small for a double ("1e400").
    if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.') &&
        s.find_first_not_of("0123456789.eE+-") == std::string::npos)
        return true;
    return s.size() > 2 && s[0] == '0' && s[1] == 'x' &&
           s.find_first_not_of("0123456789abcdef.p+-", 2) == std::string::npos;
}

std::optional<double> value_amount(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null() || it->is_boolean()) return std::nullopt;
    if (it->is_number()) {
        const double v = it->get<double>();
        if (!std::isfinite(v)) return std::nullopt;
        return round2(v);
    }
    if (it->is_string()) {
        auto v = plain_decimal(it->get<std::string>());
        if (!v) return std::nullopt;
        return round2(*v);
    }
    return std::nullopt;
}

// Each entry holds exactly the member its kind names, every member appears once, and every name,
// service key, row key and correction key is given to one field only: the table is the one
// place that says how a field is spelled at each edge.
constexpr bool fields_consistent() {
    constexpr std::size_t count = std::size(FIELDS);
    for (std::size_t i = 0; i < count; ++i) {
        const FieldSpec& f = FIELDS[i];
        const int members =
            int(f.text != nullptr) + int(f.amount != nullptr) + int(f.number != nullptr);
        if (members != 1) return false;
        if ((f.kind == FieldKind::text) != (f.text != nullptr)) return false;
        if ((f.kind == FieldKind::amount) != (f.amount != nullptr)) return false;
        if ((f.correction != Correction::none) != !f.correction_key.empty()) return false;
        if (f.correction != Correction::none && f.kind != FieldKind::text) return false;
        for (std::size_t j = i + 1; j < count; ++j) {
            const FieldSpec& g = FIELDS[j];
            if (f.name == g.name) return false;
            if (f.text != nullptr && f.text == g.text) return false;
            if (f.amount != nullptr && f.amount == g.amount) return false;
            if (f.number != nullptr && f.number == g.number) return false;
            const auto same = [](std::string_view a, std::string_view b) {
                return !a.empty() && a == b;
            };
            if (same(f.service_key, g.service_key) || same(f.row_key, g.row_key) ||
                same(f.correction_key, g.correction_key))
                return false;
        }
    }
    return true;
}
static_assert(std::size(FIELDS) == 18, "the record has eighteen fields");
static_assert(fields_consistent());

// A read cache value of one field into the record: text or null (which keeps the default) for
// text, a number or null (none) for an amount, a number for the confidence. False for a value of
// another kind.
bool read_cached(const FieldSpec& field, const Json& v, InvoiceFields& f) {
    switch (field.kind) {
        case FieldKind::text:
            if (v.is_null()) return true;
            if (!v.is_string()) return false;
            f.*field.text = v.get<std::string>();
            return true;
        case FieldKind::amount:
            if (v.is_null()) {
                (f.*field.amount).reset();
                return true;
            }
            if (!v.is_number()) return false;
            f.*field.amount = v.get<double>();
            return true;
        case FieldKind::number:
            if (!v.is_number()) return false;
            f.*field.number = v.get<double>();
            return true;
    }
    return false;
}

// The confidence of a service answer into `out`: a number or truth value (outside 0..1, or not
// finite, it counts as 0), or text holding a number; false for anything else.
bool read_confidence(const Json& o, std::string_view key, double& out) {
    auto conf = o.find(key);
    if (conf == o.end() || conf->is_null()) return true;
    if (conf->is_number() || conf->is_boolean()) {
        out = usable_confidence(conf->is_boolean() ? (conf->get<bool>() ? 1.0 : 0.0)
                                                   : conf->get<double>());
        return true;
    }
    if (!conf->is_string()) return false;
    const std::string s = common::trim(conf->get<std::string>());
    if (const auto v = common::read_decimal(s)) {
        out = usable_confidence(*v);
        return true;
    }
    if (number_like(s)) {
        out = 0.0;  // "nan", "inf", "0x1p-1": a number, but not a usable one
        return true;
    }
    return false;
}

}  // namespace

std::string _norm_pay(std::string_view text) {
    const std::string t = common::to_lower(common::trim(text));
    if (t.empty()) return {};
    static const common::Regex CASH("брой|cash|кеш|налич");
    static const common::Regex CARD(R"(карта|card|пос\b|pos\b)");
    static const common::Regex BANK("банк|bank|превод|iban|[üu]berweis|virement|przelew");
    const int kinds = int(CASH.search(t)) + int(CARD.search(t)) + int(BANK.search(t));
    if (contains_any(t, {"смесен", "комбинир", "частично", "mixed", "combined"}) || kinds >= 2) {
        return "смесено";
    }
    if (contains_any(t, {"карта", "card", "пос", "pos", "дебит", "кредит"})) return "с карта";
    if (contains_any(t, {"банк", "bank", "превод", "transfer", "iban", "сметка", "wire", "überweis",
                         "uberweis", "virement", "przelew", "bonifico", "transferencia"})) {
        return "по банка";
    }
    if (contains_any(t, {"брой", "cash", "кеш", "налич"})) return "в брой";
    return {};
}

std::string _pay_label(std::string_view payment) {
    if (payment == "в брой") return "В брой";
    if (payment == "по банка") return "По банка";
    if (payment == "с карта") return "С карта";
    if (payment == "смесено") return "Смесено";
    return {};
}

std::string _doc_label(std::string_view doc_type) {
    if (doc_type == "invoice") return "Фактура";
    if (doc_type == "debit") return "Дебитно известие";
    if (doc_type == "credit") return "Кредитно известие";
    if (doc_type == "receipt") return "Касова бележка";
    if (doc_type == "proforma") return "Проформа";
    return {};
}

std::string _deal_type(std::string_view direction) {
    if (direction == DIR_SALE) return "Продажба";
    if (direction == DIR_PURCHASE) return "Покупка";
    return {};
}

int _sign(std::string_view doc_type) {
    for (auto t : CREDIT_TYPES) {
        if (doc_type == t) return -1;
    }
    return 1;
}

std::optional<double> signed_amount(const InvoiceFields& rec, std::optional<double> value) {
    if (!value) return std::nullopt;
    return round2(*value * _sign(rec.doc_type));
}

std::optional<double> _velichina(std::optional<double> value, std::string_view doc_type) {
    if (value && doc_type == "credit") return std::fabs(*value);
    return value;
}

double stavka_na_dokumenta(const InvoiceFields& rec, double default_rate) {
    if (!rec.amount_total || !rec.vat) return default_rate;
    const double vat = std::fabs(*rec.vat);
    if (vat < 0.005) return 0.0;
    const double base = round2(std::fabs(*rec.amount_total) - vat);
    if (!(base > 0)) return default_rate;
    const double ratio = vat / base;
    if (std::fabs(ratio - 0.2) <= 0.005) return 0.2;
    if (std::fabs(ratio - 0.09) <= 0.005) return 0.09;
    double nearest = _STAVKI_TOCHNI[0];
    for (double r : _STAVKI_TOCHNI) {
        if (std::fabs(ratio - r) < std::fabs(ratio - nearest)) nearest = r;
    }
    if (std::fabs(ratio - nearest) <= 0.005) return nearest;
    if ((ratio >= 0.17 && ratio <= 0.27) || (ratio >= 0.05 && ratio <= 0.10)) {
        return common::round_to(ratio, 4);
    }
    return default_rate;
}

bool bulgarski_dostavchik(const InvoiceFields& rec) {
    const std::u32string vat = common::to_u32(common::to_upper(common::trim(rec.vat_number)));
    if (vat.size() >= 2 && u_isalpha(static_cast<UChar32>(vat[0])) &&
        u_isalpha(static_cast<UChar32>(vat[1]))) {
        return vat[0] == U'B' && vat[1] == U'G';
    }
    size_t digits = 0;
    for (char c : rec.eik) {
        if (c >= '0' && c <= '9') ++digits;
    }
    return digits == 9 || digits == 13;
}

bool smesena_stavka(const InvoiceFields& rec) {
    if (!bulgarski_dostavchik(rec) || !rec.amount_total || !rec.vat) return false;
    const double vat = std::fabs(*rec.vat);
    const double base = round2(std::fabs(*rec.amount_total) - vat);
    if (!(base > 0)) return false;
    const double ratio = vat / base;
    for (double r : _STAVKI_BG) {
        if (std::fabs(ratio - r) <= 0.005) return false;
    }
    return true;
}

const FieldSpec* field_by_row_key(std::string_view key) {
    for (const FieldSpec& f : FIELDS) {
        if (!f.row_key.empty() && f.row_key == key) return &f;
    }
    return nullptr;
}

std::optional<InvoiceFields> _fields_from_dict(const Json& obj, std::string* error) {
    const Json& o = obj.is_object() ? obj : Json::object();
    InvoiceFields f;
    for (const FieldSpec& field : FIELDS) {
        if (field.service_key.empty()) continue;
        if (field.kind == FieldKind::text) f.*field.text = value_text(o, field.service_key);
        if (field.kind == FieldKind::amount) f.*field.amount = value_amount(o, field.service_key);
    }
    // A credit note's amounts are held as magnitudes whatever sign the service gave them.
    f.amount_total = _velichina(f.amount_total, f.doc_type);
    f.vat = _velichina(f.vat, f.doc_type);
    if (f.doc_type.empty()) f.doc_type = "unknown";
    if (f.currency.empty()) f.currency = "EUR";

    // The payment method comes as the document words it, and only text can word it.
    constexpr std::string_view payment_key = FIELD<&InvoiceFields::payment>.service_key;
    if (auto pay = o.find(payment_key); pay != o.end() && !pay->is_null() && !pay->is_string()) {
        if (error) *error = "payment_method is not text";
        return std::nullopt;
    }
    f.payment = _norm_pay(f.payment);

    if (!read_confidence(o, FIELD<&InvoiceFields::confidence>.service_key, f.confidence)) {
        if (error) *error = "confidence is not a number";
        return std::nullopt;
    }
    return f;
}

Json fields_to_json(const InvoiceFields& r) {
    Json j = Json::object();
    for (const FieldSpec& field : FIELDS) {
        Json& value = j[std::string(field.name)];
        switch (field.kind) {
            case FieldKind::text:
                value = r.*field.text;
                break;
            case FieldKind::amount: {
                const std::optional<double>& amount = r.*field.amount;
                value = amount ? Json(*amount) : Json(nullptr);
                break;
            }
            case FieldKind::number:
                value = r.*field.number;
                break;
        }
    }
    return j;
}

std::optional<InvoiceFields> fields_from_json(const Json& obj) {
    if (!obj.is_object()) return std::nullopt;
    InvoiceFields f;
    for (const auto& item : obj.items()) {
        const FieldSpec* field = nullptr;
        for (const FieldSpec& candidate : FIELDS) {
            if (candidate.name == item.key()) field = &candidate;
        }
        if (field == nullptr || !read_cached(*field, item.value(), f)) return std::nullopt;
    }
    return f;
}

}  // namespace tavrix::invoice
