// Stand-in for the PDF line reader until it is part of this build: no file yields lines of its
// own, and the number and text rules are the plain forms of the reader's.

#include "common/decimal.h"
#include "common/text.h"
#include "lines/lines.h"
#include "lines/store_private.h"

#include <algorithm>

namespace tavrix::lines {

// Sorts paths by lower-cased extension alone, without opening the file, and returns an empty line
// list for both outcomes, so any lines a caller gets must come from elsewhere. The other functions
// are pure text rules that share no state: one parses cell numbers, one normalises headings, one
// recognises sum labels. Each of them first walks the text as code points, so that no-break spaces
// and Cyrillic letters are handled whole and not byte by byte.
Extracted izvleki_redove(const std::filesystem::path& path) {
    const std::string ext = common::to_lower(path.extension().string());
    if (ext != ".pdf") return {{}, "скан"};
    return {{}, "таблица"};
}

std::optional<double> _red_num(const common::Json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    std::string text;
    for (char32_t cp : common::to_u32(value.get<std::string>())) {
        if (cp == U' ' || cp == U'\u00a0' || cp == U'\u202f' || cp == U'\u2009' || cp == U'\n' ||
            cp == U'\r')
            continue;
        // The comma becomes a point before points are counted: "1 234,56" turns into "1234.56" and
        // parses, while "1.234,56" turns into "1.234.56" and fails on its second point.
        text += common::to_utf8(std::u32string(1, cp == U',' ? U'.' : cp));
    }
    if (text.empty() || text == "." || text == "-") return std::nullopt;
    std::size_t i = text[0] == '-' ? 1 : 0;
    int points = 0;
    for (; i < text.size(); ++i) {
        if (text[i] == '.') {
            if (++points > 1) return std::nullopt;
        } else if (text[i] < '0' || text[i] > '9') {
            // A minus is accepted only in front, so "5-" ends here, as do "20%" and every byte of
            // a non-ASCII letter.
            return std::nullopt;
        }
    }
    return common::read_decimal(text);
}

std::string _red_norm(std::string_view text) {
    std::string out;
    bool space = false;
    for (char32_t cp : common::to_u32(common::to_lower(common::nfkc(text)))) {
        if (common::is_space(cp)) {
            space = true;
            continue;
        }
        // A pending space is written only when another character follows, which drops trailing
        // white space; the empty check drops leading white space.
        if (space && !out.empty()) out += ' ';
        space = false;
        out += common::to_utf8(std::u32string(1, cp));
    }
    return out;
}

bool _red_sbor_ne_e_pozicia(std::string_view name) {
    // Both patterns are anchored at each end, so a sum word must be followed by nothing but known
    // tail words: "ДДС 20%" matches, "ДДС консултация" does not. Being static, they are built
    // once, on the first call.
    static const common::Regex sum(
        R"(^(общо|всичко|сума|обща\s+сума|междинн\w*|данъчн\w*\s+основ\w*|основа|ддс|д\.\s?д\.\s?с|за\s+плащане|дължим\w*|total|subtotal|vat|amount\s+due)(\s*(за\s+плащане|без\s+ддс|с\s+ддс|сума|стойност|\d{1,3}([.,]\d+)?\s*%|eur|евро|лв\.?|[:.\-–]))*\s*$)",
        common::Regex::icase);
    static const common::Regex carry(
        R"(^(пренос|прехвърляне)(\s+(от|на|към)\s+(предходн\w+|предишн\w+|следващ\w+|нов\w+)\s*(страниц\w*)?)?\s*$|^(carried|brought)\s+forward\s*$)",
        common::Regex::icase);
    std::u32string text;
    bool space = false;
    for (char32_t cp : common::to_u32(name)) {
        if (common::is_space(cp)) {
            space = true;
            continue;
        }
        if (space && !text.empty()) text += U' ';
        space = false;
        text += cp;
    }
    const auto strip = [](char32_t cp) {
        return cp == U' ' || cp == U'.' || cp == U':' || cp == U'*' || cp == U'-' || cp == U'–';
    };
    // Decoration goes first because the anchored patterns would fail on it: "** Общо:" is tested
    // as "Общо".
    while (!text.empty() && strip(text.front()))
        text.erase(text.begin());
    while (!text.empty() && strip(text.back()))
        text.pop_back();
    // The limit counts code points, so 40 Cyrillic letters still pass.
    if (text.empty() || text.size() > 40) return false;
    const std::string utf8 = common::to_utf8(text);
    return sum.search(utf8) || carry.search(utf8);
}

}  // namespace tavrix::lines
