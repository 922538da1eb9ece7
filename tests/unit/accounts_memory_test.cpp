// Account memory keys, reads, writes, the list and forgetting; the default accounts.

#include "accounts/accounts_private.h"
#include "stores/stores.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

namespace tavrix::accounts {
namespace {

using testing::TempHome;
const std::string SALE(invoice::DIR_SALE);
const std::string PURCHASE(invoice::DIR_PURCHASE);

// A key is "p:" for a sale or "r:" otherwise, then the client's number, then the trimmed
// counterparty number. The client part appears only for 9 or 13 digits and is cut to nine:
// 1234567890123 gives 123456789. Other lengths and text drop that part, which leaves the older
// short form.
TEST(AccountMemory, Keys) {
    struct Case {
        const char* eik;
        std::string direction;
        const char* client;
        const char* key;
    };
    const Case cases[] = {
        {"S1", PURCHASE, "123456789", "r:123456789:S1"},
        {" S1 ", SALE, "123456789", "p:123456789:S1"},
        {"S1", "", "1234567890123", "r:123456789:S1"},  // a branch shares its company's memory
        {"S1", PURCHASE, "BG123456789", "r:S1"},        // a prefixed number is no client number
        {"S1", PURCHASE, "Фирма ООД", "r:S1"},
        {"S1", PURCHASE, "12345678", "r:S1"},
        {"S1", PURCHASE, "12345678901234", "r:S1"},
        {"BGS1", PURCHASE, "", "r:BGS1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_acc_key(c.eik, c.direction, c.client), c.key) << c.key;
    // This variant takes no client and gives the short form, the twin that is removed together
    // with a client's key.
    EXPECT_EQ(_acc_key_star(" S1 ", SALE), "p:S1");
}

// Each step writes through the settings file and then checks what the reads answer.
TEST(AccountMemory, WriteReadTable) {
    TempHome home;
    const std::string K = "123456789";
    // The write is stored as a function and run inside the loop, so each step starts from the
    // settings left by the steps before it. Reordering the steps changes the expected reads.
    struct Step {
        const char* what;
        std::function<void()> write;
        // Expected reads: (eik, direction, client) -> (account, counter).
        std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>>
            reads;
    };
    // In the second step the short key r:S gets 604, yet client K still reads 602/3, because its
    // own key comes first. The third step then removes both, while the counter account in the
    // other map stays.
    const std::vector<Step> steps = {
        {"purchase from S for K",
         [&] {
             // Stored without the surrounding spaces, as the reads below expect 602/3.
             acc_memory_set("S", PURCHASE, " 602/3 ", "Енел", K);
             counter_memory_set("S", PURCHASE, "401/6", "", K);
         },
         {{"S", PURCHASE, K, "602/3", "401/6"},
          {"S", PURCHASE, "999888777", "", ""},           // another client gets nothing
          {"S", PURCHASE, K + "0001", "602/3", "401/6"},  // the branch reads its company's
          {"S", SALE, K, "", ""},
          {"BGS", PURCHASE, K, "", ""},
          {"", PURCHASE, K, "", ""}}},
        {"older form while no client is set",
         [&] { acc_memory_set("S", "", "604", "Енел стар"); },
         {{"S", PURCHASE, "", "604", ""}, {"S", PURCHASE, K, "602/3", "401/6"}}},
        {"an empty value forgets both key forms of that map only",
         [&] { acc_memory_set("S", PURCHASE, "  ", "", K); },
         {{"S", PURCHASE, K, "", "401/6"}, {"S", PURCHASE, "", "", ""}}},
        {"blank counterparty does nothing",
         [&] { acc_memory_set(" ", PURCHASE, "700", "x", K); },
         {{" ", PURCHASE, K, "", ""}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.write();
        // Read again after each write, so the checks cover what was really saved in the settings
        // file.
        const Json config = stores::load_config();
        for (const auto& [eik, dir, client, account, counter] : step.reads) {
            EXPECT_EQ(acc_memory_get(config, eik, dir, client), account) << eik << " " << client;
            EXPECT_EQ(counter_memory_get(config, eik, dir, client), counter)
                << eik << " " << client;
        }
    }
    // The shared name went with the forgotten own-side account; the counter account stays.
    const Json config = stores::load_config();
    EXPECT_FALSE(config["mi_acc_names"].contains("r:123456789:S"));
    EXPECT_EQ(config["mi_ctr_by_eik"]["r:123456789:S"], "401/6");
    // The map stays in the settings as an empty object. This also shows that the last step, with a
    // blank counterparty, wrote no entry for 700.
    EXPECT_EQ(config["mi_acc_by_eik"], Json::object());
}

// A later write without a name changes the account but must not wipe the name saved earlier, or
// the entry would lose its label in the list.
TEST(AccountMemory, NameIsKeptWhenNoneGiven) {
    TempHome home;
    acc_memory_set("S", PURCHASE, "602", "Енел", "123456789");
    acc_memory_set("S", PURCHASE, "603", "", "123456789");
    EXPECT_EQ(stores::load_config()["mi_acc_names"]["r:123456789:S"], "Енел");
}

TEST(AccountMemory, ListAndForget) {
    TempHome home;
    // The maps are filled unevenly on purpose: Z has only a counter account and N has no name. The
    // list must still show one entry for each key found in either account map.
    ASSERT_TRUE(stores::save_config({
        {"mi_acc_by_eik",
         {{"r:S", "604"},
          {"r:111111111:S", "602"},
          {"r:222222222:S", "603"},
          {"p:111111111:B", "703"},
          {"r:111111111:N", "609"}}},
        {"mi_ctr_by_eik", {{"r:111111111:S", "401/6"}, {"p:111111111:Z", "411/2"}}},
        {"mi_acc_names",
         {{"r:S", "енел"},
          {"r:111111111:S", "Енел"},
          {"r:222222222:S", "Енел"},
          {"p:111111111:B", "Бета"},
          {"p:111111111:Z", "алфа"}}},
    }));
    auto keys_of = [](const Json& list) {
        std::vector<std::string> keys;
        for (const auto& e : list)
            keys.push_back(e["key"]);
        return keys;
    };
    // Names are compared in lower case, so "алфа" comes before "Бета". The three entries named
    // "Енел" or "енел" share EIK S, so their keys decide: 111111111, then 222222222, then the
    // short r:S.
    const Json list = acc_memory();
    // By lower-cased name, then EIK; equal name and EIK keep key order; no name sorts last.
    EXPECT_EQ(keys_of(list),
              (std::vector<std::string>{"p:111111111:Z", "p:111111111:B", "r:111111111:S",
                                        "r:222222222:S", "r:S", "r:111111111:N"}));
    // One entry joins the three maps by key, and its direction is read from the key's prefix.
    EXPECT_EQ(list[2], (Json{{"key", "r:111111111:S"},
                             {"eik", "S"},
                             {"direction", PURCHASE},
                             {"account", "602"},
                             {"counter", "401/6"},
                             {"name", "Енел"}}));
    EXPECT_EQ(list[0]["direction"], SALE);
    // Z exists only among the counter accounts, so its own-side account is reported as an empty
    // string, not left out.
    EXPECT_EQ(list[0]["account"], "");

    // Forgetting a client's entry removes its older twin from every map as well.
    const Json after = acc_forget(Json("r:111111111:S"));
    EXPECT_EQ(keys_of(after), (std::vector<std::string>{"p:111111111:Z", "p:111111111:B",
                                                        "r:222222222:S", "r:111111111:N"}));
    const Json config = stores::load_config();
    EXPECT_FALSE(config["mi_ctr_by_eik"].contains("r:111111111:S"));
    EXPECT_FALSE(config["mi_acc_names"].contains("r:S"));
    // Listing the settings loaded afresh gives the same result, so the removal was saved and not
    // just returned.
    EXPECT_EQ(acc_memory_list(&config), after);
}

// The expected values are in the order expense, supplier, customer, income, VAT on purchases, VAT
// on sales. "mi_purchase" holds the first two as a pair and "mi_sale" the next two; a separate
// "mi_acc_" setting beats its half of the pair unless it is blank. A pair with a side missing is
// ignored whole, so "-401" does not set the supplier.
TEST(DefaultAccounts, FromSettings) {
    const std::pair<Json, DefaultAccounts> cases[] = {
        {Json::object(), MI_DEFAULT_ACCOUNTS},
        {{{"mi_purchase", "604%-401"}}, {"604", "401", "411", "703", "453/1", "453/2"}},
        {{{"mi_purchase", "604%-401"}, {"mi_acc_expense", " 602/3 "}},
         {"602/3", "401", "411", "703", "453/1", "453/2"}},
        {{{"mi_sale", "411/1-703%"}, {"mi_acc_vat_sale", "4532"}, {"mi_acc_income", " "}},
         {"602", "401", "411/1", "703", "453/1", "4532"}},
        {{{"mi_purchase", "-401"}, {"mi_sale", "411"}}, MI_DEFAULT_ACCOUNTS},
    };
    for (const auto& [config, expected] : cases)
        EXPECT_EQ(mi_accounts_from_config(config), expected) << config.dump();

    EXPECT_EQ(_mi_accounts("602%-401", "a", "b"),
              std::make_pair(std::string("602"), std::string("401")));
    // Only the first dash splits the pair; later ones stay in the second half. Spaces around both
    // halves are trimmed.
    EXPECT_EQ(_mi_accounts(" 602 - 401/2 - x ", "a", "b"),
              std::make_pair(std::string("602"), std::string("401/2 - x")));
    // If either half is empty, both fallback values are used, even when the other half is usable
    // as in "602-". A lone "%" counts as empty too.
    for (const char* fallback : {"602", "-401", "", "602-", "%"})
        EXPECT_EQ(_mi_accounts(fallback, "a", "b"),
                  std::make_pair(std::string("a"), std::string("b")));
}

// A partial update: accounts not named in the payload keep their present value, and settings that
// have nothing to do with accounts must survive.
TEST(DefaultAccounts, Saving) {
    TempHome home;
    ASSERT_TRUE(stores::save_config(
        {{"mi_purchase", "604%-401"}, {"mi_acc_expense", "602/3"}, {"other", 1}}));
    // The payload here is a JSON string that holds text, so the function has to parse it. The
    // blank expense clears that override, and the number 7031 is to be stored as text.
    const Json answer =
        set_mi_accounts(Json(R"({"expense": " ", "supplier": "401/9", "income": 7031})"));
    EXPECT_EQ(answer, (Json{{"ok", true},
                            {"accounts",
                             {{"expense", "604"},
                              {"supplier", "401/9"},
                              {"customer", "411"},
                              {"income", "7031"},
                              {"vat_purchase", "453/1"},
                              {"vat_sale", "453/2"}}}}));
    const Json config = stores::load_config();
    // The override is removed, not saved as blank, so the expense account falls back to 604 from
    // the pair in "mi_purchase".
    EXPECT_FALSE(config.contains("mi_acc_expense"));
    EXPECT_EQ(config["mi_purchase"], "604%-401");
    EXPECT_EQ(config["mi_acc_income"], "7031");
    EXPECT_EQ(config["other"], 1);

    const Json error = {{"ok", false}, {"error", "Сметките не се разчетоха."}};
    EXPECT_EQ(set_mi_accounts(Json("{not json")), error);
    // Valid JSON that is not an object gets the same error as text that cannot be parsed.
    EXPECT_EQ(set_mi_accounts(Json::array({1})), error);
    // Both refused payloads must leave the settings exactly as the earlier successful save left
    // them.
    EXPECT_EQ(stores::load_config(), config);

    // An object payload works the same as its text.
    EXPECT_EQ(set_mi_accounts(Json{{"vat_sale", "4532"}})["accounts"]["vat_sale"], "4532");
}

}  // namespace
}  // namespace tavrix::accounts
