// Chart rows from grids, the chart index, the company number of a heading and the chart guess.

#include "accounts/accounts_private.h"

#include <gtest/gtest.h>

namespace tavrix::accounts {
namespace {

TEST(ChartGrid, HeadingRowAndAccountNumbers) {
    const Grid turnover = {{"Оборотна ведомост"},
                           {"Фирма ЕООД"},
                           {"Период"},
                           {"Номер", "Име", "Дебит", "Кредит"},
                           {"401/6", "Енел", "10", "0"},
                           {"Общо", "", "10", "0"}};
    EXPECT_EQ(_chart_rows_from_grid(turnover), (std::vector<ChartRow>{{"401/6", "Енел"}}));

    // Without a heading row data starts at once; text rows and bad numbers are skipped.
    const Grid bare = {{"401/1", "Първи"},
                       {"Сметки", "текст"},
                       {"401/2", " Втори "},
                       {"60", "две"},
                       {"60201", "пет"},
                       {"602/1/3", "дълбока"},
                       {"401/1", "повтор"},
                       {"411/1", ""},
                       {"411/2"},
                       {},
                       {"602.0", "число"},
                       {" 703 ", "Приходи"}};
    const std::vector<ChartRow> expected = {
        {"401/1", "Първи"}, {"401/2", "Втори"}, {"602/1/3", "дълбока"}, {"703", "Приходи"}};
    EXPECT_EQ(_chart_rows_from_grid(bare), expected);

    // A heading row after the first 40 rows is data like any other row.
    Grid late(41, std::vector<std::string>{"x"});
    late.push_back({"Номер", "Име"});
    late.push_back({"401/1", "Първи"});
    EXPECT_EQ(_chart_rows_from_grid(late).size(), 1u);
}

TEST(ChartGrid, AccountNumberForms) {
    const std::pair<const char*, bool> cases[] = {
        {"602", true},    {"4531", true},  {"401/6", true},   {"401/6/12", true}, {"60", false},
        {"60201", false}, {"401/", false}, {"401//1", false}, {"/401", false},    {"401/a", false},
        {"602.0", false}, {"", false},     {"４０１", false},
    };
    for (const auto& [number, ok] : cases)
        EXPECT_EQ(_is_account_number(number), ok) << number;
}

TEST(ChartHeading, CompanyNumber) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"Фирма", "ЕИК: 123456789"}, "123456789"},
        {{"еик 1234567890 и още"}, "123456789"},         // ten digits: their first nine
        {{"Булстат:  1234567890123"}, "1234567890123"},  // thirteen digits win over nine
        {{"Идент. No по ДДС: BG123456789"}, "123456789"},
        {{"тел. 0888123456", "адрес"}, ""},                   // ten digits without a label
        {{"тел. 0888123456", "код 175074752"}, "175074752"},  // an exact nine-digit run
        {{"ЕИК на фирмата по регистъра ...... 123456789"}, "123456789"},
        {{"Сметки 401, 411; сума 12345.67; 31.03.2026"}, ""},
        {{}, ""},
    };
    for (const auto& [lines, eik] : cases)
        EXPECT_EQ(_eik_from_heading(lines), eik) << lines.size();
    // A label too far from its digits falls back to the bare run.
    EXPECT_EQ(_eik_from_heading({"ЕИК: виж по-долу в таблицата", "999888777"}), "999888777");
}

TEST(ChartHeading, SameCompany) {
    EXPECT_TRUE(_eik_same("", "123456789"));
    EXPECT_TRUE(_eik_same("BG123456789", "123456789"));
    EXPECT_TRUE(_eik_same("1234567890123", "123456789"));  // a branch of the company
    EXPECT_FALSE(_eik_same("999888777", "123456789"));
}

