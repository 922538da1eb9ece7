// A run of the bridge and its row payload: totals by direction and payment, the order of the
// rows, the run report's order, the client's test and the account filling.

#include "accounts/accounts_private.h"
#include "review/review.h"
#include "stores/stores.h"
#include "testkit/review_run.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tavrix::review {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::invoice_fields;

class ReviewPayload : public testing::ReviewRun {};

TEST_F(ReviewPayload, TotalsByDirectionAndPaymentWithCreditNoteUsdAndDuplicate) {
    client = "123456786";  // numbers that pass their check digit: no row goes to review
    const Json buyer = {{"recipient", "Клиент ЕООД"}, {"recipient_eik", client}};
    const auto bought = doc("a.pdf", invoice_fields("Алфа ООД", "100", 120.0, 20.0, "2026-03-02",
                                                    {{"eik", "200000002"},
                                                     {"recipient", "Клиент ЕООД"},
                                                     {"recipient_eik", client},
                                                     {"payment_method", "банков превод"}}));
    Json credit = invoice_fields("Алфа ООД", "101", 48.0, 8.0, "2026-03-03", buyer);
    credit["eik"] = "200000002";
    credit["doc_type"] = "credit";
    credit["payment_method"] = "в брой";
    const auto credit_note = doc("b.pdf", credit);
    const auto sold = doc("c.pdf", invoice_fields("Клиент ЕООД", "7", 240.0, 40.0, "2026-03-04",
                                                  {{"eik", client},
                                                   {"recipient", "Бета АД"},
                                                   {"recipient_eik", "300000002"},
                                                   {"payment_method", "с карта"}}));
    Json usd = invoice_fields("Gamma Inc", "U1", 1000.0, std::nullopt, "2026-03-05", buyer);
    usd["currency"] = "USD";
    const auto dollars = doc("d.pdf", usd);
    // Same supplier, number, total, date and type as a.pdf: a duplicate, counted nowhere.
    const auto twin = doc("e.pdf", invoice_fields("Алфа ООД", "100", 120.0, 20.0, "2026-03-02",
                                                  {{"eik", "200000002"},
                                                   {"recipient", "Клиент ЕООД"},
                                                   {"recipient_eik", client},
                                                   {"payment_method", "банков превод"}}));
    Json proforma = invoice_fields("Алфа ООД", "P1", 500.0, std::nullopt, "2026-03-06", buyer);
    proforma["doc_type"] = "proforma";
    doc("f.pdf", proforma);

    const Json p = run();
    ASSERT_FALSE(p.contains("error")) << p.dump();
    EXPECT_EQ(p["total"], 6);
    EXPECT_EQ(p["dup"], 1);
    EXPECT_EQ(p["review"], 0);
    EXPECT_EQ(p["my"], client);
    EXPECT_DOUBLE_EQ(p["amount"].get<double>(), 312.0);  // 120 − 48 + 240
    EXPECT_DOUBLE_EQ(p["in_amount"].get<double>(), 72.0);
    EXPECT_DOUBLE_EQ(p["out_amount"].get<double>(), 240.0);
    EXPECT_DOUBLE_EQ(p["pay_bank"].get<double>(), 120.0);
    EXPECT_DOUBLE_EQ(p["pay_cash"].get<double>(), -48.0);
    EXPECT_DOUBLE_EQ(p["pay_card"].get<double>(), 240.0);
    EXPECT_DOUBLE_EQ(p["pay_mixed"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(p["pay_unknown"].get<double>(), 0.0);
    EXPECT_EQ(p["mine_n"], 5);  // every row but the duplicate names the client
    EXPECT_EQ(p["seen_n"], 5);
    EXPECT_EQ(p["chart"], (Json{{"loaded", false}, {"hint", true}}));

    const Json c = row(p, credit_note);
    EXPECT_EQ(c["amount"], -48.0);
    EXPECT_EQ(c["vat"], -8.0);
    EXPECT_EQ(c["dir"], "разходна");
    EXPECT_EQ(c["status"], "OK");
    EXPECT_EQ(c["account_default"], "602");
    EXPECT_EQ(c["counter_default"], "401");

    const Json s = row(p, sold);
    EXPECT_EQ(s["dir"], "приходна");
    EXPECT_EQ(s["account_default"], "703");
    EXPECT_EQ(s["counter_default"], "411");
    EXPECT_EQ(s["payment"], "с карта");

    EXPECT_EQ(row(p, dollars)["currency"], "USD");
    const Json d = row(p, twin);
    EXPECT_EQ(d["status"], "Дубликат");
    EXPECT_EQ(d["dup"], true);
    EXPECT_EQ(d["folder"], "_duplicates");
    EXPECT_EQ(d["note"], "дубликат на a.pdf");
    const Json a = row(p, bought);
    EXPECT_EQ(a["folder"], "2026-03");
    EXPECT_EQ(a["new_name"], "2026-03-02_Алфа_ООД_100.pdf");
    EXPECT_EQ(a["smesen"], false);
    EXPECT_EQ(a["mismatch"], false);
    EXPECT_EQ(a["reviewed"], false);
    EXPECT_EQ(a["conf"], 0.9);

    // The client and the recent clients are stored by the run.
    const Json config = stores::load_config();
    EXPECT_EQ(config["my_company"], client);
    EXPECT_EQ(config["companies"], Json::array({client}));
}

// An issuer number of 9 or 13 digits that fails its check digit is misread: the row goes to
// review and says why; a correct number, a short one or none leave the row as it was.
TEST_F(ReviewPayload, EikFailingItsCheckDigitSendsTheRowToReview) {
    const struct {
        const char* file;
        const char* eik;
        bool bad;
    } cases[] = {
        {"a.pdf", "131071587", false},     {"b.pdf", "131071588", true},
        {"c.pdf", "0009039460577", false}, {"d.pdf", "0009039460578", true},
        {"e.pdf", "12345", false},         {"f.pdf", "", false},
    };
    int n = 0;
    for (const auto& c : cases)
        doc(c.file, invoice_fields("Алфа ООД", std::to_string(++n), 120.0, 20.0, "2026-03-02",
                                   {{"eik", c.eik}, {"recipient_eik", client}}));
    const Json payload = run();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Json r = row(payload, root / c.file);
        EXPECT_EQ(r["eik_bad"], c.bad);
        EXPECT_EQ(r["review"], c.bad);
        EXPECT_EQ(r["status"], c.bad ? "Провери" : "OK");
    }
    EXPECT_EQ(payload["review"], 2);
}

// With the client known by its number, a document on which the client stands on neither side
// goes to review, in a run and again after re-reading; one addressed to the client, or a fiscal
// receipt that names no buyer, does not.
TEST_F(ReviewPayload, ClientOnNeitherSideSendsTheRowToReview) {
    const struct {
        const char* file;
        Json extra;
        bool review;
    } cases[] = {
        {"a.pdf", {{"eik", "131071587"}, {"recipient_eik", client}}, false},
        {"b.pdf", {{"eik", "131071587"}, {"recipient_eik", "131129282"}}, true},
        {"c.pdf", {{"eik", "131071587"}}, true},
        {"d.pdf", {{"eik", "131071587"}, {"doc_type", "receipt"}}, false},
    };
    int n = 0;
    for (const auto& c : cases)
        doc(c.file,
            invoice_fields("Алфа ООД", std::to_string(++n), 120.0, 20.0, "2026-03-02", c.extra));
    const Json payload = run();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(row(payload, root / c.file)["review"], c.review);
    }
    const Json again = reread_selected(
        state, Json::array({(root / "b.pdf").string(), (root / "a.pdf").string()}), service);
    EXPECT_EQ(row(again, root / "b.pdf")["review"], true);
    EXPECT_EQ(row(again, root / "a.pdf")["review"], false);
}

