// Row corrections: what each one shows and stores, the rollback when the store cannot take it,
// corrections of several rows, the client change, removing rows and clearing the table.

#include "accounts/accounts.h"
#include "review/review.h"
#include "stores/stores.h"
#include "testkit/review_run.h"
#include "testkit/temp_home.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include <unistd.h>

namespace tavrix::review {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::invoice_fields;
using testing::ViesReply;

class ReviewCorrections : public testing::ReviewRun {
  protected:
    // One document run alone, so every test starts from a current run.
    fs::path single(const Json& fields, const std::string& rel = "a.pdf") {
        const auto p = doc(rel, fields);
        const Json payload = run();
        EXPECT_FALSE(payload.contains("error")) << payload.dump();
        return p;
    }
    // Makes the corrections store unwritable: its temporary sibling is a folder.
    void block_store() { fs::create_directories(home.file(".tavrix_overrides.json.tmp")); }
};

TEST_F(ReviewCorrections, NetAmountFollowsTheDocumentsRate) {
    struct Case {
        const char* name;
        double total, vat;
        Json extra;
        Json input;
        double base, new_vat, new_total;
        Json stored_vat, stored_rate;
        bool beleg;
    };
    const Case cases[] = {
        {"20 %", 120.0, 20.0, Json::object(), "200", 200, 40.0, 240.0, nullptr, 0.2, false},
        {"9 %", 109.0, 9.0, Json::object(), 200, 200, 18.0, 218.0, nullptr, 0.09, false},
        // A Bulgarian leasing invoice with a VAT-free part keeps its tax.
        {"mixed", 113.5, 13.5, Json{{"eik", "200000001"}}, "200,00", 200, 13.5, 213.5, 13.5,
         nullptr, true},
        {"minus", 120.0, 20.0, Json::object(), "-50", 50, 10.0, 60.0, nullptr, 0.2, false},
        {"spaces", 120.0, 20.0, Json::object(), " 1 000,5 ", 1000.5, 200.1, 1200.6, nullptr, 0.2,
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const auto p =
            doc("d" + std::to_string(n) + ".pdf",
                invoice_fields("Алфа", std::to_string(n), c.total, c.vat, "2026-03-01", c.extra));
        ASSERT_FALSE(run().contains("error"));
        const Json answer = set_amount(state, src(p), c.input);
        EXPECT_FALSE(answer.contains("greshka"));
        EXPECT_EQ(answer.contains("beleg"), c.beleg);
        if (c.beleg) {
            EXPECT_EQ(answer["beleg"], std::string(BELEG_SMESEN));
        }
        const Json r = row(answer, p);
        EXPECT_DOUBLE_EQ(r["vat"].get<double>(), c.new_vat);
        EXPECT_DOUBLE_EQ(r["amount"].get<double>(), c.new_total);
        EXPECT_EQ(r["reviewed"], true);
        EXPECT_EQ(r["status"], "OK");
        const Json rec = stored(p);
        EXPECT_EQ(rec["base"], c.base);
        EXPECT_EQ(rec["vat"], c.stored_vat);
        EXPECT_EQ(rec["rate"], c.stored_rate);
        EXPECT_EQ(rec["reviewed"], true);

        // The next run shows the document corrected.
        const Json again = row(run(), p);
        EXPECT_DOUBLE_EQ(again["amount"].get<double>(), c.new_total);
        EXPECT_EQ(again["reviewed"], true);
    }
}

TEST_F(ReviewCorrections, VatKeepsTheBase) {
    const auto with_total = doc("a.pdf", invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-01"));
    const auto no_total =
        doc("b.pdf", invoice_fields("Бета", "2", std::nullopt, std::nullopt, "2026-03-01"));
    run();
    Json r = row(set_vat(state, src(with_total), "18"), with_total);
    EXPECT_EQ(r["vat"], 18.0);
    EXPECT_EQ(r["amount"], 118.0);
    EXPECT_EQ(stored(with_total),
              (Json{{"base", 100.0}, {"vat", 18.0}, {"rate", nullptr}, {"reviewed", true}}));
    r = row(set_vat(state, src(no_total), 5), no_total);
    EXPECT_EQ(r["vat"], 5.0);
    EXPECT_EQ(r["amount"], 5.0);
    EXPECT_EQ(stored(no_total)["base"], 0.0);

    // Text that is not a number changes nothing and says nothing.
    const Json same = set_vat(state, src(with_total), "осем");
    EXPECT_FALSE(same.contains("greshka"));
    EXPECT_EQ(row(same, with_total)["vat"], 18.0);
    EXPECT_EQ(set_amount(state, src(with_total), Json::array()), payload(state));
}

// The users' locale reads "12.50" as 12 in the C library; corrections read both marks alike.
TEST_F(ReviewCorrections, CommaAndPointUnderTheUsersLocale) {
    testing::UserLocale bg;
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-01"));
    const auto b = doc("b.pdf", invoice_fields("Бета", "2", 120.0, 20.0, "2026-03-01"));
    run();
    Json r = row(set_vat(state, src(a), "12,50"), a);
    EXPECT_EQ(r["vat"], 12.5);
    EXPECT_EQ(r["amount"], 112.5);
    r = row(set_amount(state, src(b), "1234.56"), b);
    EXPECT_EQ(stored(b)["base"], 1234.56);
    EXPECT_DOUBLE_EQ(r["vat"].get<double>(), 246.91);
    EXPECT_DOUBLE_EQ(r["amount"].get<double>(), 1481.47);
}

// A whole run in a process switched to the users' locale, as the desktop toolkit does at start:
// amounts and confidence the service sends as text read whole, and the row is OK.
TEST_F(ReviewCorrections, WholeRunUnderTheUsersLocale) {
    testing::UserLocale bg;
    const auto p =
        doc("a.pdf", invoice_fields("Алфа", "1", std::nullopt, std::nullopt, "2026-03-01",
                                    Json{{"amount_total", "1234.56"},
                                         {"vat", "205.76"},
                                         {"confidence", "0.93"},
                                         {"recipient_eik", client}}));
    const Json r = row(run(), p);
    EXPECT_EQ(r["amount"], 1234.56);
    EXPECT_EQ(r["vat"], 205.76);
    EXPECT_EQ(r["conf"], 0.93);
    EXPECT_EQ(r["status"], "OK");
}

TEST_F(ReviewCorrections, FieldsShowDefaultsWhileTheStoreKeepsWhatWasSent) {
    const auto p = single(
        invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-01",
                       {{"eik", "200000001"}, {"currency", "BGN"}, {"payment_method", "в брой"}}));
    Json r = row(set_field(state, src(p), "doc_type", ""), p);
    EXPECT_EQ(r["doc_type"], "invoice");
    r = row(set_field(state, src(p), "currency", nullptr), p);
    EXPECT_EQ(r["currency"], "EUR");
    r = row(set_field(state, src(p), "payment", ""), p);
    EXPECT_EQ(r["payment"], "");
    r = row(set_field(state, src(p), "dir", "приходна"), p);
    EXPECT_EQ(r["dir"], "приходна");
    EXPECT_EQ(r["account_default"], "703");
    EXPECT_EQ(stored(p), (Json{{"doc_type", ""},
                               {"reviewed", true},
                               {"currency", ""},
                               {"payment", ""},
                               {"dir", "приходна"}}));

    // A field name that is not listed is ignored.
    const Json before = payload(state);
    EXPECT_EQ(set_field(state, src(p), "supplier", "X"), before);
    EXPECT_EQ(set_text(state, src(p), "payment", "X"), before);
    EXPECT_EQ(set_text(state, "/no/such/row.pdf", "date", "2026-01-01"), before);

    // The next run keeps the type and the currency as read, and the cleared payment.
    r = row(run(), p);
    EXPECT_EQ(r["doc_type"], "invoice");
    EXPECT_EQ(r["currency"], "BGN");
    EXPECT_EQ(r["payment"], "");
    EXPECT_EQ(r["dir"], "приходна");
}

TEST_F(ReviewCorrections, TextsAreTrimmedAndSupplierOrEikAskVies) {
    vies.set("200000001", ViesReply::valid, "АЛФА ЕООД");
    vies.set("200000002", ViesReply::invalid);
    const auto p = single(invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-01",
                                         {{"eik", "200000001"}, {"recipient_eik", client}}));
    Json r = row(set_text(state, src(p), "number", "  0042 "), p);
    EXPECT_EQ(r["number"], "0042");
    r = row(set_text(state, src(p), "date", "2026-03-05"), p);
    EXPECT_EQ(r["date"], "2026-03-05");

    r = row(set_text(state, src(p), "supplier", " Омега Трейд "), p);
    EXPECT_EQ(r["supplier"], "Омега Трейд");
    EXPECT_EQ(r["official"], "АЛФА ЕООД");
    EXPECT_EQ(r["mismatch"], true);
    EXPECT_EQ(vies.count("200000001"), 1u);

    r = row(set_text(state, src(p), "eik", "200000002"), p);
    EXPECT_EQ(r["eik"], "200000002");
    EXPECT_EQ(r["official"], "");
    EXPECT_EQ(r["vies_note"], "не е намерена");
    EXPECT_EQ(stored(p), (Json{{"invoice_number", "0042"},
                               {"reviewed", true},
                               {"date", "2026-03-05"},
                               {"supplier", "Омега Трейд"},
                               {"eik", "200000002"}}));
}

// A store that is there but cannot be read (no permission, a disk error; here a link that leads
// nowhere, since root reads any file) keeps every correction it holds: the next correction is
// rolled back with a message naming the file, and the file is not replaced.
TEST_F(ReviewCorrections, AnUnreadableStoreIsNeverReplaced) {
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-01"));
    const auto b = doc("b.pdf", invoice_fields("Бета", "2", 120.0, 20.0, "2026-03-01"));
    run();
    ASSERT_FALSE(set_vat(state, src(a), "18").contains("greshka"));
    ASSERT_FALSE(set_text(state, src(b), "number", "7").contains("greshka"));
    const fs::path store = home.file(".tavrix_overrides.json");
    const std::string kept = testing::read_file(store);
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        fs::rename(store, home.file("overrides.kept"));
        fs::create_symlink(store.filename(), store);  // opening it fails: too many links
    } else {
        fs::permissions(store, fs::perms::none);
    }
    const Json answer = set_vat(state, src(a), "5");
    const std::string greshka = answer.value("greshka", "");
    EXPECT_TRUE(greshka.starts_with(NEUSPEH_PREFIX)) << greshka;
    EXPECT_NE(greshka.find(store.string()), std::string::npos) << greshka;
    EXPECT_EQ(row(answer, a)["vat"], 18.0);
    if (as_root) {
        EXPECT_TRUE(fs::is_symlink(store));
        EXPECT_EQ(fs::read_symlink(store), store.filename());
    } else {
        fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(testing::read_file(store), kept);
    }
}

