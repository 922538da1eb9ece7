// Reading lines from a PDF file's tables and text.

#include "common/amount.h"
#include "common/decimal.h"
#include "common/text.h"
#include "lines/lines_private.h"
#include "run/run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace tavrix::lines {
namespace {

using common::Regex;

// The number pattern of a text line and the unit words, as pieces of the line patterns below.
#define RED_N R"((-?(?:\d{1,3}(?:[\u00a0\u202f ]\d{3})+|\d+)(?:[.,]\d{1,6})?))"
// Each piece captures one group, RED_KOD_NAME two, and the inner groups do not capture. Both line
// patterns therefore number their groups 1 to 6, and `_red_ot_tekst` reads them by number; one
// more capturing group would shift them. White space must follow the unit in both patterns, so "м"
// cannot match the start of "мес".
#define RED_MER \
    R"((опаковка|опак\.?|оп\.?|пакета|пакет|пак\.?|ролка|ролки|рол\.?|кутия|кутии|кут\.?|комплект|компл\.?|кмп|к-т|услуга|услуги|усл\.?|брой|броя|бр\.?|единица|единици|ед\.?|месеца|месец|мес\.?|години|година|год\.?|дни|ден|часа|час|килограм|кг|грам|гр|литра|литър|литри|л|мл|куб\.?м|кв\.?м|м2|м3|метра|метър|метри|м|тона|тон|т|км|ч|pcs|kg|kom|m))"
// The name is lazy and ends at the first place where the rest of the row fits. In "Кабел 3 м 10 бр
// 2,00 20,00" a stop after "Кабел" fails, because "бр" is no price, so the name grows to "Кабел 3
// м" and the quantity is 10.
#define RED_KOD_NAME R"(^\s*(?:([A-Za-z0-9][\w\-/.]{5,24})\s+)?(.+?)\s+)"

// The function-local static compiles the pattern once, on the first call, and later calls share
// it; the other pattern functions here do the same. The match covers the whole cell, so "10 бр."
// is not a number cell.
const Regex& red_num_cell() {
    static const Regex R(R"(^-?[\d\u00a0 ]{1,15}([.,]\d{1,6})?$)");
    return R;
}
// A code has 4 to 25 characters, starts with a letter or digit and holds no spaces. The lower
// limit keeps a row-number cell such as "1" or "12" from being taken for a code.
const Regex& red_kod() {
    static const Regex R(R"(^[A-Za-zА-Яа-я0-9][A-Za-zА-Яа-я0-9./\-]{3,24}$)");
    return R;
}
// Quantity before unit: code, name, quantity, unit, price, value.
const Regex& red_a() {
    static const Regex R(
        RED_KOD_NAME RED_N R"(\s+)" RED_MER R"(\s+)" RED_N R"(\s+)" RED_N R"(\s*$)", Regex::icase);
    return R;
}
// Unit before quantity: code, name, unit, quantity, price, value.
const Regex& red_b() {
    static const Regex R(
        RED_KOD_NAME RED_MER R"(\s+)" RED_N R"(\s+)" RED_N R"(\s+)" RED_N R"(\s*$)", Regex::icase);
    return R;
}
// Anchored at both ends: after the label only the listed qualifiers may follow, in any number.
// "ДДС 20%" matches, while "Основа за лампа" stays an item because "лампа" is no qualifier.
const Regex& red_sbor() {
    static const Regex R(
        R"(^(общо|всичко|сума|обща\s+сума|междинн\w*|данъчн\w*\s+основ\w*|основа|ддс|д\.\s?д\.\s?с|за\s+плащане|дължим\w*|total|subtotal|vat|amount\s+due)(\s*(за\s+плащане|без\s+ддс|с\s+ддс|сума|стойност|\d{1,3}([.,]\d+)?\s*%|eur|евро|лв\.?|[:.\-–]))*\s*$)",
        Regex::icase);
    return R;
}
// The carry-over word stands alone or refers to a previous, next or new page. "Пренос на мебели"
// does not match, so a transport service with its own wording stays an item.
const Regex& red_prenos() {
    static const Regex R(
        R"(^(пренос|прехвърляне)(\s+(от|на|към)\s+(предходн\w+|предишн\w+|следващ\w+|нов\w+)\s*(страниц\w*)?)?\s*$|^(carried|brought)\s+forward\s*$)",
        Regex::icase);
    return R;
}
#undef RED_N
#undef RED_MER
#undef RED_KOD_NAME

// Every run of white space as one space.
std::string one_space(std::string_view text) {
    static const Regex WS(R"(\s+)");
    return WS.replace_all(text, " ");
}

// Breaks go without a space in their place, so a number or code wrapped inside a cell is joined
// again: "AB-12", break, "34" gives "AB-1234". Names go through `one_space` instead, which keeps
// their words apart.
std::string without_breaks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '\n' && c != '\r') out.push_back(c);
    return out;
}