// A service that answers only once the run has said, in its progress line, that the document
// takes long.
class WaitingService : public run::ExtractionService {
  public:
    run::ServiceResult call(std::string_view, const Json&) override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return release_; });
        run::ServiceResult r;
        r.answer = Json{{"fields", invoice_fields("Алфа ООД", "1", 120.0, 20.0, "2026-03-02")}};
        return r;
    }
    void release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

TEST_F(ReviewPayload, ALongDocumentSaysSoInTheProgressLine) {
    const auto p = doc("scan.pdf", invoice_fields("Алфа ООД", "1", 120.0, 20.0, "2026-03-02"));
    WaitingService slow;
    std::mutex mutex;
    std::vector<std::string> lines;
    state.slow_document_notice = std::chrono::milliseconds(1);
    const Json payload = process_run(state, Json{{"folder", root.string()}, {"my_company", client}},
                                     slow, [&](const std::string& line) {
                                         {
                                             std::lock_guard lock(mutex);
                                             lines.push_back(line);
                                         }
                                         if (line.find("дълъг документ") != std::string::npos)
                                             slow.release();
                                     });
    EXPECT_EQ(row(payload, p)["amount"], 120.0);
    std::lock_guard lock(mutex);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Разчитам 1/1: scan.pdf");
    EXPECT_TRUE(lines[1].starts_with("Разчитам 1/1: scan.pdf — дълъг документ, още го чета ("))
        << lines[1];
}