TEST_F(ReviewCorrections, AFailedStoreRollsTheRowBack) {
    vies.set("200000001", ViesReply::valid, "АЛФА ЕООД");
    const auto p = single(invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-01",
                                         {{"eik", "200000001"}, {"confidence", 0.3}}));
    const Json before = payload(state);
    ASSERT_EQ(row(before, p)["status"], "Провери");
    block_store();
    const Json attempts[] = {
        set_amount(state, src(p), "200"),
        set_vat(state, src(p), 5),
        set_field(state, src(p), "payment", "в брой"),
        set_text(state, src(p), "supplier", "Друго"),
    };
    for (const Json& answer : attempts) {
        EXPECT_EQ(answer["greshka"], std::string(NEUSPEH));
        Json without = answer;
        without.erase("greshka");
        EXPECT_EQ(without, before);  // old values, still for review, not reviewed
    }
    // The remembered account is a side effect that stays, and the empty counterparty account of
    // the rolled-back row is then filled from that memory like any other.
    const Json counter = set_text(state, src(p), "counter", "401/3");
    EXPECT_EQ(counter["greshka"], std::string(NEUSPEH));
    EXPECT_EQ(row(counter, p)["counter"], "401/3");
    EXPECT_EQ(row(counter, p)["reviewed"], false);
    EXPECT_EQ(stored(p), nullptr);
    EXPECT_EQ(accounts::counter_memory_get(stores::load_config(), "200000001", "разходна", client),
              "401/3");
    fs::remove(home.file(".tavrix_overrides.json.tmp"));

    // A document deleted after the run cannot be hashed: the same rollback.
    EXPECT_FALSE(set_text(state, src(p), "date", "2026-01-01").contains("greshka"));
    fs::remove(p);
    const Json gone = set_text(state, src(p), "number", "99");
    EXPECT_EQ(gone["greshka"], std::string(NEUSPEH));
    EXPECT_EQ(row(gone, p)["number"], "1");
    EXPECT_EQ(row(gone, p)["date"], "2026-01-01");
}

