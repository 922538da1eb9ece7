// The text beneath every field rule: the words of a text and the edits between two of them,
// labels as OCR reads them (digits for letters, words in two alphabets), printed amounts and
// dates, VAT numbers, and the layout of plain document text. What is found here carries no
// meaning yet; the rules of parties, totals and the document's own fields give it one.

#include "common/amount.h"
#include "common/decimal.h"
#include "common/text.h"
#include "engine/engine_private.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::engine {

namespace internal {

// Text that is empty, does not start with a digit or overflows an int gives 0, because from_chars
// then leaves the value untouched. make_date refuses a month or day of 0, so such a result does
// not become a date.
int whole(const std::string& digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// Splits on runs of white space, so leading, trailing or doubled spaces yield no empty words.
// Empty text gives an empty list.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::u32string word;
    for (char32_t c : common::to_u32(text)) {
        if (common::is_space(c)) {
            if (!word.empty()) out.push_back(common::to_utf8(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(common::to_utf8(word));
    return out;
}

// Counts the insertions, deletions and substitutions that turn a into b, keeping two rows of the
// table instead of all of it. The limit only cuts off pairs whose lengths already differ by more
// than it, answering limit + 1. Other pairs get their exact count, which may also exceed the
// limit, so compare the result with the limit.
size_t edits_between(const std::u32string& a, const std::u32string& b, size_t limit) {
    if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
    std::vector<size_t> row(b.size() + 1), next(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j - 1] is the cost of the two shorter prefixes, so equal letters add nothing.
            // The other two candidates below drop a letter of a or insert one of b. "cart" against
            // "cat" comes to 1.
            const size_t change = row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            next[j] = std::min({change, row[j] + 1, next[j - 1] + 1});
        }
        // After the swap the finished row is in row, which is why the result is read from there.
        // With an empty a the loop does not run, and row still holds b.size() as its last entry.
        std::swap(row, next);
    }
    return row[b.size()];
}

// Trims white space and separators from both ends and leaves those inside alone. Text made only of
// such characters comes back empty.
std::string strip_punct(std::string_view s) {
    std::u32string u = common::to_u32(s);
    auto junk = [](char32_t c) {
        return common::is_space(c) || c == U':' || c == U',' || c == U';' || c == U'-' ||
               c == U'–' || c == U'|' || c == U'/' || c == U'_' || c == U'.' || c == U'"' ||
               c == U'‘' || c == U'`';
    };
    size_t b = 0, e = u.size();
    while (b < e && junk(u[b]))
        ++b;
    while (e > b && junk(u[e - 1]))
        --e;
    // A trailing point belongs to abbreviations such as "ЕООД." rarely, but to "Ltd." often.
    std::u32string core = u.substr(b, e - b);
    // u[e] is the first character cut from the end, so the point counts only when it directly
    // follows the kept text: "Acme Ltd.," becomes "Acme Ltd.", while "Sofia." loses its point.
    if (e < u.size() && u[e] == U'.' && core.size() >= 2) {
        // Keep the point of abbreviated legal forms: "S.A.", "d.o.o.", "Ltd.", "Inc.".
        const size_t space = core.find_last_of(U' ');
        const std::u32string last = space == std::u32string::npos ? core : core.substr(space + 1);
        const std::string low = to_lower(common::to_utf8(last));
        if (last.find(U'.') != std::u32string::npos || low == "ltd" || low == "inc" ||
            low == "co") {
            core += U'.';
        }
    }
    return common::to_utf8(core);
}

// The lookahead for a digit stops partial matches: "1.234" gives nothing rather than "1.23", and
// "20,00 %" cannot slip past the percent check as "20,0".
const Regex& amount_re() {
    // Thousands groups by space, no-break space, point or comma; two decimals; never a rate. An
    // amount does not begin inside a word: in "7A57,72" OCR misread a digit, and "57,72" is only
    // the end of the amount.
    static const Regex RE(
        R"((?<![\d.,\p{L}])-?(?:\d{1,3}(?:[ \u00a0\u202f.,]\d{3})+|\d+)[.,]\d{1,2}(?![\d])(?!\s?%))");
    return RE;
}

namespace {

// Whole numbers of at most seven digits that touch no other digit, point or comma. A longer
// identifier such as "123456789" therefore gives no match at all, not its first seven digits.
const Regex& int_amount_re() {
    static const Regex RE(R"((?<![\d.,\p{L}])-?\d{1,7}(?![\d.,])(?!\s?%))");
    return RE;
}

}  // namespace

// Whole numbers are a fallback, tried only when no amount with decimals was found: "2 x 15,00"
// gives just 15.00 even with allow_integers, so the quantity is not taken for money.
std::vector<double> amounts_in(std::string_view text, bool allow_integers) {
    std::vector<double> out;
    for (const auto& m : amount_re().find_all(text)) {
        if (auto v = parse_amount(m[0])) out.push_back(*v);
    }
    if (out.empty() && allow_integers) {
        for (const auto& m : int_amount_re().find_all(text)) {
            if (auto v = parse_amount(m[0])) out.push_back(*v);
        }
    }
    return out;
}

namespace {

// The keys are lower case, so callers must lower the word before looking it up. The longest keys
// have nine letters, which matches the {3,9} in the patterns of dates_in; a longer name would need
// both changed.
const std::map<std::string, int>& month_names() {
    static const std::map<std::string, int> M = {
        {"януари", 1},    {"февруари", 2},  {"март", 3},      {"април", 4},     {"май", 5},
        {"юни", 6},       {"юли", 7},       {"август", 8},    {"септември", 9}, {"октомври", 10},
        {"ноември", 11},  {"декември", 12}, {"january", 1},   {"february", 2},  {"march", 3},
        {"april", 4},     {"may", 5},       {"june", 6},      {"july", 7},      {"august", 8},
        {"september", 9}, {"october", 10},  {"november", 11}, {"december", 12}, {"jan", 1},
        {"feb", 2},       {"mar", 3},       {"apr", 4},       {"jun", 6},       {"jul", 7},
        {"aug", 8},       {"sep", 9},       {"sept", 9},      {"oct", 10},      {"nov", 11},
        {"dec", 12}};
    return M;
}

// Builds an ISO date, or an empty string when the day does not exist. Two-digit years fall in this
// century: 24 becomes 2024.
std::string make_date(int y, int m, int d) {
    if (y < 100) y += 2000;
    if (y < 1990 || y > 2100 || m < 1 || m > 12 || d < 1) return {};
    static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max_day = DAYS[m - 1];
    // The table gives February 29 days and this line takes one away outside leap years: 2000 keeps
    // 29, while 2100 gets 28.
    if (m == 2 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max_day = 28;
    if (d > max_day) return {};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

}  // namespace

// Runs four patterns over the whole text one after another and gathers the hits that make_date
// accepts. Numeric dates are read day first, so "03/04/2024" becomes 2024-04-03.
std::vector<DateHit> dates_in(std::string_view text) {
    static const Regex NUMERIC(
        R"((?<!\d)(\d{1,2})\s?[./\-]\s?(\d{1,2})\s?[./\-]\s?(\d{4}|\d{2})(?!\d))");
    static const Regex ISO(R"((?<!\d)(\d{4})-(\d{2})-(\d{2})(?!\d))");
    static const Regex WORDY(R"((?<!\d)(\d{1,2})\.?\s+([a-zа-я]{3,9})\.?\s+(\d{4})(?!\d))",
                             Regex::icase);
    static const Regex WORDY_US(R"(\b([a-z]{3,9})\.?\s+(\d{1,2}),?\s+(\d{4})(?!\d))", Regex::icase);
    std::vector<DateHit> out;
    // Inside this lambda, whole is the matched text and hides the function of that name. Positions
    // are byte offsets into the UTF-8 text, not character counts.
    auto add = [&](const std::string& whole, const std::string& iso) {
        if (iso.empty()) return;
        size_t p = text.find(whole);
        out.push_back({iso, p == std::string_view::npos ? 0 : p});
    };
    for (const auto& m : ISO.find_all(text)) {
        add(m[0], make_date(whole(m[1]), whole(m[2]), whole(m[3])));
    }
    for (const auto& m : NUMERIC.find_all(text)) {
        add(m[0], make_date(whole(m[3]), whole(m[2]), whole(m[1])));
    }
    for (const auto& m : WORDY.find_all(text)) {
        // The pattern accepts any word of three to nine letters between the day and the year; the
        // lookup is what decides that it is a month.
        auto it = month_names().find(to_lower(m[2]));
        if (it != month_names().end()) {
            add(m[0], make_date(whole(m[3]), it->second, whole(m[1])));
        }
    }
    for (const auto& m : WORDY_US.find_all(text)) {
        auto it = month_names().find(to_lower(m[1]));
        if (it != month_names().end()) {
            add(m[0], make_date(whole(m[3]), it->second, whole(m[2])));
        }
    }
    // Hits were gathered pattern by pattern, so they need sorting into text order; parse_date
    // relies on the first one being the earliest.
    std::sort(out.begin(), out.end(),
              [](const DateHit& a, const DateHit& b) { return a.pos < b.pos; });
    return out;
}

// Counts only the Cyrillic block and the unaccented Latin letters. Digits, signs and accented
// letters such as "é" fall in neither count.
Alphabets alphabets_of(const std::u32string& text) {
    Alphabets a;
    for (char32_t c : text) {
        if (c >= 0x400 && c <= 0x4FF) ++a.cyrillic;
        if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) ++a.latin;
    }
    return a;
}

// Changes only letters that have a pair in LOOKALIKES, so a word may still be mixed afterwards.
void in_one_alphabet(std::u32string& text, bool latin) {
    for (auto& c : text) {
        for (const auto& [cy, la] : LOOKALIKES) {
            if (latin && c == cy) c = la;
            if (!latin && c == la) c = cy;
        }
    }
}

std::string as_label(std::string_view text) {
    std::string out;
    for (const auto& word : words_of(text)) {
        std::u32string u = common::to_u32(word);
        bool letters = false;
        for (char32_t c : u)
            letters = letters || u_isalpha(static_cast<UChar32>(c));
        // A leading 0 or 3 is taken for a misread letter only when a letter follows it:
        // "3адължение" becomes "Задължение", but "30" and "3-ти" stay as they are. The length test
        // guards u[1].
        if (letters && u.size() >= 2 && u_isalpha(static_cast<UChar32>(u[1]))) {
            if (u[0] == U'0') u[0] = U'О';
            if (u[0] == U'3') u[0] = U'З';
        }
        const Alphabets a = alphabets_of(u);
        // Counted after the digits were replaced, so a restored letter takes part. The first
        // character picks the alphabet: Cyrillic if it lies in that block, otherwise Latin, even
        // when it is a digit or sign.
        if (a.cyrillic > 0 && a.latin > 0) in_one_alphabet(u, !(u[0] >= 0x400 && u[0] <= 0x4FF));
        if (!out.empty()) out += ' ';
        out += common::to_utf8(u);
    }
    return out;
}

}  // namespace internal

namespace {

bool has_digit(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Reads a string that must be an amount and nothing else: a currency sign or any other letter
// refuses it. Spaces of all kinds and apostrophes become a plain space first, so "1'234.50" is
// grouped like "1 234.50".
std::optional<double> parse_amount(std::string_view text) {
    std::string s;
    bool negative = false;
    for (char32_t c : common::to_u32(trim(text))) {
        if (c == U'-' || c == U'−') {
            // A minus is accepted only before the first digit, mark or space, which refuses ranges
            // such as "10-20".
            if (!s.empty()) return std::nullopt;
            negative = true;
        } else if (c >= U'0' && c <= U'9') {
            s += char(c);
        } else if (c == U'.' || c == U',') {
            s += char(c);
        } else if (common::is_space(c) || c == U'\u00a0' || c == U'\u202f' || c == U'\'') {
            s += ' ';
        } else {
            return std::nullopt;
        }
    }
    if (s.empty() || !has_digit(s)) return std::nullopt;
    // The decimal mark is the last point or comma followed by one or two digits; every other
    // mark and space separates thousands and must then sit before a group of three.
    size_t mark = s.find_last_of(".,");
    std::string whole, frac;
    if (mark != std::string::npos) {
        std::string after = s.substr(mark + 1);
        const bool decimals =
            !after.empty() && after.size() <= 2 && after.find(' ') == std::string::npos;
        // "1.234,56" splits into "1.234" and "56" and ends as 1234.56. In "1.234" three digits
        // follow the mark, so all of it is the whole part and the result is 1234.
        whole = decimals ? s.substr(0, mark) : s;
        if (decimals) frac = after;
    } else {
        whole = s;
    }
    // Check the groups of the whole part.
    std::string digits;
    std::vector<std::string> groups;
    std::string cur;
    for (char c : whole) {
        if (c >= '0' && c <= '9') {
            cur += c;
        } else {
            // An empty group means a separator at the start or two in a row, as in "1  234". The
            // same test after the loop refuses "12." and ",50".
            if (cur.empty()) return std::nullopt;
            groups.push_back(cur);
            cur.clear();
        }
    }
    if (cur.empty()) return std::nullopt;
    groups.push_back(cur);
    for (size_t i = 1; i < groups.size(); ++i) {
        if (groups[i].size() != 3) return std::nullopt;
    }
    // Digits without separators may be of any length, but once there are groups the first has at
    // most three: "1234567" passes and "1234 567" does not.
    if (groups.size() > 1 && groups[0].size() > 3) return std::nullopt;
    for (const auto& g : groups)
        digits += g;
    const auto v = common::read_decimal(digits + (frac.empty() ? "" : "." + frac));
    if (!v) return std::nullopt;
    return round2(negative ? -*v : *v);
}

std::string parse_date(std::string_view text) {
    auto hits = internal::dates_in(text);
    return hits.empty() ? std::string() : hits.front().iso;
}

// Returns the first acceptable number with its country letters in front and its spaces removed, or
// an empty string.
std::string find_vat_number(std::string_view raw) {
    // OCR reads the Latin "BG" before a Bulgarian number as Cyrillic "ВС" or "ВG" now and then.
    static const Regex BG_LOOKALIKE(R"((?<![\p{L}\d])[ВB8][СCGБ6]\s?(\d{9}(?:\d{4})?)(?!\d))");
    // Only nine or thirteen digits after the pair trigger the rewrite, so "ВС 123456789" becomes
    // "BG123456789". The search below runs on this copy, not on raw.
    const std::string text = BG_LOOKALIKE.replace_all(raw, "BG$1");
    static const Regex VATNO(
        R"((?<![A-Za-z0-9])(AT|BE|BG|CY|CZ|DE|DK|EE|EL|ES|FI|FR|HR|HU|IE|IT|LT|LU|LV|MT|NL|PL|PT|RO|SE|SI|SK|XI)\s?([0-9A-Z][0-9A-Z ]{6,13}[0-9A-Z])(?![A-Za-z0-9]))");
    // An IBAN also begins with a country's letters ("IBAN DE23 7800 0939 ..."): never a VAT number.
    static const Regex AFTER_IBAN(R"(\biban\W{0,3}$)", Regex::icase);
    size_t from = 0;
    for (const auto& m : VATNO.find_all(text)) {
        // The text before each match is needed for the IBAN test. Moving from past the match makes
        // a number that occurs twice resolve to its own place each time.
        const size_t at = text.find(m[0], from);
        from = at + m[0].size();
        if (AFTER_IBAN.search(std::string_view(text).substr(0, at))) continue;
        std::string body;
        for (char c : m[2]) {
            if (c != ' ') body += c;
        }
        // A national number has digits, and at most a few letters (ATU..., FR keys, NL ...B01).
        if (digits_of(body).size() < 7 || body.size() > 12) continue;
        // Words in capitals can match the pattern too, such as "DEPARTMENT" with DE in front; the
        // digit count above has removed them by now.
        return m[1] + body;
    }
    return {};
}

// Two spaces between segments are the same gap at which layout_from_text starts a new segment, so
// the columns remain distinguishable in the joined text.
std::string LayoutLine::text() const {
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out += "  ";
        out += s.text;
    }
    return out;
}

// Turns each line of the text into a layout line, with positions counted in characters. Blank
// lines are kept without segments, so line indexes match the source; empty text gives one blank
// line, and a final newline adds one.
Layout layout_from_text(std::string_view text) {
    Layout layout;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::u32string u = common::to_u32(text.substr(start, end - start));
        LayoutLine line;
        std::u32string cur;
        size_t col = 0, seg_start = 0, spaces = 0;
        // Closes the current segment. Trailing spaces go first so that the end position is that of
        // the last visible character; an empty segment is not stored.
        auto flush = [&] {
            while (!cur.empty() && common::is_space(cur.back()))
                cur.pop_back();
            if (!cur.empty()) {
                line.segments.push_back(
                    {common::to_utf8(cur), double(seg_start), double(seg_start + cur.size())});
            }
            cur.clear();
        };
        for (char32_t c : u) {
            size_t width = c == U'\t' ? 4 : 1;
            // Skipped before col moves on, so Windows line ends do not affect positions.
            if (c == U'\r') continue;
            if (c == U'\t' || (c == U' ' || c == U'\u3000')) {
                spaces += width;
                if (!cur.empty()) cur += U' ';
            } else {
                // A gap of two columns splits, and a tab counts as four, so one tab is enough. In
                // "Total  12" the digit 1 closes "Total" at 0 to 5, and "12" starts at 7.
                if (spaces >= 2 && !cur.empty()) {
                    flush();
                }
                if (cur.empty()) seg_start = col;
                spaces = 0;
                cur += c;
            }
            col += width;
        }
        // The last segment has no gap after it to close it.
        flush();
        // Collapse the single spaces kept inside segments.
        for (auto& seg : line.segments) {
            std::u32string v = common::to_u32(seg.text), w;
            for (char32_t c : v) {
                if (c == U' ' && !w.empty() && w.back() == U' ') continue;
                w += c;
            }
            seg.text = common::to_utf8(w);
        }
        layout.lines.push_back(std::move(line));
        // Without this stop the last line would be followed by a search starting beyond the end of
        // the text; the loop condition itself admits start == size, for text that ends in a
        // newline.
        if (end == text.size()) break;
        start = end + 1;
    }
    return layout;
}

}  // namespace tavrix::engine