TEST_F(ReviewPayload, EmptyClientDecidesNoDirectionAndTestsNoRow) {
    doc("a.pdf", invoice_fields("Алфа ООД", "1", 120.0, 20.0, "2026-03-02",
                                {{"eik", "200000001"}, {"recipient_eik", client}}));
    doc("b.pdf", invoice_fields("Бета ООД", "2", 60.0, 10.0, "2026-03-02",
                                {{"recipient_eik", client}, {"payment_method", "в брой"}}));
    const Json p = run({{"my_company", "   "}});
    ASSERT_EQ(p["rows"].size(), 2u);
    for (const auto& r : p["rows"])
        EXPECT_EQ(r["dir"], "");
    EXPECT_EQ(p["my"], "");
    EXPECT_EQ(p["in_amount"], 0.0);
    EXPECT_EQ(p["out_amount"], 0.0);
    EXPECT_EQ(p["amount"], 180.0);
    EXPECT_EQ(p["pay_cash"], 60.0);
    EXPECT_EQ(p["pay_unknown"], 120.0);
    EXPECT_EQ(p["mine_n"], 0);
    EXPECT_EQ(p["seen_n"], 0);
    EXPECT_EQ(p["chart"]["no_company"], true);
}

TEST_F(ReviewPayload, WithoutRunOrFolder) {
    RunState fresh;
    const Json p = payload(fresh);
    EXPECT_EQ(p["rows"], Json::array());
    for (const char* key : {"total", "review", "dup", "amount", "in_amount", "out_amount",
                            "pay_cash", "pay_bank", "pay_card", "pay_mixed", "pay_unknown"}) {
        EXPECT_EQ(p[key], 0) << key;
    }
    EXPECT_FALSE(p.contains("mine_n"));
    EXPECT_FALSE(p.contains("seen_n"));
    EXPECT_TRUE(p.contains("chart"));

    stores::save_config(Json{{"my_company", "старо"}});
    const Json e = process_run(fresh, Json{{"my_company", client}}, service);
    EXPECT_EQ(e, (Json{{"error", "Няма избрана папка."}}));
    EXPECT_EQ(stores::load_config()["my_company"], "старо");  // nothing else changed
    EXPECT_EQ(fresh.my, "");
    EXPECT_FALSE(fresh.has_run_settings);
}

// Reads the first worksheet of a workbook as rows of cell texts.
accounts::Grid read_sheet(const fs::path& path) {
    return accounts::_read_xlsx_bytes(testing::read_file(path)).grid;
}

TEST_F(ReviewPayload, RowsSortByDateAndSupplierWhileTheReportKeepsPathOrder) {
    const auto undated = doc("1.pdf", invoice_fields("Алфа", "1", 10.0, std::nullopt, ""));
    const auto late = doc("2.pdf", invoice_fields("Алфа", "2", 10.0, std::nullopt, "2026-04-01"));
    const auto early_b =
        doc("3.pdf", invoice_fields("бета", "3", 10.0, std::nullopt, "2026-03-01"));
    const auto early_a =
        doc("4.pdf", invoice_fields("Ален", "4", 10.0, std::nullopt, "2026-03-01"));
    const Json p = run({{"template", "Доставчик · Дата · Номер"}});
    std::vector<std::string> order;
    for (const auto& r : p["rows"])
        order.push_back(r["src"]);
    EXPECT_EQ(order,
              (std::vector<std::string>{src(early_a), src(early_b), src(late), src(undated)}));
    EXPECT_EQ(row(p, late)["new_name"], "Алфа_2026-04-01_2.pdf");  // supplier first
    EXPECT_EQ(row(p, undated)["folder"], "0000-00");

    const accounts::Grid sheet = read_sheet(root / "_sorted" / "report.xlsx");
    std::vector<std::string> listed;
    for (const auto& line : sheet) {
        for (const char* name : {"1.pdf", "2.pdf", "3.pdf", "4.pdf"})
            if (line.size() > 1 && line[1] == name) listed.push_back(name);  // "Стар файл"
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"1.pdf", "2.pdf", "3.pdf", "4.pdf"}));
    // A preview copies nothing.
    EXPECT_FALSE(fs::exists(root / "_sorted" / "2026-03"));

    // A label not in the table falls back to the date-first template; "По доставчик" sorts by
    // supplier folders, and the remembered settings follow the run.
    const Json q = run({{"template", "???"}, {"sort", "По доставчик"}});
    EXPECT_EQ(row(q, late)["new_name"], "2026-04-01_Алфа_2.pdf");
    EXPECT_EQ(row(q, late)["folder"], "Алфа");
    EXPECT_EQ(state.name_template, "{date}_{supplier}_{number}");
    EXPECT_EQ(state.sort_order, "supplier");
}