TEST_F(ReviewCorrections, AccountOfManyRowsCountsFailures) {
    const Json bought = {{"eik", "200000001"}, {"recipient_eik", client}};
    const auto a =
        doc("a.pdf", invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-01", bought));
    const auto b =
        doc("b.pdf", invoice_fields("Алфа", "2", 10.0, std::nullopt, "2026-03-02", bought));
    const auto c = doc("c.pdf", invoice_fields("Бета", "3", 10.0, std::nullopt, "2026-03-03"));
    run();
    const Json list = Json::array({Json(src(a)), Json(src(c)), Json("/not/in/run.pdf")});
    Json answer = set_account_many(state, list, " 602/1 ");
    EXPECT_EQ(answer["changed"], 2);
    EXPECT_FALSE(answer.contains("greshka"));
    EXPECT_EQ(row(answer, a)["account"], "602/1");
    EXPECT_EQ(row(answer, c)["account"], "602/1");
    // Not chosen, but of the same supplier: its empty account is filled from the memory.
    EXPECT_EQ(row(answer, b)["account"], "602/1");
    EXPECT_EQ(accounts::acc_memory_get(stores::load_config(), "200000001", "разходна", client),
              "602/1");

    block_store();
    answer =
        set_account_many(state, Json::array({Json(src(a)), Json(src(b)), Json(src(c))}), "604");
    EXPECT_EQ(answer["changed"], 0);
    EXPECT_EQ(answer["greshka"], "3 от 3 реда: " + std::string(NEUSPEH));
    EXPECT_EQ(row(answer, a)["account"], "602/1");
    EXPECT_EQ(row(answer, c)["account"], "602/1");
}

// An answer of only the changed rows must show what the whole payload shows: its rows are the
// whole payload's rows of the same paths, the totals are the same, and every row the whole
// payload changed is among them (a learned account fills the empty accounts of the same
// counterparty elsewhere in the run).
TEST_F(ReviewCorrections, ChangedRowsAnswerAgreesWithTheWholePayload) {
    const Json bought = {{"eik", "200000001"}, {"recipient_eik", client}};
    const Json sold = {{"eik", client}, {"recipient_eik", "200000001"}, {"recipient", "Алфа"}};
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 120.0, 20.0, "2026-03-01", bought));
    const auto b = doc("b.pdf", invoice_fields("Алфа", "2", 60.0, 10.0, "2026-03-02", bought));
    const auto c = doc("c.pdf", invoice_fields("Бета", "3", 12.0, 2.0, "2026-03-03"));
    const auto d = doc("d.pdf", invoice_fields("Клиент", "4", 24.0, 4.0, "2026-03-04", sold));
    run();
    struct Step {
        const char* name;
        std::function<Json(Rows)> correct;
        std::vector<fs::path> expected;
    };
    const std::vector<Step> steps = {
        {"number", [&](Rows r) { return set_text(state, src(a), "number", " 77 ", r); }, {a}},
        {"amount", [&](Rows r) { return set_amount(state, src(b), "100", r); }, {b}},
        {"vat", [&](Rows r) { return set_vat(state, src(c), "3", r); }, {c}},
        {"doc type",
         [&](Rows r) { return set_field(state, src(c), "doc_type", "credit", r); },
         {c}},
        {"account",
         [&](Rows r) { return set_text(state, src(a), "account", "602/7", r); },
         {a, b, d}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const Json before = payload(state);
        const Json partial = step.correct(Rows::changed);
        const Json whole = payload(state);
        EXPECT_EQ(partial["partial"], true);
        std::vector<std::string> got;
        for (const auto& r : partial["rows"])
            got.push_back(r["src"]);
        std::vector<std::string> want;
        for (const auto& p : step.expected)
            want.push_back(src(p));
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        for (const auto& r : partial["rows"]) {
            EXPECT_EQ(r, row(whole, fs::path(r["src"].get<std::string>())));
        }
        for (const auto& [key, value] : whole.items()) {
            if (key != "rows") {
                EXPECT_EQ(partial[key], value) << key;
            }
        }
        // Every row the correction changed is in the partial answer.
        for (std::size_t i = 0; i < whole["rows"].size(); ++i) {
            if (before["rows"][i] != whole["rows"][i]) {
                EXPECT_NE(std::find(got.begin(), got.end(), whole["rows"][i]["src"]), got.end())
                    << whole["rows"][i]["src"];
            }
        }
    }
    // Without the option the answer is the whole payload, as before.
    const Json plain = set_text(state, src(a), "number", "78");
    EXPECT_FALSE(plain.contains("partial"));
    EXPECT_EQ(plain["rows"].size(), 4u);
}