// `text` without the code points of `chars` at either end.
std::string strip_cp(std::string_view text, std::u32string_view chars) {
    // Trimming works on UTF-32 because the en dash and the middle dot take several bytes in UTF-8;
    // comparing single bytes could cut a Cyrillic letter in half.
    std::u32string s = common::to_u32(text);
    size_t b = 0, e = s.size();
    while (b < e && chars.find(s[b]) != std::u32string_view::npos)
        ++b;
    while (e > b && chars.find(s[e - 1]) != std::u32string_view::npos)
        --e;
    return common::to_utf8(s.substr(b, e - b));
}

// A name as total-row labels are compared: white space reduced, trimmed of spaces, points,
// colons, asterisks, hyphens and en dashes.
std::string label_text(std::string_view name) {
    return strip_cp(one_space(name), U" .:*-\u2013");
}

// Expects text already reduced by `label_text`; with "Пренос:" passed as it stands the comparison
// would fail on the colon.
bool is_bare_prenos(std::string_view label) {
    const std::string low = common::to_lower(label);
    return low == "пренос" || low == "прехвърляне";
}

// quantity × price, rounded to cents, against the value. A small allowance for the binary
// representation keeps a difference of exactly the limit (in decimal) within it.
bool product_within(double quantity, double price, double value, double limit) {
    // The product is rounded before the comparison, as a printed value is: 3 × 0.333 = 0.999
    // counts as 1.00. The caller chooses the limit, a loose one to accept a text row and a strict
    // one for `ok`.
    return std::fabs(common::round2(quantity * price) - value) <= limit + 1e-9;
}

bool blank_cell(const std::string& cell) {
    return common::trim(cell).empty();
}

// ---- Header map ------------------------------------------------------------------------------

enum Field { IME, MQRKA, KOLICHESTVO, CENA, STOINOST };

struct ColumnWords {
    Field field;
    std::vector<std::string> words;
};

// The column words, fields in the order their longest words are looked for.
const std::array<ColumnWords, 5>& red_kol() {
    // Words are searched for inside headings that `_red_norm` has reduced, so they must be lower
    // case with single spaces; a capital letter here would never match.
    static const std::array<ColumnWords, 5> K = {{
        {IME, {"наименование", "описание", "стока", "услуга", "артикул", "продукт", "текст"}},
        {MQRKA, {"мярка", "м/е", "мерна единица", "единица"}},
        {KOLICHESTVO, {"количество", "к-во", "кол-во", "quantity"}},
        {CENA, {"ед. цена", "ед.цена", "единична", "цена", "unit"}},
        {STOINOST, {"стойност", "сума", "amount"}},
    }};
    return K;
}

// Among equally long candidates of one column: value, unit, quantity, name, price.
int field_rank(Field f) {
    // The column is compared before this rank, so the rank decides only between fields found in
    // the same cell. A heading "цена/сума" has two words of four letters, and the value takes the
    // column.
    switch (f) {
        case STOINOST:
            return 0;
        case MQRKA:
            return 1;
        case KOLICHESTVO:
            return 2;
        case IME:
            return 3;
        case CENA:
            return 4;
    }
    return 5;
}

