// Loading charts from files chosen by the user: merging loads, confirmations for other companies,
// forgetting; and filling a row's accounts from memory and chart.

#include "accounts/accounts.h"
#include "common/cp1251.h"
#include "stores/stores.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

namespace tavrix::accounts {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

const fs::path FIXTURES = fs::path(TAVRIX_SOURCE_DIR) / "tests/fixtures/charts";
// The fixtures 401.xls and 411.xls load for this number without a question; another number here
// would turn those loads into mismatch replies.
const std::string CLIENT = "123456789";

// Keeps the row order, so comparing the result checks the order of a merged chart as well as its
// contents.
std::vector<std::string> numbers_of(const std::vector<ChartRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.number);
    return out;
}

// Three loads go into one stored chart, each building on the one before, so the steps cannot be
// reordered. In the answers, "count" is the size of the merged chart, "added" the rows the load
// brought and "kept" the older rows that survived.
TEST(ChartLoad, TwoLoadsMergeNewestFileWins) {
    TempHome home;
    // The caller owns the slot for a chart that waits for confirmation and passes the same one to
    // each call.
    std::optional<PendingChart> pending;
    auto first = load_chart(CLIENT, {FIXTURES / "401.xls"}, pending);
    ASSERT_TRUE(first.payload) << first.reply.dump();
    EXPECT_EQ(first.chart_loaded["count"], 4);
    EXPECT_EQ(first.chart_loaded["added"], 4);
    EXPECT_EQ(first.chart_loaded["kept"], 0);
    EXPECT_EQ(first.chart_loaded["info"]["source"], "401.xls");

    auto second = load_chart(CLIENT, {FIXTURES / "411.xls"}, pending);
    ASSERT_TRUE(second.payload) << second.reply.dump();
    const Json& loaded = second.chart_loaded;
    EXPECT_EQ(loaded["count"], 6);
    // The two files share no account number, so 2 new rows and 4 kept ones make the count of 6.
    EXPECT_EQ(loaded["added"], 2);
    EXPECT_EQ(loaded["kept"], 4);
    EXPECT_EQ(loaded["files"], 1);
    EXPECT_EQ(loaded["errors"], Json::array());
    EXPECT_EQ(loaded["info"]["source"], "411.xls + 401.xls");
    EXPECT_EQ(loaded["info"]["loaded"], true);
    const auto chart = chart_get(CLIENT);
    ASSERT_TRUE(chart);
    // Rows of the newest load come first and the kept rows follow in their stored order.
    EXPECT_EQ(numbers_of(chart->rows),
              (std::vector<std::string>{"411/1", "411/2", "401", "401/1", "401/2", "401/6"}));

    // A newer 401 file renames 401/6 and adds 401/7; rows it lacks stay. It has the client's
    // branch number in its heading, which needs no confirmation.
    const fs::path renamed = home.file("нов 401.csv");
    // Encoded as Windows-1251, unlike the CSV files of the other tests, which are written straight
    // from the source literals. The heading number 1234567890001 starts with the client's nine
    // digits, so it counts as the same company.
    testing::write_file(renamed,
                        common::cp1251_encode("ЕИК: 1234567890001\nНомер;Име\n401/6;Алфа Трейд АД\n"
                                              "401/7;Делта ЕТ\n"));
    auto third = load_chart(CLIENT, {renamed}, pending);
    ASSERT_TRUE(third.payload) << third.reply.dump();
    // A row that replaces an older one counts as added: 401/6 and 401/7 make 2. Of the 6 stored
    // rows only 401/6 is replaced, so 5 are kept.
    EXPECT_EQ(third.chart_loaded["added"], 2);
    EXPECT_EQ(third.chart_loaded["kept"], 5);
    EXPECT_EQ(third.chart_loaded["info"]["source"], "нов 401.csv + 411.xls + 401.xls");
    const auto merged = chart_get(CLIENT);
    EXPECT_EQ(chart_lookup(&*merged, "401", "Алфа Трейд"), "401/6");
    // The lookup compares whole normalised names: "Алфа Трейд" finds the renamed row, while "Алфа"
    // alone finds nothing.
    EXPECT_EQ(chart_lookup(&*merged, "401", "Алфа"), "");
    EXPECT_EQ(chart_lookup(&*merged, "411", "Бета"), "411/1");
    // 401 has sub-accounts: a parent, never a leaf.
    EXPECT_TRUE(chart_is_parent(*merged, "401"));
    EXPECT_EQ(chart_acc_problem(&*merged, "401"), "parent");
}

TEST(ChartLoad, SourceIsCutTo400Characters) {
    TempHome home;
    const std::string long_source(600, 'x');
    ASSERT_TRUE(chart_save(CLIENT, {{"602", "Разходи"}}, long_source));
    std::optional<PendingChart> pending;
    auto answer = load_chart(CLIENT, {FIXTURES / "411.xls"}, pending);
    ASSERT_TRUE(answer.payload);
    const std::string source = answer.chart_loaded["info"]["source"];
    // The new name and the separator take 7 + 3 = 10 characters, which leaves 390 of the 600 old
    // ones. The cut falls at the end, so the newest file name survives.
    EXPECT_EQ(source, "411.xls + " + std::string(390, 'x'));
}

