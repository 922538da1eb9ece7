/*
 * Checks the JSON helpers that write numbers, dump documents and parse untrusted text. Dumping
 * keeps insertion order and a fixed spacing, and it can escape non-ASCII characters or leave them
 * as they are. Parsing reports failure by an empty result plus an optional fault code instead of
 * throwing, and it limits nesting depth. Several tests chain the two, since a parsed document has
 * to dump to the same text.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tavrix::common {
namespace {

TEST(FormatDouble, ShortestRoundTripWithPointZero) {
    const std::pair<double, const char*> cases[] = {
        {48.0, "48.0"},
        {120.5, "120.5"},
        {0.1, "0.1"},
        {-3.0, "-3.0"},
        {0.0, "0.0"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {123456.789, "123456.789"},
        {0.1 + 0.2, "0.30000000000000004"},
        {2.5e20, "2.5e+20"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(format_double(v), text) << v;
}

TEST(FormatDouble, ReadsBackEqual) {
    // The fixed seed repeats the same 20000 amounts on each run, so a failure can be reproduced.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> money(-1e7, 1e7);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::round(money(rng) * 100) / 100;
        const auto text = format_double(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}

// "zeta" must stay ahead of "alpha": keys keep insertion order and are not sorted. In escaped mode
// the emoji, which lies beyond 16 bits, needs a surrogate pair.
TEST(DumpJson, SeparatorsEscapesAndOrder) {
    Json j = Json::object();
    j["zeta"] = "Фирма \"А\"\n";
    j["alpha"] = Json::array({1, 2.0, nullptr, true});
    j["emoji"] = "😀";
    EXPECT_EQ(
        dump_json(j, true),
        R"({"zeta": "\u0424\u0438\u0440\u043c\u0430 \"\u0410\"\n", "alpha": [1, 2.0, null, true], )"
        R"("emoji": "\ud83d\ude00"})");
    EXPECT_EQ(
        dump_json(j, false),
        "{\"zeta\": \"Фирма \\\"А\\\"\\n\", \"alpha\": [1, 2.0, null, true], \"emoji\": \"😀\"}");
}

// Control byte 01 is escaped in both modes, but 7f just in the ASCII one. A byte that is not valid
// UTF-8 becomes U+FFFD instead of raising an error.
TEST(DumpJson, ControlAndInvalidBytes) {
    EXPECT_EQ(dump_json(Json(std::string("a\x01\x7f")), true), R"("a\u0001\u007f")");
    EXPECT_EQ(dump_json(Json(std::string("a\x01\x7f")), false), "\"a\\u0001\x7f\"");
    EXPECT_EQ(dump_json(Json(std::string("x\xff")), true), R"("x\ufffd")");
}

// Strings come out without quotes and null as empty text. The two spellings differ for true and
// false alone. The largest 64-bit value shows that integers do not pass through a double, which
// would change the last digits.
TEST(JsonValueText, EveryKindOfValueAndBothSpellingsOfTruth) {
    struct Case {
        Json value;
        const char* json;
        const char* settings;
    };
    const Case cases[] = {
        {Json("602/1"), "602/1", "602/1"},
        {Json(), "", ""},
        {Json(true), "true", "True"},
        {Json(false), "false", "False"},
        {Json(-42), "-42", "-42"},
        {Json(18446744073709551615ull), "18446744073709551615", "18446744073709551615"},
        {Json(1.5), "1.5", "1.5"},
        {Json(602.0), "602.0", "602.0"},
        {Json::array({1, "а"}), "[1, \"а\"]", "[1, \"а\"]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_value_text(c.value), c.json) << c.value.dump();
        EXPECT_EQ(json_value_text(c.value, TruthSpelling::settings), c.settings) << c.value.dump();
    }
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

namespace tavrix::common {
namespace {

// A repeated key keeps its first place but takes its last value: "m" stays between "z" and "z2"
// and holds 9.
TEST(ParseJson, KeepsKeyOrderAndLastValueOfRepeatedKeys) {
    auto j =
        parse_json(R"({"z": {"b": [1, {"y": null, "x": "ж"}], "a": -2}, "m": 1, "z2": 3, "m": 9})");
    ASSERT_TRUE(j);
    EXPECT_EQ(dump_json(*j, false),
              R"({"z": {"b": [1, {"y": null, "x": "ж"}], "a": -2}, "m": 9, "z2": 3})");
    EXPECT_EQ((*j)["m"], 9);
    EXPECT_FALSE(parse_json(R"({"a": 1} trailing)"));
    EXPECT_FALSE(parse_json("[1, 2"));
    EXPECT_EQ(parse_json("42")->get<int>(), 42);
}

}  // namespace
}  // namespace tavrix::common

namespace tavrix::common {
namespace {

// Builds text nested to the given depth, alternating arrays and objects. Depth 3 gives [{"k":
// [1]}].
std::string nested(std::size_t depth, std::string_view inner = "") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += i % 2 ? "{\"k\": " : "[";
    text += inner.empty() ? "1" : inner;
    // Closes in reverse order. The test comes before the decrement, so the unsigned index runs
    // from depth - 1 down to 0 inside the body.
    for (std::size_t i = depth; i-- > 0;)
        text += i % 2 ? "}" : "]";
    return text;
}

TEST(ParseJson, RefusesNestingDeeperThanTheLimitAndSaysSo) {
    // Starts as a fault on purpose: the check for none below then proves that a successful parse
    // resets it.
    JsonFault fault = JsonFault::syntax;
    auto deepest = parse_json(nested(MAX_JSON_DEPTH), &fault);
    ASSERT_TRUE(deepest);
    EXPECT_EQ(fault, JsonFault::none);
    EXPECT_EQ(parse_json(dump_json(*deepest)), deepest);

    // One level past the limit and depths far beyond it must end in the same fault, not in an
    // exhausted stack.
    const std::size_t too_deep[] = {MAX_JSON_DEPTH + 1, 30000, 200000};
    for (const auto depth : too_deep) {
        EXPECT_FALSE(parse_json(nested(depth), &fault)) << depth;
        EXPECT_EQ(fault, JsonFault::too_deep) << depth;
    }
    // A long flat list is not deep.
    std::string flat = "[";
    for (int i = 0; i < 100000; ++i)
        flat += "[], ";
    flat += "[]]";
    EXPECT_TRUE(parse_json(flat, &fault));
    // Unclosed but shallow text is a syntax fault, so callers can tell the two causes apart.
    EXPECT_FALSE(parse_json("[[", &fault));
    EXPECT_EQ(fault, JsonFault::syntax);
}

}  // namespace
}  // namespace tavrix::common