// A value heading that includes VAT ("Стойност с ДДС"), as opposed to the net value.
bool with_vat(const std::string& heading) {
    // The letter before "ддс" must stand alone, at the start or after a non-letter, so neither
    // "без ддс" nor a word that merely ends in "с" counts. The pattern is lower case and needs a
    // heading from `_red_norm`.
    static const Regex GROSS(R"((^|[^\p{L}])с\s*ддс)");
    return GROSS.search(heading);
}

// The reference points into the caller's map, so `_red_po_zaglavie` tests and fills a column
// through the same variable.
int& column_of(HeaderMap& map, Field f) {
    switch (f) {
        case IME:
            return map.ime;
        case MQRKA:
            return map.mqrka;
        case KOLICHESTVO:
            return map.kolichestvo;
        case CENA:
            return map.cena;
        case STOINOST:
            return map.stoinost;
    }
    return map.ime;
}

// An unmapped column (-1) and a row shorter than the headings both give empty text, which
// `_red_num` turns into none.
std::string cell_at(const TableRow& row, int column) {
    if (column < 0 || size_t(column) >= row.size()) return {};
    return row[size_t(column)];
}

}  // namespace

// ---- Numbers and labels ----------------------------------------------------------------------

std::optional<double> _red_num(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char32_t c : common::to_u32(text)) {
        if (c == U' ' || c == 0xA0 || c == 0x202F || c == 0x2009 || c == U'\n' || c == U'\r') {
            continue;
        }
        // Both marks become points, so a number holding a thousands mark and a decimal mark ends
        // up with two and is refused below: "1.234,56" turns into "1.234.56". A single mark is
        // read as the decimal one, so "1,234" gives 1.234.
        if (c == U',') c = U'.';
        // Past this test each character is ASCII, so the cast to `char` loses nothing.
        if (c > 0x7F) return std::nullopt;
        s.push_back(char(c));
    }
    if (s.empty() || s == "." || s == "-") return std::nullopt;
    // A minus is accepted only in front. After this loop `read_decimal` sees nothing but digits,
    // one point at most and that minus; "1e5" and "+5" have been refused.
    size_t i = s[0] == '-' ? 1 : 0;
    int points = 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '.') {
            if (++points > 1) return std::nullopt;
        } else if (s[i] < '0' || s[i] > '9') {
            return std::nullopt;
        }
    }
    return common::read_decimal(s);
}