TEST(ChartLoad, FilesOfOneLoadFirstWinsAndErrorsAreCollected) {
    TempHome home;
    const fs::path a = home.file("a.csv");
    const fs::path b = home.file("b.csv");
    // This heading number is what lets the load be saved at once; b.csv has none, and one matching
    // file is enough here.
    testing::write_file(a, "ЕИК 123456789\n401/6;Първо име\n");
    testing::write_file(b, "401/6;Второ име\n401/8;Осмо\n");
    testing::write_file(home.file("bad.pdf"), "%PDF");
    std::optional<PendingChart> pending;
    auto answer =
        load_chart(CLIENT, {a, home.file("bad.pdf"), b, home.file("missing.xls")}, pending);
    ASSERT_TRUE(answer.payload) << answer.reply.dump();
    // 401/6 occurs in both files but counts once, so with 401/8 two rows are added. "files" counts
    // the two files that could be read, not the four that were passed.
    EXPECT_EQ(answer.chart_loaded["added"], 2);
    EXPECT_EQ(answer.chart_loaded["files"], 2);
    EXPECT_EQ(answer.chart_loaded["errors"],
              (Json{"bad.pdf: " + std::string(MSG_CHART_EXTENSION),
                    "missing.xls: Файлът не се отваря (файлът не може да се прочете). Ако е .xls, "
                    "отвори го в Excel и го запиши наново."}));
    // Inside one load the earlier file wins, the reverse of the rule between loads, where the
    // newer load replaces stored rows.
    EXPECT_EQ(chart_get(CLIENT)->rows[0], (ChartRow{"401/6", "Първо име"}));

    // Nothing readable: the errors, one per line; no file at all is a cancelled dialog.
    auto none = load_chart(CLIENT, {home.file("bad.pdf"), home.file("bad.pdf")}, pending);
    // With no readable file there is no payload, and the reply carries an error instead. The same
    // file passed twice is reported twice.
    EXPECT_FALSE(none.payload);
    EXPECT_EQ(none.reply["error"], "bad.pdf: " + std::string(MSG_CHART_EXTENSION) +
                                       "\nbad.pdf: " + std::string(MSG_CHART_EXTENSION));
    EXPECT_EQ(load_chart(CLIENT, {}, pending).reply, (Json{{"cancelled", true}}));
    EXPECT_EQ(load_chart("", {a}, pending).reply, (Json{{"error", MSG_NO_CLIENT}}));
    // None of these outcomes asks a question, so none of them may leave a chart waiting.
    EXPECT_FALSE(pending);
}

// One file with a foreign heading number holds back the whole load, including the rows of 401.xls,
// which would load alone. The stored chart must stay as it was until the confirmation.
TEST(ChartLoad, AnotherCompanyWaitsForConfirmation) {
    TempHome home;
    ASSERT_TRUE(chart_save(CLIENT, {{"602", "Разходи"}}, "old.csv"));
    std::optional<PendingChart> pending;
    auto answer =
        load_chart(CLIENT, {FIXTURES / "401.xls", FIXTURES / "other_company.xls"}, pending);
    EXPECT_FALSE(answer.payload);
    EXPECT_EQ(
        answer.reply,
        (Json{{"eik_mismatch",
               {{"file", "other_company.xls"}, {"file_eik", "999888777"}, {"current", CLIENT}}}}));
    ASSERT_TRUE(pending);
    EXPECT_EQ(chart_get(CLIENT)->rows.size(), 1u);  // nothing stored yet

    // Declined: nothing happens, and a later confirmation still finds the pending chart.
    auto confirmed = chart_confirm_save(pending);
    // Confirming merges the waiting rows with the stored chart and empties the slot, so the second
    // confirmation at the end of the test finds nothing to save.
    ASSERT_TRUE(confirmed.payload);
    EXPECT_FALSE(pending);
    // The 4 waiting rows and the kept 602 make 5.
    EXPECT_EQ(confirmed.chart_loaded["count"], 5);  // 401 rows, 401/1 of the other file is a repeat
    EXPECT_EQ(confirmed.chart_loaded["kept"], 1);
    // Names of files from one load are joined with a comma; " + " separates that load from the
    // older source.
    EXPECT_EQ(confirmed.chart_loaded["info"]["source"], "401.xls, other_company.xls + old.csv");
    EXPECT_EQ(chart_get(CLIENT)->rows.size(), 5u);
    EXPECT_EQ(chart_confirm_save(pending).reply, (Json{{"error", MSG_NO_PENDING}}));
}

