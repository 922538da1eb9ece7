// The pure rules of counterparties: digits, the EIK check digit, name matching, VAT consistency
// and the direction of a document.

#include "common/text.h"
#include "counterparties/counterparties.h"
#include "counterparties/counterparties_private.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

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

// ---- Names across scripts, word by word ----------------------------------------------------
//
// The official transliteration writes "ъ" as "a" and "й" as "y", while companies spell their own
// names the English way (Bulgaria, Lukoil, Econt, Express). Each word is brought to a key in which
// the usual spellings of one sound agree: й/y/i, кс/x, к/c/k, ц/ts/tz/c, ю/yu/iu, я/ya/ia. Where
// the vowels still differ (България/Bulgaria: "ъ" as "a" or "u"), words of at least three
// consonants may agree on their consonants alone.

// Cyrillic letters to the Latin letters that English spellings most often use; "ч" stays as it
// is, so that "ch" can be told from "c" later.
constexpr std::pair<char32_t, std::string_view> CYR2KEY[] = {
    {U'а', "a"},  {U'б', "b"},   {U'в', "v"}, {U'г', "g"}, {U'д', "d"},  {U'е', "e"},
    {U'ж', "zh"}, {U'з', "z"},   {U'и', "i"}, {U'й', "i"}, {U'к', "k"},  {U'л', "l"},
    {U'м', "m"},  {U'н', "n"},   {U'о', "o"}, {U'п', "p"}, {U'р', "r"},  {U'с', "s"},
    {U'т', "t"},  {U'у', "u"},   {U'ф', "f"}, {U'х', "h"}, {U'ц', "ts"}, {U'ч', "ч"},
    {U'ш', "sh"}, {U'щ', "sht"}, {U'ъ', "a"}, {U'ь', ""},  {U'ю', "iu"}, {U'я', "ia"},
};

// Latin spellings of one sound, rewritten in this order.
constexpr std::pair<std::string_view, std::string_view> SPELLINGS[] = {
    {"ch", "ч"}, {"ph", "f"}, {"ck", "k"}, {"kh", "h"}, {"x", "ks"}, {"w", "v"},
    {"q", "k"},  {"y", "i"},  {"tz", "c"}, {"ts", "c"}, {"c", "k"},
};

// Words that name no company: legal forms, "& Co" in both scripts.
constexpr std::string_view FILLER_WORDS[] = {"еоод", "оод", "еад", "ад",  "ет", "дззд",
                                             "eood", "ood", "ead", "ad",  "et", "ltd",
                                             "co",   "ко",  "енд", "and", "end"};

std::string replace_every(std::string s, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, start)) {
        out.append(s, start, pos - start);
        out += to;
        start = pos + from.size();
    }
    out.append(s, start);
    return out;
}

std::string word_key(const std::u32string& word) {
    std::string latin;
    for (char32_t c : word) {
        bool mapped = false;
        for (const auto& [cyr, lat] : CYR2KEY) {
            if (cyr == c) {
                latin += lat;
                mapped = true;
                break;
            }
        }
        if (!mapped) latin += common::to_utf8(std::u32string(1, c));
    }
    for (const auto& [from, to] : SPELLINGS)
        latin = replace_every(std::move(latin), from, to);
    return squeeze_repeats(latin);
}

std::string consonants(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') continue;
        if (out.empty() || out.back() != c) out += c;
    }
    return out;
}

struct Word {
    std::string key;
    std::string skeleton;
};

// The words of a name that can tell one company from another: no legal forms, no "& Co", no
// single letters.
std::vector<Word> name_words(std::string_view name, std::string* joined) {
    std::vector<std::u32string> words(1);
    for (char32_t c : common::to_u32(lower_nfkc(name))) {
        if (is_letter_or_digit(c)) {
            words.back().push_back(c);
        } else if (!words.back().empty()) {
            words.emplace_back();
        }
    }
    std::vector<Word> out;
    for (const auto& w : words) {
        if (w.empty()) continue;
        const std::string text = common::to_utf8(w);
        bool filler = false;
        for (auto f : FILLER_WORDS)
            filler = filler || text == f;
        if (filler) continue;
        const std::string key = word_key(w);
        *joined += key;
        if (w.size() < 2) continue;
        out.push_back({key, consonants(key)});
    }
    return out;
}

