// The locale-independent decimal reader, under the C locale and under the users' locale.

#include "common/decimal.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavrix::common {
namespace {

// Runs one table of texts through read_decimal and compares each result with the expected one.
// Both tests share the table, so a reader that depended on the locale would fail in one of them.
void expect_cases() {
    // An empty optional means the whole text is refused, not cut short: "12abc" must not give 12,
    // and "1e999", beyond the range of a double, must not give infinity.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"1234.56", 1234.56},
        {"-205.76", -205.76},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"2.5E-1", 0.25},
        {"0", 0.0},
        {"007.10", 7.1},
        {"12,50", std::nullopt},
        {"1 234", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"0x1p-1", std::nullopt},
        {"0x10", std::nullopt},
        {"nan", std::nullopt},
        {"-inf", std::nullopt},
        {"infinity", std::nullopt},
        {"1e999", std::nullopt},
        {"12abc", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
    };
    // The comparison is exact, with no tolerance, so "-205.76" must give the same double as the
    // literal. A mismatch doesn't stop the loop, and the streamed text names the failing row.
    for (const auto& [text, want] : cases)
        EXPECT_EQ(read_decimal(text), want) << text;
}

TEST(Decimal, PlainDecimalsOnly) {
    expect_cases();
}

// The locale object has to be constructed before the cases run and live until they end.
TEST(Decimal, SameUnderTheUsersLocale) {
    testing::UserLocale bg;
    expect_cases();
}

}  // namespace
}  // namespace tavrix::common