TEST(ChartNorm, Names) {
    const std::pair<const char*, const char*> cases[] = {
        {"ЕНЕЛ СТРОЙ ЕООД", "ЕНЕЛ СТРОЙ"},
        {"Енел-Строй", "ЕНЕЛ СТРОЙ"},
        {"„Енел Строй“ ЕООД", "ЕНЕЛ СТРОЙ"},
        {"ёж", "Ж"},
        {"Мега Груп, ООД", "МЕГА ГРУП"},
        {"АДВОКАТ АД", "АДВОКАТ"},  // only whole words are legal forms
        {"Acme GmbH", "ACME"},
        {"ＡＢＣ ltd.", "ABC"},  // NFKC folds full-width letters
        {"   ", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(chart_norm(in), out) << in;
}

TEST(ChartIndex, ParentsAmbiguityAndLookup) {
    const auto index = chart_index({{" 401/6 ", " Енел Строй ООД "},
                                    {"401/6/1", "Склад"},
                                    {"401/7", "ЕНЕЛ СТРОЙ"},
                                    {"401/8", "Алфа АД"},
                                    {"401/9", "Алфа"},
                                    {"411/1", "Алфа"},
                                    {"602", "..."}});
    EXPECT_EQ(index.rows[0], (ChartRow{"401/6", "Енел Строй ООД"}));
    EXPECT_EQ(index.parents, (std::set<std::string>{"401", "401/6", "411"}));
    EXPECT_TRUE(chart_is_parent(index, " 401 "));  // 401 is no row, still a parent
    EXPECT_FALSE(chart_is_parent(index, "401/7"));
    EXPECT_EQ(index.ambiguous, (std::vector<std::string>{"401:АЛФА", "401:ЕНЕЛ СТРОЙ"}));
    EXPECT_EQ(chart_lookup(&index, "401", "Енел Строй"), "");
    EXPECT_EQ(chart_lookup(&index, "401", "склад ЕООД"), "401/6/1");
    EXPECT_EQ(chart_lookup(&index, "411", "„Алфа“ ЕАД"), "411/1");
    EXPECT_EQ(chart_lookup(&index, "411", ""), "");
    EXPECT_EQ(chart_lookup(&index, "703", "Алфа"), "");
    EXPECT_EQ(chart_lookup(nullptr, "411", "Алфа"), "");
    EXPECT_FALSE(index.by_root.count("602"));  // an empty normalised name is not indexed
}

TEST(ChartIndex, AccountProblemsStockAndSubNumbers) {
    const auto index = chart_index({{"602/1", "a"}, {"602/2", "b"}, {"703", "c"}});
    const std::pair<const char*, const char*> problems[] = {
        {"602", "parent"}, {" 602/9 ", "miss"}, {"604/1", ""}, {"602/1", ""},
        {"703", ""},       {"703/1", "miss"},   {"", ""},
    };
    for (const auto& [acc, problem] : problems)
        EXPECT_EQ(chart_acc_problem(&index, acc), problem) << acc;
    EXPECT_EQ(chart_acc_problem(nullptr, "602"), "");

    for (const char* acc : {"302", "3041/2", "309", "3099", " 301 "})
        EXPECT_TRUE(acc_is_stock(acc)) << acc;
    for (const char* acc : {"300", "3001", "310", "30", "30101", "3a2", ""})
        EXPECT_FALSE(acc_is_stock(acc)) << acc;

    EXPECT_EQ(_sub_no("453"), -1);
    EXPECT_EQ(_sub_no("453/1"), 1);
    EXPECT_EQ(_sub_no("453/10/2"), 10);
    EXPECT_EQ(_sub_no("453/x"), 9999);
    EXPECT_LT(_sub_no("453/1"), _sub_no("453/10"));
}

TEST(ChartGuess, Rules) {
    const auto index = chart_index({
        {"401/1", "Енел Строй"},
        {"4532/1", "ДДС продажби извън страната"},
        {"4532", "ДДС ПРОДАЖБИ"},
        {"453/1", "ДДС на покупките"},
        {"4531", "ДДС за покупките"},
        {"411", "Клиенти в лева"},
        {"411/9", "Клиенти"},
        {"411/2", "Клиенти по аванси"},
        {"703/2", "Приходи от продажби на стоки"},
        {"703/1", "Приходи от продажби"},
        {"702", "Приходи от продажби на продукция"},
        {"704", "Приходи от лихви"},
    });
    // 401 has sub-accounts and none mentions suppliers: no supplier guess at all. The bare 411
    // and 4532 have sub-accounts, so they are never proposed, and the only leaf under 4532 is
    // excluded by "ИЗВЪН": no VAT-on-sales guess. 4531 beats 453/1 on the order of the roots.
    const AccountGuess expected = {
        {"customer", "411/9"}, {"vat_purchase", "4531"}, {"income", "703/1"}};
    EXPECT_EQ(chart_guess_accounts(&index), expected);
    EXPECT_TRUE(chart_guess_accounts(nullptr).empty());

    const auto flat = chart_index({{"4532", "ДДС ПРОДАЖБИ"},
                                   {"4533", "ДДС продажби"},
                                   {"453/2", "ДДС за продажбите"},
                                   {"401", "Доставчици"},
                                   {"401/1", "Доставчици в лева"}});
    // 4532 is first in the roots; the bare 401 is a parent now, so 401/1 is the supplier.
    const AccountGuess flat_expected = {{"supplier", "401/1"}, {"vat_sale", "4532"}};
    EXPECT_EQ(chart_guess_accounts(&flat), flat_expected);
}

}  // namespace
}  // namespace tavrix::accounts
