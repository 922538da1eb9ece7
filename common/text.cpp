/*
 * Converts UTF-8 to ICU's UTF-16 strings or to code points, works on the text there and converts
 * the result back. Case mapping, NFKC and regular expressions pass through to_icu and from_icu;
 * trimming, slicing, counting and digit extraction work on the output of to_u32. The two plain
 * comparisons, contains and starts_with_ci, read raw bytes instead. Regex holds one compiled
 * pattern that its calls share. When ICU reports an error, NFKC and replacement give back the
 * input text, while searches report no match or the matches found so far.
 */
#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>

namespace tavrix::common {
namespace {

icu::UnicodeString to_icu(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

// The root locale keeps the result independent of the computer's language: "I" becomes "i" even on
// a Turkish system.
std::string to_lower(std::string_view s) {
    auto u = to_icu(s);
    u.toLower(icu::Locale::getRoot());
    return from_icu(u);
}

// Full mapping can change the length, as "ß" becomes "SS", so positions in the input do not carry
// over to the result.
std::string to_upper(std::string_view s) {
    auto u = to_icu(s);
    u.toUpper(icu::Locale::getRoot());
    return from_icu(u);
}

// Folds compatibility forms into their plain characters, for example the ligature "ﬁ" into "fi".
std::string nfkc(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    auto out = norm->normalize(to_icu(s), status);
    if (U_FAILURE(status)) return std::string(s);
    return from_icu(out);
}

bool is_space(char32_t cp) {
    // Python's str.isspace(): separators (Zs) and the bidi classes WS, B and S.
    if (cp == 0x1C || cp == 0x1D || cp == 0x1E || cp == 0x1F) return true;
    if (cp == '\t' || cp == '\n' || cp == 0x0B || cp == 0x0C || cp == '\r' || cp == ' ') {
        return true;
    }
    // Catches the no-break space U+00A0, whose bidi class is that of a number separator and would
    // fail the test below.
    if (u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR) return true;
    // Catches U+0085 (next line), a control character by type but a block separator by bidi class.
    const auto bidi = u_charDirection(static_cast<UChar32>(cp));
    return bidi == U_WHITE_SPACE_NEUTRAL || bidi == U_BLOCK_SEPARATOR ||
           bidi == U_SEGMENT_SEPARATOR;
}

std::u32string to_u32(std::string_view s) {
    auto u = to_icu(s);
    std::u32string out;
    out.reserve(static_cast<size_t>(u.length()));
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        // A character past U+FFFF takes two units, so stepping by one would read its second half
        // again as a lone surrogate.
        i += U16_LENGTH(c);
    }
    return out;
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s)
        append_utf8(out, c);
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Must come before the length is chosen: a surrogate would otherwise be written as three bytes
    // that are not valid UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // The lead byte carries the upper bits and each following byte six more: U+0436 gives 0xD0
        // 0xB6.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives 0xE2 0x82 0xAC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u16string to_utf16(std::string_view s, size_t max_units) {
    std::u16string out;
    for (char32_t cp : to_u32(s)) {
        const size_t need = cp >= 0x10000 ? 2 : 1;
        // Stops at the first character that does not fit instead of skipping it, so the result is
        // a prefix of the text. With room for 3 units, two characters past U+FFFF give only the
        // first, in 2 units.
        if (out.size() + need > max_units) break;
        if (cp >= 0x10000) {
            // The 20 bits left after the subtraction are split into two halves of ten: U+1F600
            // leaves 0xF600, which gives 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string digits_of(std::string_view s) {
    std::string out;
    for (char32_t c : to_u32(s)) {
        // Takes only decimal digits, so a superscript "²" is dropped, while an Arabic-Indic "٣"
        // gives '3'.
        if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER)
            out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c)));
    }
    return out;
}

std::string trim(std::string_view s) {
    auto u = to_u32(s);
    size_t b = 0, e = u.size();
    // Text of white space alone moves b up to e, which leaves an empty slice.
    while (b < e && is_space(u[b]))
        ++b;
    while (e > b && is_space(u[e - 1]))
        --e;
    return to_utf8(std::u32string_view(u).substr(b, e - b));
}

// Counts code points, not visible characters: a letter followed by a combining accent counts as
// two.
size_t length_cp(std::string_view s) {
    return to_u32(s).size();
}

std::string substr_cp(std::string_view s, size_t start, size_t count) {
    auto u = to_u32(s);
    // substr throws for a start past the end; a count that reaches too far is simply clipped.
    if (start >= u.size()) return {};
    return to_utf8(std::u32string_view(u).substr(start, count));
}

// Compares bytes, so case and normalisation form matter. An empty needle is found in every text.
bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        auto a = static_cast<unsigned char>(s[i]);
        auto b = static_cast<unsigned char>(prefix[i]);
        // Folds A to Z only: "BG" matches "bg", but "Б" does not match "б".
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Defined here so that text.h needs no ICU headers.
struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError perr;
    // ICU's \w covers every alphabet, so \b falls between a Cyrillic letter and a blank too.
    uint32_t icu_flags = 0;
    if (flags & icase) icu_flags |= UREGEX_CASE_INSENSITIVE;
    impl_->pattern.reset(icu::RegexPattern::compile(to_icu(pattern), icu_flags, perr, status));
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "tavrix: bad regular expression (%s)\n", u_errorName(status));
        // The empty pointer marks a bad pattern, and every matching method tests it first.
        impl_->pattern.reset();
    }
}

// These need the complete Impl to destroy it, so they cannot be defaulted in the header.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::search(std::string_view text) const {
    // The first test covers a moved-from object, which has no Impl.
    if (!impl_ || !impl_->pattern) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it must be a named variable that
    // outlives the matcher.
    auto input = to_icu(text);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return false;
    const bool found = m->find(status);
    return U_SUCCESS(status) && found;
}

std::vector<std::vector<std::string>> Regex::find_all(std::string_view text) const {
    std::vector<std::vector<std::string>> out;
    if (!impl_ || !impl_->pattern) return out;
    UErrorCode status = U_ZERO_ERROR;
    auto input = to_icu(text);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return out;
    while (m->find(status) && U_SUCCESS(status)) {
        std::vector<std::string> groups;
        // groupCount leaves out the whole match, which is group 0, hence <=. For "(a)(b)?" on "a"
        // the row is "a", "a" and an empty text, so group numbers stay valid as indexes.
        for (int32_t g = 0; g <= m->groupCount(); ++g) {
            UErrorCode gs = U_ZERO_ERROR;
            auto part = m->group(g, gs);
            groups.push_back(U_SUCCESS(gs) ? from_icu(part) : std::string());
        }
        out.push_back(std::move(groups));
    }
    return out;
}

std::optional<std::vector<std::string>> Regex::find(std::string_view text) const {
    if (!impl_ || !impl_->pattern) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto input = to_icu(text);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return std::nullopt;
    std::vector<std::string> groups;
    for (int32_t g = 0; g <= m->groupCount(); ++g) {
        UErrorCode gs = U_ZERO_ERROR;
        auto part = m->group(g, gs);
        groups.push_back(U_SUCCESS(gs) ? from_icu(part) : std::string());
    }
    return groups;
}

// In the replacement, "$" and the backslash are special to ICU, so a literal "$" must be written
// as "\$". A reference to a group the pattern lacks is an error and returns the text unchanged.
std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    if (!impl_ || !impl_->pattern) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    auto input = to_icu(text);
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return std::string(text);
    auto out = m->replaceAll(to_icu(replacement), status);
    if (U_FAILURE(status)) return std::string(text);
    return from_icu(out);
}

}  // namespace tavrix::common
