#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tavrix::common {
namespace {

TEST(FormatDouble, ShortestRoundTripWithPointZero) {
    const std::pair<double, const char*> cases[] = {
        {48.0, "48.0"},           {120.5, "120.5"},    {0.1, "0.1"},
        {-3.0, "-3.0"},           {0.0, "0.0"},        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},      {123456.789, "123456.789"}, {0.1 + 0.2, "0.30000000000000004"},
        {2.5e20, "2.5e+20"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(format_double(v), text) << v;
}

TEST(FormatDouble, ReadsBackEqual) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> money(-1e7, 1e7);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::round(money(rng) * 100) / 100;
        const auto text = format_double(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}

TEST(DumpJson, SeparatorsEscapesAndOrder) {
    Json j = Json::object();
    j["zeta"] = "Фирма \"А\"\n";
    j["alpha"] = Json::array({1, 2.0, nullptr, true});
    j["emoji"] = "😀";
    EXPECT_EQ(dump_json(j, true),
              R"({"zeta": "\u0424\u0438\u0440\u043c\u0430 \"\u0410\"\n", "alpha": [1, 2.0, null, true], )"
              R"("emoji": "\ud83d\ude00"})");
    EXPECT_EQ(dump_json(j, false),
              "{\"zeta\": \"Фирма \\\"А\\\"\\n\", \"alpha\": [1, 2.0, null, true], \"emoji\": \"😀\"}");
}

TEST(DumpJson, ControlAndInvalidBytes) {
    EXPECT_EQ(dump_json(Json(std::string("a\x01\x7f")), true), R"("a\u0001\u007f")");
    EXPECT_EQ(dump_json(Json(std::string("a\x01\x7f")), false), "\"a\\u0001\x7f\"");
    EXPECT_EQ(dump_json(Json(std::string("x\xff")), true), R"("x\ufffd")");
}

TEST(ParseJson, RejectsGarbageWithoutThrowing) {
    EXPECT_FALSE(parse_json("{\"a\": 1"));
    EXPECT_FALSE(parse_json(""));
    auto j = parse_json(R"({"b": 48.0, "a": 1})");
    ASSERT_TRUE(j);
    EXPECT_EQ(dump_json(*j), R"({"b": 48.0, "a": 1})");
}

}  // namespace
}  // namespace tavrix::common