std::optional<double> _red_num(const Json& value) {
    if (value.is_number()) {
        const double v = value.get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (value.is_string()) return _red_num(value.get<std::string>());
    return std::nullopt;
}

bool _red_e_chislo(std::string_view cell) {
    const std::string t = common::trim(cell);
    return !t.empty() && red_num_cell().search(without_breaks(t));
}

// NFKC runs first because it turns no-break spaces and compatibility letters into plain ones,
// which the later steps then handle. The headings and the line memory's keys both depend on this
// result: a change here would leave accounts stored under the old keys unfound.
std::string _red_norm(std::string_view text) {
    return common::trim(one_space(common::to_lower(common::nfkc(text))));
}

bool _red_sbor_ne_e_pozicia(std::string_view name) {
    const std::string t = label_text(name);
    // An empty name is no total row. The limit of 40 counts code points, since Cyrillic letters
    // take two bytes each. `_sbor_red` passes text that is already reduced; reducing it again
    // changes nothing.
    if (t.empty() || common::length_cp(t) > 40) return false;
    return red_sbor().search(t) || red_prenos().search(t);
}

bool _sbor_red(const Line& line) {
    const std::string t = label_text(line.ime);
    if (!_red_sbor_ne_e_pozicia(t)) return false;
    // Only the bare word gets this second look. "Пренос" with quantity 1 and price 50 is a
    // transport item, but "Пренос от предходна страница" is dropped whatever numbers its row
    // holds.
    if (is_bare_prenos(t)) return !line.kolichestvo && !line.cena;
    return true;
}

// ---- Tables ----------------------------------------------------------------------------------

std::optional<HeaderMap> _red_po_zaglavie(const Table& table) {
    if (table.empty()) return std::nullopt;
    struct Candidate {
        size_t length;
        int column;
        Field field;
        bool gross;  // a value column that includes VAT
    };
    std::vector<Candidate> candidates;
    const TableRow& head = table.front();
    for (size_t col = 0; col < head.size(); ++col) {
        const std::string cell = _red_norm(head[col]);
        if (cell.empty()) continue;
        // One cell may become a candidate for several fields, once for each, with the length of
        // the longest word found. Lengths are in code points; bytes would count Cyrillic words
        // double against "quantity" or "unit".
        for (const auto& kol : red_kol()) {
            size_t best = 0;
            for (const auto& w : kol.words) {
                const size_t len = common::length_cp(w);
                if (len > best && cell.find(w) != std::string::npos) best = len;
            }
            if (best > 0) {
                candidates.push_back(
                    {best, int(col), kol.field, kol.field == STOINOST && with_vat(cell)});
            }
        }
    }
    // Two value columns whose words are equally long ("Стойност без ДДС", "Стойност с ДДС"):
    // the line's value is the net one, the amount that splits set against a document's base.
    for (auto& c : candidates) {
        if (!c.gross) continue;
        const bool net_rival = std::any_of(
            candidates.begin(), candidates.end(),
            [&](const auto& o) { return o.field == STOINOST && !o.gross && o.length == c.length; });
        // The flag is dropped when no net heading has the same word length. Left set, it would
        // place the column behind every equally long heading, those of other fields included.
        if (!net_rival) c.gross = false;
    }
    // Longest word first, then net before gross, then the rightmost column. For "Стойност без ДДС"
    // in column 4 and "Стойност с ДДС" in column 5 both words have 8 letters; the flag puts column
    // 4 first, where position alone would choose 5.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return std::make_tuple(-long(a.length), a.gross, -a.column, field_rank(a.field)) <
               std::make_tuple(-long(b.length), b.gross, -b.column, field_rank(b.field));
    });
    HeaderMap map;
    std::vector<bool> used(head.size(), false);
    for (const auto& c : candidates) {
        int& col = column_of(map, c.field);
        // The first candidate wins, and a column serves one field. With "Единична стойност" in
        // column 3 and "Стойност" in column 4, the value takes 4; its second candidate, column 3,
        // is skipped, and the price then takes 3.
        if (col >= 0 || used[size_t(c.column)]) continue;
        col = c.column;
        used[size_t(c.column)] = true;
    }
    if (map.ime < 0 || map.stoinost < 0) return std::nullopt;
    return map;
}

std::optional<Line> _red_po_stroezh(const TableRow& row) {
    std::vector<size_t> numbers;
    for (size_t i = 0; i < row.size(); ++i)
        if (_red_e_chislo(row[i])) numbers.push_back(i);
    if (numbers.size() < 3) return std::nullopt;
    // Counted from the right, so a leading row number does no harm. In "1 | Кабел | 10 | м | 2,00
    // | 20,00" the number cells are 0, 2, 4 and 5, which gives quantity 2, price 4 and value 5.
    const size_t v = numbers[numbers.size() - 1], p = numbers[numbers.size() - 2],
                 q = numbers[numbers.size() - 3];
    Line line;
    // Walks from the cell before the price back to the one after the quantity, so the text nearest
    // the price becomes the unit. When quantity and price are neighbours the loop does not run and
    // the unit stays empty.
    for (size_t i = p; i-- > q + 1;) {
        if (!blank_cell(row[i]) && !_red_e_chislo(row[i])) {
            line.mqrka = common::trim(row[i]);
            break;
        }
    }
    // The name is the longest text left of the quantity; a code may stand before or after it.
    std::vector<std::pair<size_t, std::string>> left;
    for (size_t i = 0; i < q; ++i) {
        std::string t = common::trim(row[i]);
        if (!t.empty()) left.emplace_back(i, std::move(t));
    }
    size_t name_at = left.size();
    size_t longest = 0;
    for (size_t k = 0; k < left.size(); ++k) {
        const size_t len = common::length_cp(left[k].second);
        // The first cell is taken unconditionally; later ones must be strictly longer, so the
        // leftmost of equally long texts is the name.
        if (name_at == left.size() || len > longest) {
            name_at = k;
            longest = len;
        }
    }
    std::string name = name_at < left.size() ? left[name_at].second : std::string();
    for (size_t k = 0; k < left.size(); ++k) {
        if (k == name_at) continue;
        const std::string code = without_breaks(left[k].second);
        // `rfind(code, 0) != 0` means the name does not begin with this text; a code that the name
        // already opens with is not recorded again. The leftmost fitting cell wins.
        if (red_kod().search(code) && name.rfind(code, 0) != 0) {
            line.kod = code;
            break;
        }
    }
    line.ime = common::trim(one_space(name));
    line.kolichestvo = _red_num(row[q]);
    line.cena = _red_num(row[p]);
    const auto value = _red_num(row[v]);
    // `stoinost` is a plain number with no state for "missing", so a row whose value cannot be
    // read is dropped, while quantity and price may stay none.
    if (!value) return std::nullopt;
    line.stoinost = *value;
    return line;
}