TEST_F(ReviewCorrections, ClientChangeNeedsNineDigits) {
    const auto p = single(invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-01",
                                         {{"recipient_eik", "123456789"}}));
    state.my = "987654321";
    EXPECT_EQ(set_my(state, "BG123"), nullptr);
    EXPECT_EQ(state.my, "987654321");
    const Json p2 = set_my(state, "BG 123 456 789");
    EXPECT_EQ(p2["my"], "123456789");
    EXPECT_EQ(row(p2, p)["dir"], "разходна");
    EXPECT_EQ(stores::load_config()["my_company"], "123456789");
    EXPECT_EQ(stores::load_config()["companies"], Json::array({"123456789"}));
    EXPECT_EQ(reads("a.pdf"), 1);  // nothing read again

    RunState empty;
    EXPECT_EQ(set_my(empty, "111222333"), nullptr);
    EXPECT_EQ(empty.my, "111222333");
}

TEST_F(ReviewCorrections, RemovingRowsAndClearingTheTable) {
    const auto a = doc("a.pdf", invoice_fields("Алфа", "1", 10.0, std::nullopt, "2026-03-01"));
    const auto b = doc("b.pdf", invoice_fields("Бета", "2", 20.0, std::nullopt, "2026-03-02"));
    run();
    set_text(state, src(a), "number", "11");
    Json p = remove_row(state, src(a));
    ASSERT_EQ(p["rows"].size(), 1u);
    EXPECT_EQ(p["rows"][0]["src"], src(b));
    EXPECT_EQ(p["amount"], 20.0);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(stored(a)["invoice_number"], "11");  // the file and its correction stay

    EXPECT_EQ(clear_table(state), (Json{{"ok", true}}));
    RunState fresh;
    fresh.my = state.my;
    EXPECT_EQ(payload(state), payload(fresh));
    EXPECT_EQ(set_text(state, src(b), "number", "5"), payload(fresh));

    // The same folder runs again from the read cache.
    p = run();
    EXPECT_EQ(p["rows"].size(), 2u);
    EXPECT_EQ(reads("a.pdf"), 1);
    EXPECT_EQ(reads("b.pdf"), 1);
    EXPECT_EQ(row(p, a)["number"], "11");
}

}  // namespace
}  // namespace tavrix::review