bool words_agree(const Word& a, const Word& b) {
    // Bytes, not letters, count here: "ч" is two bytes and counts for the consonant it is.
    return a.key == b.key || (a.skeleton == b.skeleton && a.skeleton.size() >= 3);
}

// Every word of the name with fewer words agrees with some word of the other, in any order (an
// ET is written "Иван Петров ЕТ" as well as "ЕТ ИВАН ПЕТРОВ"); or the names agree as one word
// ("М-Тел" and "Mtel").
bool words_match(std::string_view a, std::string_view b) {
    std::string joined_a;
    std::string joined_b;
    std::vector<Word> wa = name_words(a, &joined_a);
    std::vector<Word> wb = name_words(b, &joined_b);
    if (joined_a.size() >= 3 && squeeze_repeats(joined_a) == squeeze_repeats(joined_b)) return true;
    if (wa.empty() || wb.empty()) return false;
    if (wa.size() > wb.size()) std::swap(wa, wb);
    for (const Word& w : wa) {
        bool found = false;
        for (const Word& other : wb)
            found = found || words_agree(w, other);
        if (!found) return false;
    }
    return true;
}

// True when the text holds no letter and no digit: nothing to compare.
bool blank_name(std::string_view name) {
    for (char32_t c : common::to_u32(name)) {
        if (is_letter_or_digit(c)) return false;
    }
    return true;
}

// One normalised name inside the other; a single letter is inside almost anything and proves
// nothing, so only an equal name counts then.
bool contains_name(const std::string& a, const std::string& b) {
    const size_t shorter = std::min(common::to_u32(a).size(), common::to_u32(b).size());
    if (shorter < 2) return a == b;
    return contains_either(a, b);
}

bool number_matches(const std::string& client_digits, std::string_view party_number) {
    const std::string d = _digits(party_number);
    if (d.size() < 9) return false;
    return d.starts_with(client_digits) || client_digits.starts_with(d);
}

}  // namespace

std::string _digits(std::string_view text) {
    return common::digits_of(text);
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
    // A name with no letter or digit gives nothing to compare; one that is only a legal form
    // names no company, so it is no match for one.
    if (blank_name(a) || blank_name(b)) return true;
    const std::string na = _norm_company(a);
    const std::string nb = _norm_company(b);
    if (na.empty() || nb.empty()) return false;
    if (contains_name(na, nb)) return true;
    const std::string la = squeeze_repeats(_norm_company(_translit(a)));
    const std::string lb = squeeze_repeats(_norm_company(_translit(b)));
    if (!la.empty() && !lb.empty() && contains_name(la, lb)) return true;
    return words_match(a, b);
}

std::string _consistent_vat(std::string_view vat_number, std::string_view eik) {
    const std::string v = _digits(vat_number);
    const std::string e = _digits(eik);
    if (!v.empty() && !e.empty() && v != e && !contains_either(v, e)) return {};
    return std::string(vat_number);
}

std::string _supplier_vatno(const invoice::InvoiceFields& rec) {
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

std::string classify_direction(const invoice::InvoiceFields& rec, std::string_view client) {
    if (rec.dir_override == invoice::DIR_SALE || rec.dir_override == invoice::DIR_PURCHASE) {
        return rec.dir_override;
    }
    if (common::trim(client).empty()) return {};
    if (_party_match(client, rec.supplier, rec.eik, _consistent_vat(rec.vat_number, rec.eik))) {
        return std::string(invoice::DIR_SALE);
    }
    if (_party_match(client, rec.recipient, rec.recipient_eik)) {
        return std::string(invoice::DIR_PURCHASE);
    }
    if (!_digits(rec.eik).empty() && rec.doc_type != "proforma") {
        return std::string(invoice::DIR_PURCHASE);
    }
    return {};
}

}  // namespace tavrix::counterparties
