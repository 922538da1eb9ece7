// The client charts store, the chart summary and state, and clearing the read cache.

#include "accounts/accounts.h"
#include "common/files.h"
#include "stores/stores.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <regex>

namespace tavrix::accounts {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// A 13-digit branch number and its company's nine-digit number lead to one chart, so a save under
// either replaces what the other sees. The test saves with the long form and then reads and
// forgets with the short one.
TEST(ChartStore, FileFormatAndBranchSharesTheFile) {
    TempHome home;
    ASSERT_TRUE(
        chart_save("1234567890123", {{"401/1", "Енел \"Строй\""}, {"602", "Разходи"}}, "401.xls"));
    // The file is named after the first nine digits: 1234567890123 gives 123456789.json, while the
    // "eik" value inside keeps all 13.
    const fs::path file = home.file(".tavrix_charts/123456789.json");
    ASSERT_TRUE(fs::exists(file));
    const std::string text = testing::read_file(file);
    // Only the time may vary. Key order, the space after each comma and colon, unescaped Cyrillic
    // and the backslash before inner quotes are all part of the format.
    const std::regex form(
        R"re(\{"eik": "1234567890123", "source": "401\.xls", "when": "\d\d\.\d\d\.\d{4} \d\d:\d\d", )re"
        R"re("rows": \[\["401/1", "Енел \\"Строй\\""\], \["602", "Разходи"\]\]\})re");
    // regex_match must cover the whole text, so even a trailing line end would fail here.
    EXPECT_TRUE(std::regex_match(text, form)) << text;

    const auto chart = chart_get("123456789");
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->rows.size(), 2u);
    EXPECT_EQ(chart->source, "401.xls");
    // The chart comes back with the nine-digit number it was asked for, not the 13 digits stored
    // in the file.
    EXPECT_EQ(chart->eik, "123456789");
    EXPECT_TRUE(chart_get("BG 1234567890123"));

    // A number without digits names no file, so the save is refused.
    EXPECT_FALSE(chart_save("без цифри", {{"401", "x"}}, ""));
    EXPECT_FALSE(chart_get(""));
    EXPECT_TRUE(chart_forget("123456789"));
    // Forgetting reports whether there was a chart to remove; the first call took it, so the
    // second answers false.
    EXPECT_FALSE(chart_forget("123456789"));
    EXPECT_FALSE(chart_get("123456789"));
}

TEST(ChartStore, DamagedFilesReadAsNoChart) {
    TempHome home;
    const fs::path file = home.file(".tavrix_charts/111222333.json");
    // One bad row spoils the whole chart: the fourth text has a good 401/1 row, but the
    // one-element row after it makes the read fail. In the fifth, both accounts are blank, which
    // leaves no rows and therefore no chart.
    const char* damaged[] = {
        "not json",
        "[]",
        R"({"rows": {"401": "x"}})",
        R"({"rows": [["401/1", "a"], ["401/2"]]})",
        R"({"rows": [["", "a"], ["  ", "b"]]})",
        R"({"eik": "111222333"})",
    };
    for (const char* text : damaged) {
        testing::write_file(file, text);
        EXPECT_FALSE(chart_get("111222333")) << text;
        EXPECT_EQ(chart_info("111222333"), (Json{{"loaded", false}})) << text;
    }
    // Numbers stored as JSON numbers still read, as text.
    testing::write_file(file, R"({"rows": [[602, "Разходи"], ["", "празен"]]})");
    // A row with an empty account is dropped without harming its neighbours, and a missing
    // "source" reads as empty text.
    const auto chart = chart_get("111222333");
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->rows, (std::vector<ChartRow>{{"602", "Разходи"}}));
    EXPECT_EQ(chart->source, "");
}

TEST(ChartStore, Summary) {
    TempHome home;
    // The names of 401/1 and 401/2 become equal once letter case and the ending "ООД" are ignored,
    // which makes them ambiguous under root 401. No row holds 401 or 602 itself; both are parents
    // only because of their subaccounts.
    ASSERT_TRUE(chart_save("123456789",
                           {{"401/1", "Енел Строй ООД"},
                            {"401/2", "ЕНЕЛ СТРОЙ"},
                            {"401/3", "Доставчици в лева"},
                            {"4531", "ДДС за покупките"},
                            {"4532", "ДДС за продажбите"},
                            {"703", "Приходи от продажби"},
                            {"602/1", "Разходи за наем"}},
                           "a.xls"));
    // Configured: supplier 401 (a parent here), customer 411 (no such root), vat_purchase 4531
    // (equal to the guess, so left out of it).
    Json config = {{"mi_acc_vat_purchase", "4531"}};
    const Json info = chart_info("123456789", &config);
    // "codes" is sorted as text, so 602/1 precedes 703, while "leaves" and "roots" keep the order
    // of the saved rows. 401 and 602 are bad defaults because they have subaccounts here.
    const Json expected = {
        {"loaded", true},
        {"count", 7},
        {"source", "a.xls"},
        {"eik", "123456789"},
        {"parents", {"401", "602"}},
        {"codes", {"401/1", "401/2", "401/3", "4531", "4532", "602/1", "703"}},
        {"leaves",
         Json::array(
             {Json::array({"401/1", "Енел Строй ООД"}), Json::array({"401/2", "ЕНЕЛ СТРОЙ"}),
              Json::array({"401/3", "Доставчици в лева"}),
              Json::array({"4531", "ДДС за покупките"}), Json::array({"4532", "ДДС за продажбите"}),
              Json::array({"703", "Приходи от продажби"}),
              Json::array({"602/1", "Разходи за наем"})})},
        {"ambiguous", {"401:ЕНЕЛ СТРОЙ"}},
        {"roots",
         {{{"root", "401"}, {"n", 3}},
          {{"root", "4531"}, {"n", 1}},
          {{"root", "4532"}, {"n", 1}},
          {{"root", "703"}, {"n", 1}},
          {{"root", "602"}, {"n", 1}}}},
        {"bad_defaults", {"401", "602"}},
        {"missing_roots", {"411"}},
        {"guess", {{"supplier", "401/3"}, {"vat_sale", "4532"}}},
        {"guess_names", {{"supplier", "Доставчици в лева"}, {"vat_sale", "ДДС за продажбите"}}},
    };
    // The save time differs on each run, so its presence is checked and it is then taken out
    // before the comparison.
    Json without_when = info;
    ASSERT_TRUE(without_when.contains("when"));
    without_when.erase("when");
    EXPECT_EQ(without_when, expected) << without_when.dump(1);
    // The summary's keys come in the page's order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : info.items())
        keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"loaded", "count", "source", "when", "eik", "parents",
                                        "codes", "leaves", "ambiguous", "roots", "bad_defaults",
                                        "missing_roots", "guess", "guess_names"}));
}

