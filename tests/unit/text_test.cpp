#include "common/text.h"

#include <gtest/gtest.h>

namespace tavrix::common {
namespace {

TEST(DigitsOf, DigitsOfEveryScriptBecomeAsciiInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"BG 123 456 789", "123456789"},
        {"ЕИК: 20 4676177", "204676177"},
        {"١٢٣", "123"},           // Arabic-Indic
        {"１２３４５", "12345"},  // full width
        {"", ""},
        {"няма цифри", ""},
        {"\xFF\x31", "1"},  // an invalid byte is skipped, not a digit
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(digits_of(text), want) << text;
}

TEST(AppendUtf8, EveryLengthAndInvalidCodePointsAsReplacement) {
    const std::pair<char32_t, const char*> cases[] = {
        {U'A', "A"}, {U'ж', "ж"},        {U'€', "€"},
        {U'😀', "😀"}, {0xD800, "\uFFFD"}, {0x110000, "\uFFFD"},
    };
    for (const auto& [cp, want] : cases) {
        std::string out;
        append_utf8(out, cp);
        EXPECT_EQ(out, want) << static_cast<unsigned>(cp);
    }
    EXPECT_EQ(to_utf8(to_u32("Фактура № 1 — €")), "Фактура № 1 — €");
}

// The .xls writers and the compound file take their names and texts through this: a character
// past U+FFFF is a surrogate pair, and a cut never splits one.
TEST(ToUtf16, SurrogatePairsAndCutsBetweenCharacters) {
    const struct {
        const char* text;
        size_t max_units;
        std::u16string want;
    } cases[] = {
        {"Ab", std::u16string::npos, u"Ab"},
        {"Фактура", 3, u"Фак"},
        {"a😀", std::u16string::npos, u"a\xD83D\xDE00"},
        {"a😀b", 2, u"a"},  // the pair would not fit whole
        {"a😀b", 3, u"a\xD83D\xDE00"},
        {"", 0, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_utf16(c.text, c.max_units), c.want) << c.text << " " << c.max_units;
}

}  // namespace
}  // namespace tavrix::common
