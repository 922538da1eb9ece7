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

}  // namespace
}  // namespace tavrix::common