TEST(ChartStore, ClientNumber) {
    const Json config = {{"my_company", "BG 175074752"}};
    // A value from the page decides alone, even when it is empty or, as here with eight digits,
    // unusable: neither the second argument nor the configuration is tried.
    EXPECT_EQ(client_number(Json("12345678"), "123456789", config), "");  // the page's value alone
    EXPECT_EQ(client_number(Json(""), "123456789", config), "");
    EXPECT_EQ(client_number(Json("BG1234567890123"), "", config), "1234567890123");
    EXPECT_EQ(client_number(Json(123456789), "", config), "123456789");
    EXPECT_EQ(client_number(std::nullopt, "123456789", config), "123456789");
    // Without a page value, text that holds no number falls through to my_company, whose "BG "
    // prefix is removed.
    EXPECT_EQ(client_number(std::nullopt, "Фирма", config), "175074752");
    EXPECT_EQ(client_number(std::nullopt, "", Json::object()), "");
}

TEST(ChartStore, StateAndHint) {
    TempHome home;
    ASSERT_TRUE(stores::save_config({{"my_company", "123456789"}}));
    // The configured my_company is not used as a fallback here: an empty number answers
    // no_company.
    EXPECT_EQ(chart_state(""), (Json{{"loaded", false}, {"no_company", true}, {"hint", false}}));
    EXPECT_EQ(chart_state("123456789"), (Json{{"loaded", false}, {"hint", true}}));

    EXPECT_EQ(chart_hint_dismiss(""), (Json{{"ok", false}}));
    EXPECT_EQ(chart_hint_dismiss("123456789"), (Json{{"ok", true}}));
    EXPECT_EQ(chart_hint_dismiss("123456789"), (Json{{"ok", true}}));
    // The braces build a one-element array, so this also proves that the repeated dismissal added
    // no second entry.
    EXPECT_EQ(stores::load_config()["chart_hint_off"], (Json{"123456789"}));
    EXPECT_EQ(chart_state("123456789"), (Json{{"loaded", false}, {"hint", false}}));

    ASSERT_TRUE(chart_save("999888777", {{"401/1", "x"}}, "f.csv"));
    const Json loaded = chart_state("999888777");
    EXPECT_EQ(loaded["loaded"], true);
    // This number was never dismissed; having a chart is enough to turn the hint off.
    EXPECT_EQ(loaded["hint"], false);

    // Empty entries are dropped; the 201st distinct number pushes out the oldest.
    Json config = stores::load_config();
    // With 123456789 already listed, the 200 new numbers below make 201 distinct ones, so it is
    // the entry that drops out and 100000000 becomes the first.
    config["chart_hint_off"] = Json::array({"", "123456789"});
    ASSERT_TRUE(stores::save_config(config));
    for (int i = 0; i < 200; ++i)
        chart_hint_dismiss(std::to_string(100000000 + i));
    const Json list = stores::load_config()["chart_hint_off"];
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front(), "100000000");
    EXPECT_EQ(list.back(), "100000199");
}

TEST(ChartStore, ClearReadCacheKeepsEverythingElse) {
    TempHome home;
    int cleared = 0;
    // The callback runs even when there is no cache file to delete, and a missing file counts as
    // success.
    EXPECT_EQ(clear_read_cache([&] { ++cleared; }),
              (Json{{"ok", true}, {"removed", 0}, {"bytes", 0}}));
    EXPECT_EQ(cleared, 1);

    testing::write_file(stores::cache_path(), "{\"abc\": {}}");
    ASSERT_TRUE(chart_save("123456789", {{"401/1", "x"}}, ""));
    testing::write_file(stores::overrides_path(), "{}");
    // The 11 bytes are the length of the cache text written above.
    EXPECT_EQ(clear_read_cache([&] { ++cleared; }),
              (Json{{"ok", true}, {"removed", 1}, {"bytes", 11}}));
    EXPECT_EQ(cleared, 2);
    EXPECT_FALSE(fs::exists(stores::cache_path()));
    EXPECT_TRUE(fs::exists(stores::overrides_path()));
    EXPECT_TRUE(chart_get("123456789"));

    // A cache path that cannot be deleted (a non-empty folder in its place) is reported, and
    // the in-memory cache is still emptied.
    fs::create_directories(stores::cache_path() / "x");
    // The cache file is already gone, so its path could be made a folder; the child "x" keeps it
    // from being removed as an empty one.
    const Json failed = clear_read_cache([&] { ++cleared; });
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["removed"], 0);
    EXPECT_TRUE(failed.contains("error"));
    EXPECT_EQ(cleared, 3);
}

}  // namespace
}  // namespace tavrix::accounts