std::vector<Line> _red_ot_tablici(const std::vector<Table>& tables) {
    std::vector<Line> out;
    for (const Table& table : tables) {
        // The heading row counts towards the three rows.
        if (table.size() < 3) continue;
        const auto map = _red_po_zaglavie(table);
        std::vector<Line> lines;
        // With a header map row 0 holds the headings. Without one it may already be an item and is
        // read by structure like the others.
        for (size_t r = map ? 1 : 0; r < table.size(); ++r) {
            const TableRow& row = table[r];
            if (std::all_of(row.begin(), row.end(), blank_cell)) continue;
            if (!map) {
                if (auto line = _red_po_stroezh(row)) lines.push_back(std::move(*line));
                continue;
            }
            const auto value = _red_num(cell_at(row, map->stoinost));
            const std::string name = common::trim(cell_at(row, map->ime));
            if (!value) {
                // A row without a value carries on the name of the line above (a wrapped name).
                if (!lines.empty() && !name.empty()) {
                    lines.back().ime += " " + common::trim(one_space(name));
                }
                continue;
            }
            Line line;
            line.ime = common::trim(one_space(name));
            line.mqrka = common::trim(cell_at(row, map->mqrka));
            if (map->kolichestvo >= 0) line.kolichestvo = _red_num(cell_at(row, map->kolichestvo));
            if (map->cena >= 0) line.cena = _red_num(cell_at(row, map->cena));
            line.stoinost = *value;
            lines.push_back(std::move(line));
        }
        // Total rows go only after the whole table is read, because a label can wrap: "Обща" with
        // a value, then "сума" without one, is recognised once joined. It also means that the
        // minimum of two lines below counts items alone.
        std::erase_if(lines, _sbor_red);
        // A lone line from a table without headings is more likely noise than an item.
        if (!lines.empty() && (map || lines.size() >= 2)) {
            out.insert(out.end(), std::make_move_iterator(lines.begin()),
                       std::make_move_iterator(lines.end()));
        }
    }
    return out;
}

// Each page's tables are read on their own. A table that continues on the next page without
// repeating its headings is therefore read by structure there.
std::vector<Line> _red_ot_tablici(const std::vector<run::PdfPageLayout>& pages) {
    std::vector<Table> tables;
    for (const auto& page : pages) {
        for (auto& t : _tables_on_page(page))
            tables.push_back(std::move(t));
    }
    return _red_ot_tablici(tables);
}

// ---- Text ------------------------------------------------------------------------------------