TEST(ChartLoad, NoHeadingNumberAsksForTheCompany) {
    TempHome home;
    const fs::path plain = home.file("plain.csv");
    testing::write_file(plain, "401/1;Енел\n");
    std::optional<PendingChart> pending;
    auto answer = load_chart(CLIENT, {plain}, pending);
    // Without any heading number the reply names only the current client and the user has to
    // confirm it; no file is singled out as it is for a mismatch.
    EXPECT_EQ(answer.reply, (Json{{"confirm_company", {{"current", CLIENT}}}}));
    EXPECT_FALSE(chart_get(CLIENT));

    // A second load replaces the pending chart.
    const fs::path other = home.file("other.csv");
    testing::write_file(other, "411/1;Бета\n");
    load_chart(CLIENT, {other}, pending);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->source, "other.csv");

    // A load saved directly drops the pending chart: it was merged from an older stored chart.
    ASSERT_TRUE(load_chart(CLIENT, {FIXTURES / "411.xls"}, pending).payload);
    EXPECT_FALSE(pending);

    // True only when a chart was there to forget: repeating the call, or giving an empty client,
    // answers false.
    EXPECT_TRUE(forget_chart(CLIENT));
    EXPECT_FALSE(chart_get(CLIENT));
    EXPECT_FALSE(forget_chart(CLIENT));
    EXPECT_FALSE(forget_chart(""));
}

// Each row has two accounts to fill: its own side, which comes from memory, and the
// counterparty's, which comes from memory first and then from a chart lookup by name.
TEST(RowAccounts, FilledFromMemoryThenChart) {
    TempHome home;
    ASSERT_TRUE(chart_save(
        CLIENT, {{"401/6", "Енел Строй ЕООД"}, {"401/7", "Мега"}, {"411/2", "Бета ООД"}}, ""));
    // 401/99 is not in the chart above, so the case that expects it also shows that a remembered
    // account is used without being checked against the chart.
    counter_memory_set("S2", invoice::DIR_PURCHASE, "401/99", "", CLIENT);
    acc_memory_set("S1", invoice::DIR_PURCHASE, "602/3", "", CLIENT);
    // Loaded after both memory writes, because fill_row_accounts sees only the settings passed to
    // it.
    const Json config = stores::load_config();
    const auto chart = chart_get(CLIENT);
    const DefaultAccounts defaults = mi_accounts_from_config(config);

    struct Case {
        const char* what;
        invoice::InvoiceFields rec;
        std::string direction;
        std::string account;
        std::string counter;
    };
    auto rec = [](std::string supplier, std::string eik, std::string official,
                  std::string recipient, std::string recipient_eik) {
        invoice::InvoiceFields r;
        r.supplier = std::move(supplier);
        r.eik = std::move(eik);
        r.official_name = std::move(official);
        r.recipient = std::move(recipient);
        r.recipient_eik = std::move(recipient_eik);
        return r;
    };
    // S1 has 602/3 in memory, so this record would get another own-side account if filled values
    // could be replaced.
    invoice::InvoiceFields kept = rec("Енел", "S1", "", "", "");
    kept.account = "609";
    kept.counter_account = "401/1";
    // Names match after normalising: "Енел Строй ООД" and the chart's "Енел Строй ЕООД" both
    // become "ЕНЕЛ СТРОЙ". An empty direction is looked up under 401 like a purchase, while a sale
    // looks for the recipient under 411.
    const std::vector<Case> cases = {
        {"own side from memory, counterparty from the chart",
         rec("Енел Строй ООД", "S1", "", "", ""), std::string(invoice::DIR_PURCHASE), "602/3",
         "401/6"},
        {"counter memory beats the chart", rec("Енел Строй", "S2", "", "", ""),
         std::string(invoice::DIR_PURCHASE), "", "401/99"},
        {"official name first", rec("нещо", "S3", "ЕНЕЛ СТРОЙ", "", ""),
         std::string(invoice::DIR_PURCHASE), "", "401/6"},
        {"then the supplier name", rec("Мега ЕООД", "S3", "Непозната", "", ""), "", "", "401/7"},
        {"sale: recipient under the customer root",
         rec("Клиент", CLIENT.c_str(), "", "„Бета“", "B"), std::string(invoice::DIR_SALE), "",
         "411/2"},
        {"values already there stay", kept, std::string(invoice::DIR_PURCHASE), "609", "401/1"},
    };
    // Taken by value, since fill_row_accounts writes into the record and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        fill_row_accounts(c.rec, c.direction, config, chart ? &*chart : nullptr, defaults, CLIENT);
        EXPECT_EQ(c.rec.account, c.account);
        EXPECT_EQ(c.rec.counter_account, c.counter);
    }
    // Without a chart the counter account stays empty.
    invoice::InvoiceFields r = rec("Мега", "S9", "", "", "");
    // S9 has no remembered account, so with no chart there is no source left for the counter
    // account.
    fill_row_accounts(r, invoice::DIR_PURCHASE, config, nullptr, defaults, CLIENT);
    EXPECT_EQ(r.counter_account, "");
}

}  // namespace
}  // namespace tavrix::accounts
