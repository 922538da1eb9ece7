// The pure rules of counterparties: digits, the EIK check digit, name matching, VAT consistency
// and the direction of a document.

#include "common/text.h"
#include "counterparties/counterparties.h"
#include "counterparties/unicode_classes.h"

#include <array>
#include <utility>

namespace tavrix::counterparties {
namespace {

// The official Bulgarian transliteration of 2009, lower-case letters only.
constexpr std::pair<char32_t, std::string_view> CYR2LAT[] = {
    {U'а', "a"},  {U'б', "b"},   {U'в', "v"}, {U'г', "g"}, {U'д', "d"},  {U'е', "e"},
    {U'ж', "zh"}, {U'з', "z"},   {U'и', "i"}, {U'й', "y"}, {U'к', "k"},  {U'л', "l"},
    {U'м', "m"},  {U'н', "n"},   {U'о', "o"}, {U'п', "p"}, {U'р', "r"},  {U'с', "s"},
    {U'т', "t"},  {U'у', "u"},   {U'ф', "f"}, {U'х', "h"}, {U'ц', "ts"}, {U'ч', "ch"},
    {U'ш', "sh"}, {U'щ', "sht"}, {U'ъ', "a"}, {U'ь', "y"}, {U'ю', "yu"}, {U'я', "ya"},
};

std::string_view latin_for(char32_t c) {
    for (const auto& [cyr, lat] : CYR2LAT) {
        if (cyr == c) return lat;
    }
    return {};
}

// Lower case after compatibility normalisation, so that decomposed letters ("и" + breve),
// full-width forms and ligatures compare like their ordinary spellings.
std::string lower_nfkc(std::string_view text) {
    return common::to_lower(common::nfkc(text));
}

// Every occurrence of `token` becomes one space (built afresh rather than replaced in place).
std::string replace_all(std::string_view s, std::string_view token) {
    std::string out;
    size_t from = 0;
    for (size_t pos = s.find(token); pos != std::string_view::npos; pos = s.find(token, from)) {
        out.append(s.substr(from, pos - from));
        out += ' ';
        from = pos + token.size();
    }
    out.append(s.substr(from));
    return out;
}

std::string squeeze_repeats(std::string_view text) {
    std::u32string out;
    for (char32_t c : common::to_u32(text)) {
        if (out.empty() || out.back() != c) out.push_back(c);
    }
    return common::to_utf8(out);
}

bool contains_either(const std::string& a, const std::string& b) {
    return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

bool number_matches(const std::string& client_digits, std::string_view party_number) {
    const std::string d = _digits(party_number);
    if (d.size() < 9) return false;
    return d.starts_with(client_digits) || client_digits.starts_with(d);
}

}  // namespace

std::string _digits(std::string_view text) {
    // Digits of other scripts are written as ASCII digits, so that lengths and comparisons of
    // company numbers do not depend on how a document wrote them.
    std::string out;
    for (char32_t c : common::to_u32(text)) {
        if (is_decimal_digit(c)) out += static_cast<char>('0' + decimal_value(c));
    }
    return out;
}

std::string _digits(const Json& value) {
    if (value.is_string()) return _digits(value.get_ref<const std::string&>());
    if (value.is_number()) return _digits(common::dump_json(value));
    return {};
}

std::string _translit(std::string_view text) {
    std::u32string out;
    for (char32_t c : common::to_u32(lower_nfkc(text))) {
        const auto lat = latin_for(c);
        if (lat.empty()) out.push_back(c);
        for (char l : lat)
            out.push_back(static_cast<char32_t>(l));
    }
    return common::to_utf8(out);
}

std::string _norm_company(std::string_view name) {
    std::string s = lower_nfkc(name);
    for (auto token : LEGAL_FORMS)
        s = replace_all(s, token);
    std::u32string kept;
    for (char32_t c : common::to_u32(s)) {
        if (is_letter_or_digit(c)) kept.push_back(c);
    }
    return common::to_utf8(kept);
}

bool names_match(std::string_view a, std::string_view b) {
    const std::string na = _norm_company(a);
    const std::string nb = _norm_company(b);
    if (na.empty() || nb.empty()) return true;
    if (contains_either(na, nb)) return true;
    const std::string la = squeeze_repeats(_norm_company(_translit(a)));
    const std::string lb = squeeze_repeats(_norm_company(_translit(b)));
    return !la.empty() && !lb.empty() && contains_either(la, lb);
}

std::string _consistent_vat(std::string_view vat_number, std::string_view eik) {
    const std::string v = _digits(vat_number);
    const std::string e = _digits(eik);
    if (!v.empty() && !e.empty() && v != e && !contains_either(v, e)) return {};
    return std::string(vat_number);
}

std::string _supplier_vatno(const run::InvoiceFields& rec) {
    const std::string e = _digits(rec.eik);
    std::string vat = _consistent_vat(rec.vat_number, e);
    if (!vat.empty()) return vat;
    if (!rec.official_name.empty() && !e.empty()) return "BG" + e;
    return {};
}

bool _party_match(std::string_view client, std::string_view party_name, std::string_view party_eik,
                  std::string_view extra) {
    const std::string c = common::trim(client);
    if (c.empty()) return false;
    const std::string cd = _digits(c);
    if (cd.size() >= 9) {
        // A branch number is its company's nine digits and four more, so a prefix is a match.
        return number_matches(cd, party_eik) || number_matches(cd, party_name) ||
               number_matches(cd, extra);
    }
    return common::to_lower(party_name).find(common::to_lower(c)) != std::string::npos;
}

std::string classify_direction(const run::InvoiceFields& rec, std::string_view client) {
    if (rec.dir_override == run::DIR_SALE || rec.dir_override == run::DIR_PURCHASE) {
        return rec.dir_override;
    }
    if (common::trim(client).empty()) return {};
    if (_party_match(client, rec.supplier, rec.eik, _consistent_vat(rec.vat_number, rec.eik))) {
        return std::string(run::DIR_SALE);
    }
    if (_party_match(client, rec.recipient, rec.recipient_eik)) {
        return std::string(run::DIR_PURCHASE);
    }
    if (!_digits(rec.eik).empty() && rec.doc_type != "proforma") {
        return std::string(run::DIR_PURCHASE);
    }
    return {};
}

}  // namespace tavrix::counterparties