std::vector<Line> _red_ot_tekst(std::string_view text) {
    std::vector<Line> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string row = common::trim(text.substr(start, end - start));
        start = end + 1;
        // The shortest row that could pass has 12 characters: a name of 4, one each for quantity,
        // unit, price and value, and 4 spaces. The test saves running the patterns and loses no
        // line.
        if (common::length_cp(row) < 12) continue;
        // Groups: 1 code, 2 name, then quantity, unit (A) or unit, quantity (B), price, value.
        struct Try {
            const Regex* re;
            int quantity, unit;
        };
        // The second order is tried whenever the first fails at any step, be it the pattern, a
        // number, the name or the product. The first order that passes them all gives the row's
        // single line.
        for (const Try& t : {Try{&red_a(), 3, 4}, Try{&red_b(), 4, 3}}) {
            const auto m = t.re->find(row);
            if (!m) continue;
            const auto& g = *m;
            const auto quantity = _red_num(g[size_t(t.quantity)]);
            const auto price = _red_num(g[5]);
            const auto value = _red_num(g[6]);
            if (!quantity || !price || !value) continue;
            const std::string name = strip_cp(one_space(g[2]), U" .\u00b7-");
            if (common::length_cp(name) < 4) continue;
            // This check keeps out prose and dates that merely look like a row. The allowance is
            // 0.05 up to a value of 5.00 and 1% above it, so 10.00 for a value of 1000.00. A line
            // accepted here can still get `ok` false under the 0.02 limit in `_izberi_redove`.
            if (!product_within(*quantity, *price, *value,
                                std::max(0.05, 0.01 * std::fabs(*value)))) {
                continue;
            }
            Line line;
            line.kod = common::trim(g[1]);
            line.ime = name;
            line.mqrka = g[size_t(t.unit)];
            line.kolichestvo = quantity;
            line.cena = price;
            line.stoinost = *value;
            out.push_back(std::move(line));
            break;
        }
    }
    return out;
}

// ---- Whole document --------------------------------------------------------------------------

Extracted _izberi_redove(std::vector<Line> from_tables, std::string_view text) {
    Extracted out{std::move(from_tables), "таблица"};
    if (out.lines.size() < 2) {
        std::vector<Line> from_text = _red_ot_tekst(text);
        std::erase_if(from_text, _sbor_red);
        // The text must give strictly more lines, so one line each keeps the table's. Total rows
        // are removed first, or they would tip this count. When neither source has lines the kind
        // stays "таблица".
        if (from_text.size() > out.lines.size()) {
            out.lines = std::move(from_text);
            out.kak = "текст";
        }
    }
    int n = 0;
    for (Line& line : out.lines) {
        // Numbers are given last, after total rows are gone and the source is chosen, so they run
        // from 1 without gaps.
        line.n = ++n;
        line.ok = std::nullopt;
        if (line.kolichestvo && line.cena) {
            line.ok = product_within(*line.kolichestvo, *line.cena, line.stoinost, 0.02);
        }
    }
    return out;
}

Extracted izvleki_redove(const std::filesystem::path& path) {
    if (common::to_lower(path.extension().string()) != ".pdf") return {{}, "скан"};
    try {
        const auto pages = run::pdf_layouts(path);
        std::string text;
        for (size_t i = 0; i < pages.size(); ++i) {
            // Without this break the last line of a page and the first of the next would join into
            // one row for `_red_ot_tekst`.
            if (i > 0) text.push_back('\n');
            text += pages[i].text;
        }
        return _izberi_redove(_red_ot_tablici(pages), text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "line items of %s: %s\n", path.string().c_str(), e.what());
        return {{}, "грешка"};
    }
}

// `line_from_json` reads these keys back from the lines cache, so a renamed key must change in
// both. A missing quantity, price or `ok` is written as null, which is read back as none.
Json line_json(const Line& line) {
    Json out = Json::object();
    out["n"] = line.n;
    out["kod"] = line.kod;
    out["ime"] = line.ime;
    out["mqrka"] = line.mqrka;
    out["kolichestvo"] = line.kolichestvo ? Json(*line.kolichestvo) : Json();
    out["cena"] = line.cena ? Json(*line.cena) : Json();
    out["stoinost"] = line.stoinost;
    out["ok"] = line.ok ? Json(*line.ok) : Json();
    return out;
}

}  // namespace tavrix::lines
