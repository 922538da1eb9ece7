// The company book in the settings file: the merged view, remembering and forgetting.

#include "counterparties/counterparties.h"
#include "stores/stores.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tavrix::counterparties {
namespace {

// Checks the company list held in the settings, both as pure merging of a JSON object and as
// changes saved to disk. The merged view is computed directly from literals, while remembering and
// forgetting start from a saved or absent config, and the result is compared with the answer and
// usually with the config read back. Tests that touch the stores create their temporary home
// first, so their setup runs before any save or load. The older list of bare numbers is a second
// source that the view reads and these changes leave alone.
Json entry(const std::string& eik, const std::string& name) {
    return Json{{"eik", eik}, {"name", name}};
}

// Stays at nine digits for the small offsets used here, so the length check passes: nine(39) is
// "100000039".
std::string nine(int i) {
    return std::to_string(100000000 + i);
}

TEST(CompanyBook, MergesBookThenOlderListSkippingJunk) {
    Json settings = Json::parse(R"({
        "company_book": [
            {"eik": "BG 131071587", "name": "  Първа ООД  "},
            "not an object",
            {"eik": "12345", "name": "short"},
            {"eik": "131071587", "name": "duplicate"},
            {"name": "no number"},
            {"eik": 131129282, "name": null}
        ],
        "companies": ["131071587", "Вега", "BG 175074751", 999999999, "175074751"]
    })");
    // The first occurrence wins, so "BG 131071587" keeps its trimmed name and the later
    // "duplicate" is ignored. A numeric eik is accepted and a null name becomes empty. Numbers
    // from the older list follow in their own order, without names.
    const Json expected = Json::array({entry("131071587", "Първа ООД"), entry("131129282", ""),
                                       entry("175074751", ""), entry("999999999", "")});
    EXPECT_EQ(_company_book(settings), expected);
    EXPECT_EQ(_company_book(Json::object()), Json::array());
    EXPECT_EQ(_company_book(Json::parse(R"({"company_book": {"eik": "131071587"}})")),
              Json::array());
}

TEST(CompanyBook, ThirtyOneNumbersGiveThirty) {
    Json settings = Json::object();
    settings["company_book"] = Json::array();
    settings["companies"] = Json::array();
    for (int i = 0; i < 20; ++i)
        settings["company_book"].push_back(entry(nine(i), "F"));
    // Numbers 15 to 19 are already in the book and keep their name "F". Numbers 20 to 29 fill the
    // remaining ten places, and number 30 is cut off.
    for (int i = 15; i < 31; ++i)
        settings["companies"].push_back(nine(i));
    const Json book = _company_book(settings);
    ASSERT_EQ(book.size(), 30u);
    EXPECT_EQ(book[19], entry(nine(19), "F"));
    EXPECT_EQ(book[20], entry(nine(20), ""));
    EXPECT_EQ(book[29]["eik"], nine(29));
}

TEST(RememberCompany, MovesToFrontKeepsOthersAndLimit) {
    testing::TempHome home;
    EXPECT_EQ(remember_company("12345678", "Кратък"), (Json{{"ok", false}}));
    EXPECT_FALSE(std::filesystem::exists(stores::settings_path()));

    Json config = Json::object();
    config["companies"] = Json::array({"131071587"});
    // The stored book holds junk and an entry with a prefix and an extra key. Remembering the same
    // number rewrites the whole book, so the junk, the old name and "x" all disappear.
    config["company_book"] = Json::array({entry("131129282", "Втора"), "junk",
                                          Json{{"eik", "BG131071587"}, {"name", "Стара"}, {"x", 1}},
                                          entry("175074751", "")});
    ASSERT_TRUE(stores::save_config(config));

    Json answer = remember_company("131071587", "  Нова ЕООД ");
    ASSERT_EQ(answer["ok"], true);
    const Json expected = Json::array(
        {entry("131071587", "Нова ЕООД"), entry("131129282", "Втора"), entry("175074751", "")});
    EXPECT_EQ(answer["book"], expected);
    EXPECT_EQ(stores::load_config()["company_book"], expected);
    EXPECT_EQ(stores::load_config()["companies"], Json::array({"131071587"}));

    // An empty name replaces the old one.
    answer = remember_company("BG 131129282", "");
    EXPECT_EQ(answer["book"][0], entry("131129282", ""));
    EXPECT_EQ(answer["book"].size(), 3u);

    for (int i = 0; i < 40; ++i)
        remember_company(nine(i), "F" + std::to_string(i));
    // Each call puts its number in front, so after 40 calls the newest is first and nine(10) is
    // last. The three earlier companies have been pushed out.
    const Json book = stores::load_config()["company_book"];
    ASSERT_EQ(book.size(), 30u);
    EXPECT_EQ(book[0], entry(nine(39), "F39"));
    EXPECT_EQ(book[29], entry(nine(10), "F10"));
}

TEST(ForgetCompany, RemovesFromBookButOlderListStillShowsIt) {
    testing::TempHome home;
    Json config = Json::object();
    config["companies"] = Json::array({"131071587"});
    config["company_book"] =
        Json::array({entry("131071587", "Първа"), entry("131129282", "Втора")});
    ASSERT_TRUE(stores::save_config(config));

    const Json answer = forget_company("BG131071587");
    EXPECT_EQ(answer, (Json{{"ok", true}, {"book", Json::array({entry("131129282", "Втора")})}}));
    // Forgetting changes only company_book. The number is still in companies, so the merged view
    // adds it again at the end, now without its name.
    EXPECT_EQ(_company_book(stores::load_config()),
              Json::array({entry("131129282", "Втора"), entry("131071587", "")}));
    // No length test: a short number removes nothing and still answers the book.
    EXPECT_EQ(forget_company("")["book"].size(), 1u);
}

TEST(RememberCompany, OverlappingCallsLoseNoEntry) {
    testing::TempHome home;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            // The 24 numbers are all different and below the limit of 30, so a smaller final count
            // can only come from one call overwriting another's save.
            for (int i = 0; i < 4; ++i)
                remember_company(nine(t * 10 + i), "F");
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(stores::load_config()["company_book"].size(), 24u);
}

}  // namespace
}  // namespace tavrix::counterparties
