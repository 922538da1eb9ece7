// The parties of a document: the labels that name issuer and recipient (as printed, translated
// or misread by OCR), the blocks of lines below them (one below the other, side by side, or
// interleaved by a text extractor), the company name and numbers read from a block, and the
// checks of a pair of parties (a number on the wrong side, a name read two ways). Pages that
// label neither party, or only the recipient, are read in unlabelled_parties.cpp.

#include "common/text.h"
#include "engine/engine_private.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::engine {

namespace internal {
namespace {

// A party label at the start of a segment, with its value after it. The label may carry a
// translation or a word such as "details" ("Доставчик / Supplier", "Seller details"); a label
// that names a number ("Клиент №", "Customer No") is not a party.
std::string party_pattern(std::string_view words) {
    return std::string(R"(^\s*(?:)") + std::string(words) +
           R"()\b(?!\s*(?:№|no\b|nr\b|number|#|номер|код|code|id\b))(?:\s+(?:details|information|info|data|daten|angaben))?(?:\s*/\s*\p{L}+)?\s*[:\-–]?\s*(.*)$)";
}

}  // namespace

const Regex& supplier_label() {
    static const Regex RE(
        party_pattern(
            R"(доставчик|продавач|издател|изпълнител|издадена\s+от|фактурирано\s+от|supplier|seller|vendor|issuer|issued\s+by|invoiced\s+by|billed\s+by|sold\s+by|service\s+provider|from(?=\s*:)|rechnungssteller|rechnungsaussteller|verkäufer|lieferant|leistungserbringer|auftragnehmer|fournisseur|vendeur|émetteur|proveedor|emisor|fornitore|cedente|dostawca|sprzedawca|dodavatel|prodávající|furnizor|vânzător)"),
        Regex::icase);
    return RE;
}

const Regex& recipient_label() {
    static const Regex RE(
        party_pattern(
            R"(получател|купувач|клиент|възложител|платец|customer|buyer|recipient|client|bill\s+to|billed\s+to|invoice\s+to|invoiced\s+to|sold\s+to|käufer|kunde|rechnungsempfänger|leistungsempfänger|empfänger|auftraggeber|acheteur|destinataire|cliente|comprador|cessionario|nabywca|odběratel|kupující|cumpărător)"),
        Regex::icase);
    return RE;
}

bool is_stop_line(std::string_view text) {
    static const Regex STOP(
        R"(^\s*(?:дата|date|фактура|invoice|rechnung|кредитно|дебитно|проформа|pro\s?forma|касова|credit\s+note|debit\s+note|№|no\.|сума|общо|обща|всичко|total|subtotal|начин\s+на\s+плащане|плащане|payment|данъчна\s+основа|ддс\s*\d|ддс\s*:|vat\s*\d|наименование|описание|артикул|description|item|qty|основание|място\s+на|падеж|due)\b)",
        Regex::icase);
    return STOP.search(text);
}

bool is_info_line(std::string_view text) {
    static const Regex INFO(
        R"(^\s*(?:еик|eik|булстат|uic|ин\b|ид\.?|идент|ддс|vat|ust|tva|iva|nif|адрес|address|гр\.|град|ул\.|бул\.|тел|phone|tel|мол|м\.о\.л|iban|bic|swift|банка|bank|e-?mail|имейл|www|държава|country|reg|company\s+(?:id|no)|tax|\d{4}\s)|@)",
        Regex::icase);
    return INFO.search(text);
}

namespace {

const Regex& eik_label_re() {
    static const Regex RE(
        R"((?:[ЕE][ИUЙйWNIІ]{1,2}[КK]|БУЛСТАТ|Булстат|UIC|[ЕE][ИUЙйWNIІ]{1,2}[КK]\s*/\s*Булстат|ИК)\s*(?:по\s+БУЛСТАТ)?\s*[:№#]?\s*(\d[\d ]{7,16}\d))",
        Regex::icase);
    return RE;
}

}  // namespace

std::string eik_in(std::string_view text) {
    for (const auto& m : eik_label_re().find_all(text)) {
        std::string d = digits_of(m[1]);
        if (d.size() == 9 || d.size() == 13) return d;
        if (d.size() > 13) return d.substr(0, 9);
    }
    return {};
}

std::string fix_name(std::string_view name) {
    std::u32string u = common::to_u32(name);
    const Alphabets a = alphabets_of(u);
    const bool to_latin = a.latin > a.cyrillic;
    in_one_alphabet(u, to_latin);
    std::string out = common::to_utf8(u);
    if (to_latin) {
        // "d.o.0." and "s.r.0.": a zero between the points of an abbreviation is a letter.
        static const Regex ZERO(R"((?<=\.)0(?=\.|$))");
        out = ZERO.replace_all(out, "o");
    } else {
        static const Regex OOD(R"((?<!\p{L})[ОО0о]{2}[ДдDНнnПпЛлA]$)");
        static const Regex EOOD(R"((?<!\p{L})[Ее][ОО0о]{2}[ДдDНнnПпЛлA]$)");
        static const Regex EAD(R"((?<!\p{L})[Ее][Аа][ДдD]$)");
        // "коод", "кОоОД": OCR's usual reading of "ЕООД" in small capitals.
        static const Regex K_OOD(R"((?<!\p{L})[кК][ОО0о]{2,3}[ДдD]$)");
        out = K_OOD.replace_all(out, "ЕООД");
        out = EOOD.replace_all(out, "ЕООД");
        out = OOD.replace_all(out, "ООД");
        out = EAD.replace_all(out, "ЕАД");
    }
    return out;
}

std::string cut_name(std::string_view raw) {
    static const Regex CUT(
        R"(\s(?:[ЕE][ИUЙйWNIІ]{1,2}[КK]|БУЛСТАТ|UIC|ИН по|ИН|ДДС|VAT|ИД|Адрес|Address)\b.*$)",
        Regex::icase);
    // A speck read beyond a wide gap ("Огоста Енерджи АД  5", "а  Калина Маркет ЕООД": a dot, a
    // box's corner) is not part of the name.
    static const Regex SPECK(R"(\s{2,}\S{1,2}$|^\s*\S{1,2}\s{2,})");
    std::string s = SPECK.replace_all(CUT.replace_all(raw, ""), "");
    return fix_name(strip_punct(s));
}

Party party_from_block(const std::string& label_rest, const std::vector<std::string>& lines) {
    Party p;
    std::string joined = label_rest;
    for (const auto& l : lines)
        joined += "\n" + l;
    p.eik = eik_in(joined);
    p.vat = find_vat_number(joined);
    // The other party's label, read in the same block when OCR lost its column, is no name.
    auto is_label = [](std::string_view t) {
        return supplier_label().search(t) || recipient_label().search(t);
    };
    // Nor is a speck OCR read beside the label or a box's corner: a name has letters.
    auto letters = [](std::string_view t) {
        size_t n = 0;
        for (char32_t c : common::to_u32(t))
            n += u_isalpha(static_cast<UChar32>(c)) ? 1 : 0;
        return n;
    };
    std::string name = is_label(label_rest) ? std::string() : cut_name(label_rest);
    if (letters(name) < 2 || is_info_line(label_rest)) {
        name.clear();
        for (const auto& l : lines) {
            std::string t = trim(l);
            if (t.empty() || is_info_line(t) || is_label(t)) continue;
            name = cut_name(t);
            if (letters(name) >= 2) break;
            name.clear();
        }
    }
    p.name = name;
    if (p.eik.empty() && p.vat.size() == 11 && p.vat.rfind("BG", 0) == 0) {
        p.eik = p.vat.substr(2);
    }
    if (p.eik.empty() && p.vat.empty()) {
        // A bare 9- or 13-digit number on a line of its own kind is the company number.
        static const Regex BARE(R"((?<![\d\w])(\d{13}|\d{9})(?![\d\w]))");
        for (const auto& l : lines) {
            std::string low = to_lower(l);
            if (common::contains(low, "тел") || common::contains(low, "iban") ||
                common::contains(low, "phone")) {
                continue;
            }
            if (auto m = BARE.find(l)) {
                p.eik = (*m)[1];
                break;
            }
        }
    }
    return p;
}

namespace {

// Whether `text` is one of the party labels in `words` as OCR may misread it: one word of six
// letters or more, a letter off ("Купува:", "Получагел:"), followed by a colon.
bool misread_label(std::string_view text, std::span<const std::u32string_view> words,
                   std::string* rest) {
    static const Regex WORD_COLON(R"(^\s*(\p{L}{6,})\s*:\s*(.*)$)");
    auto m = WORD_COLON.find(text);
    if (!m) return false;
    const std::u32string word = common::to_u32(to_lower((*m)[1]));
    for (std::u32string_view w : words) {
        if (edits_between(word, std::u32string(w), 1) <= 1) {
            *rest = (*m)[2];
            return true;
        }
    }
    return false;
}

constexpr std::u32string_view SUPPLIER_WORDS[] = {
    U"доставчик", U"продавач", U"изпълнител", U"издател", U"supplier", U"seller", U"vendor"};
constexpr std::u32string_view RECIPIENT_WORDS[] = {
    U"получател", U"купувач", U"клиент", U"възложител", U"customer", U"recipient", U"buyer"};

// The first party label in the page's first lines, as printed or as OCR misread it.
LabelHit find_label(const Layout& layout, const Regex& re,
                    std::span<const std::u32string_view> words, size_t max_lines) {
    for (size_t i = 0; i < layout.lines.size() && i < max_lines; ++i) {
        const auto& segs = layout.lines[i].segments;
        for (size_t s = 0; s < segs.size(); ++s) {
            if (auto m = re.find(segs[s].text)) {
                return {int(i), int(s), segs[s].x0, (*m)[1]};
            }
        }
    }
    for (size_t i = 0; i < layout.lines.size() && i < max_lines; ++i) {
        const auto& segs = layout.lines[i].segments;
        for (size_t s = 0; s < segs.size(); ++s) {
            std::string rest;
            if (misread_label(segs[s].text, words, &rest))
                return {int(i), int(s), segs[s].x0, rest};
        }
    }
    return {};
}

}  // namespace

bool is_label_seg(std::string_view text) {
    return supplier_label().search(text) || recipient_label().search(text);
}

namespace {

// The lines of one party block written one below the other, starting after the label's line.
std::vector<std::string> sequential_block(const Layout& layout, const LabelHit& label) {
    std::vector<std::string> out;
    const auto& first = layout.lines[label.line].segments;
    for (size_t s = label.seg + 1; s < first.size(); ++s) {
        if (is_label_seg(first[s].text)) break;
        out.push_back(first[s].text);
    }
    int blanks = 0;
    for (size_t i = label.line + 1; i < layout.lines.size() && i < size_t(label.line) + 8; ++i) {
        const auto& line = layout.lines[i];
        if (line.segments.empty()) {
            if (++blanks >= 2) break;
            continue;
        }
        std::string t = line.text();
        if (is_label_seg(line.segments[0].text) || is_stop_line(t)) break;
        // A second party label further right ends this block too.
        bool other_label = false;
        for (const auto& seg : line.segments)
            other_label = other_label || is_label_seg(seg.text);
        if (other_label) break;
        out.push_back(t);
    }
    return out;
}

// The lines of the two columns below labels that stand side by side.
void column_blocks(const Layout& layout, int label_line, double split_x,
                   std::vector<std::string>& left, std::vector<std::string>& right) {
    bool left_open = true, right_open = true;
    int blanks = 0;
    for (size_t i = label_line + 1; i < layout.lines.size() && i < size_t(label_line) + 9; ++i) {
        const auto& line = layout.lines[i];
        if (line.segments.empty()) {
            if (++blanks >= 2) break;
            continue;
        }
        std::string l, r;
        for (const auto& seg : line.segments) {
            std::string& side = seg.x0 >= split_x ? r : l;
            if (!side.empty()) side += "  ";
            side += seg.text;
        }
        if (!l.empty() && left_open) {
            if (is_stop_line(l)) {
                left_open = false;
            } else {
                left.push_back(l);
            }
        }
        if (!r.empty() && right_open) {
            if (is_stop_line(r)) {
                right_open = false;
            } else {
                right.push_back(r);
            }
        }
        if (!left_open && !right_open) break;
    }
}

// Whether the two lines from `start` begin with the same label ("ЕИК:" and "ЕИК:"): the sign
// of two columns written out line by line, left and right alternating.
bool interleaved_below(const Layout& layout, size_t start) {
    static const Regex LABEL(R"(^\s*([^\d:]{2,24}):)");
    std::vector<std::string> firsts;
    for (size_t i = start; i < layout.lines.size() && firsts.size() < 2; ++i) {
        if (layout.lines[i].segments.empty()) continue;
        auto m = LABEL.find(layout.lines[i].segments.front().text);
        if (!m) return false;
        firsts.push_back(to_lower((*m)[1]));
    }
    return firsts.size() == 2 && firsts[0] == firsts[1];
}

}  // namespace

bool has_legal_form(std::string_view name) {
    static const Regex ANY_CASE(
        R"((?<![\p{L}\d])(?:ЕООД|ООД|ЕАД|АД|ЕТ|СД|КД|КДА|GmbH|Ltd|Limited|LLC|L\.L\.C|Inc|Incorporated|Corp|Corporation|Company|PLC|LLP|S\.?R\.?L|SRL|S\.A|S\.A\.S|SARL|EURL|s\.r\.o|spol|Sp\.\s*z\s*o\.o|sp\.\s*k|B\.V|N\.V|OÜ|ApS|A/S|Kft|Zrt|Nyrt|d\.o\.o|d\.d|S\.p\.A|SpA|S\.L|Oyj|UAB|SIA|Pty|Lda|e\.K|EOOD|OOD|EAD)(?![\p{L}\d]))",
        Regex::icase);
    static const Regex CAPITALS(
        R"((?<![\p{L}\d])(?:AG|AB|AS|ASA|BV|NV|Oy|SA|SAS|SE|SL|KG|OHG|UG|SNC|AD|ET)(?![\p{L}\d]))");
    return ANY_CASE.search(name) || CAPITALS.search(name);
}

namespace {

// A company name as two readings of it are compared: one alphabet, lower case, letters and
// digits only.
std::u32string folded_name(std::string_view name) {
    std::u32string out;
    for (char32_t c : common::to_u32(to_lower(fix_name(trim(name))))) {
        if (u_isalnum(static_cast<UChar32>(c))) out += c;
    }
    return out;
}

// Whether the page prints `name` a second time in a form a letter or two apart ("Дунав Консулт
// ЕООД" in the letterhead, "Лунав Консулт ЕООД" in the issuer's block): one of the two readings
// is wrong, and which one cannot be told from the page.
//
// The legal form is left out of the comparison: OCR garbles short capitals ("АШ" for "АД") far
// more than names, and a misread form is told by its own check.
bool read_two_ways(const Layout& layout, std::string_view name) {
    std::vector<std::string> name_words = words_of(trim(name));
    if (name_words.size() >= 2 && has_legal_form(name_words.back())) name_words.pop_back();
    std::string core;
    for (const auto& w : name_words)
        core += (core.empty() ? "" : " ") + w;
    const std::u32string wanted = folded_name(core);
    if (wanted.size() < 8) return false;
    const size_t words = name_words.size();
    for (const auto& line : layout.lines) {
        for (const auto& seg : line.segments) {
            const auto parts = words_of(seg.text);
            for (size_t i = 0; i + words <= parts.size(); ++i) {
                std::string window;
                for (size_t k = i; k < i + words; ++k)
                    window += (k > i ? " " : "") + parts[k];
                const size_t d = edits_between(folded_name(window), wanted, 2);
                if (d >= 1 && d <= 2) return true;
            }
        }
    }
    return false;
}

}  // namespace

void read_parties(const Layout& layout, DocFields& f) {
    const size_t header_lines = std::max<size_t>(12, layout.lines.size() * 2 / 3);
    LabelHit sup = find_label(layout, supplier_label(), SUPPLIER_WORDS, header_lines);
    LabelHit rec = find_label(layout, recipient_label(), RECIPIENT_WORDS, header_lines);
    Party ps, pr;
    if (sup.line >= 0 && rec.line >= 0 && sup.line == rec.line) {
        // Side by side: the columns start where the labels do.
        const bool sup_left = sup.x < rec.x;
        const double split = std::max(sup.x, rec.x) - 3;
        std::vector<std::string> left, right;
        // A value written after a wide gap on the label line belongs to the label's column.
        const auto& label_segs = layout.lines[sup.line].segments;
        for (size_t k = 0; k < label_segs.size(); ++k) {
            if (int(k) == sup.seg || int(k) == rec.seg) continue;
            (label_segs[k].x0 >= split ? right : left).push_back(label_segs[k].text);
        }
        column_blocks(layout, sup.line, split, left, right);
        ps = party_from_block(sup.rest, sup_left ? left : right);
        pr = party_from_block(rec.rest, sup_left ? right : left);
    } else if (sup.line >= 0 && rec.line >= 0 && std::abs(sup.line - rec.line) == 1 &&
               ((strip_punct(sup.rest).empty() && strip_punct(rec.rest).empty()) ||
                interleaved_below(layout, std::max(sup.line, rec.line) + 1))) {
        // Labels stacked on two lines with their columns interleaved line by line below them,
        // as text extractors write side-by-side columns.
        std::vector<std::string> first, second;
        int start = std::max(sup.line, rec.line) + 1;
        for (size_t i = start, k = 0; i < layout.lines.size() && k < 14; ++i) {
            if (layout.lines[i].segments.empty()) continue;
            std::string t = layout.lines[i].text();
            if (is_stop_line(t)) break;
            (k % 2 == 0 ? first : second).push_back(t);
            ++k;
        }
        const bool sup_first = sup.line < rec.line;
        ps = party_from_block(sup.rest, sup_first ? first : second);
        pr = party_from_block(rec.rest, sup_first ? second : first);
    } else {
        if (sup.line >= 0) ps = party_from_block(sup.rest, sequential_block(layout, sup));
        if (rec.line >= 0) pr = party_from_block(rec.rest, sequential_block(layout, rec));
    }
    if (sup.line < 0 && rec.line < 0 && unlabelled_parties(layout, ps, pr)) {
        // Neither party labelled, but the page says which company issued it.
    } else if (sup.line < 0) {
        issuer_without_label(layout, rec, pr, ps);
    }
    if (ps.eik.empty() && ps.vat.empty()) {
        // Company numbers printed on the page, but none of them the issuer's: its block was
        // misread.
        for (const auto& line : layout.lines) {
            const std::string t = line.text();
            if (!find_vat_number(t).empty() || !eik_in(t).empty()) {
                f.doubts.emplace_back("no issuer number");
                break;
            }
        }
    }
    // Under the reverse charge the buyer owes the VAT and names its own VAT number. A Bulgarian
    // number on the issuer's side with none on the buyer's is the buyer's number given to the
    // wrong party: a foreign supplier charges in reverse, or a Bulgarian one sells to a buyer
    // whose number the invoice prints.
    const bool issuer_bulgarian = !ps.eik.empty() || ps.vat.rfind("BG", 0) == 0;
    if (issuer_bulgarian && pr.eik.empty() && pr.vat.empty() &&
        vat_not_charged(layout) == NoVat::reverse_charge) {
        f.doubts.emplace_back("reverse charge without the buyer's number");
    }
    if (read_two_ways(layout, ps.name) || read_two_ways(layout, pr.name)) {
        f.doubts.emplace_back("name read two ways");
    }
    f.supplier = ps.name;
    f.eik = ps.eik;
    f.vat_full = ps.vat;
    f.recipient = pr.name;
    f.recipient_eik = pr.eik;
}

}  // namespace internal

}  // namespace tavrix::engine