TEST_F(ReviewPayload, RunWithCopyingAndAFailedRunKeepingThePreviousOne) {
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-01"));
    std::vector<std::string> lines;
    const Json p =
        process_run(state, Json{{"folder", root.string()}, {"apply", true}, {"vies", false}},
                    service, [&](const std::string& line) { lines.push_back(line); });
    ASSERT_FALSE(p.contains("error")) << p.dump();
    EXPECT_EQ(lines, (std::vector<std::string>{"Разчитам 1/1: a.pdf"}));
    EXPECT_TRUE(fs::exists(root / "_sorted" / "2026-03" / "2026-03-01_Алфа_1.pdf"));

    // Another folder whose copies cannot be made: the error comes back, the previous run stays,
    // but the folder and the client of the failed run are already taken.
    const fs::path other = testing::make_temp_dir("tavrix-review-other");
    testing::write_file(other / "_sorted", "not a folder");
    fs::copy_file(a, other / "x.pdf");
    const Json e = process_run(
        state, Json{{"folder", other.string()}, {"apply", true}, {"my_company", " 987654321 "}},
        service);
    EXPECT_TRUE(e.contains("error")) << e.dump();
    EXPECT_EQ(state.folder, other.string());
    EXPECT_EQ(state.my, "987654321");
    ASSERT_TRUE(state.report);
    EXPECT_EQ(state.report->results.at(0).src, a);
    EXPECT_EQ(stores::load_config()["companies"], Json::array({"987654321"}));
    fs::remove_all(other);

    // Without a folder in the options the state's folder is run.
    state.folder = root.string();
    const Json again = process_run(state, Json::object(), service);
    EXPECT_EQ(again["rows"].size(), 1u);
    EXPECT_EQ(reads("a.pdf"), 1);  // the read cache served the later runs
}

TEST_F(ReviewPayload, AccountsFillFromMemoryAndChartAndStayForTheRun) {
    const Json bought = {{"eik", "200000001"}, {"recipient_eik", client}};
    const auto a =
        doc("m1/a.pdf", invoice_fields("Алфа ООД", "1", 120.0, 20.0, "2026-03-02", bought));
    const Json p = run({{"folder", (root / "m1").string()}});
    EXPECT_EQ(row(p, a)["account"], "");
    EXPECT_EQ(row(p, a)["counter"], "");

    // The user gives the supplier an account; next month's document of the same supplier gets it
    // by itself, and the counterparty account comes from the client's chart by the name.
    Json set = set_text(state, src(a), "account", " 602/5 ");
    ASSERT_FALSE(set.contains("greshka")) << set.dump();
    ASSERT_TRUE(accounts::chart_save(
        client, {{"401", "Доставчици"}, {"401/7", "Алфа ООД"}, {"411", "Клиенти"}}, "chart.csv"));
    const auto b =
        doc("m2/b.pdf", invoice_fields("Алфа ООД", "2", 60.0, 10.0, "2026-04-02", bought));
    const Json q = run({{"folder", (root / "m2").string()}});
    EXPECT_EQ(row(q, b)["account"], "602/5");
    EXPECT_EQ(row(q, b)["counter"], "401/7");
    EXPECT_EQ(q["chart"]["loaded"], true);
    EXPECT_EQ(state.report->results.at(0).fields.account, "602/5");  // in the run's record

    // A value once filled stays for the rest of the run even when the memory changes.
    accounts::acc_memory_set("200000001", "разходна", "602/9", "Алфа ООД", client);
    EXPECT_EQ(row(payload(state), b)["account"], "602/5");
}

}  // namespace
}  // namespace tavrix::review
