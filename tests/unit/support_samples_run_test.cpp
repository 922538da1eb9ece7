// A run over the sample documents with the built-in engine, as a new user makes it: every field
// of every sample is read right, and with the sample client's EIK the nine received documents are
// purchases and the three issued ones sales.
#include "engine/engine.h"
#include "review/review.h"
#include "support/support.h"
#include "testkit/temp_home.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

#include <map>

namespace tavrix::support {
namespace {

// The values that SAMPLES does not carry in the form compared here. The views point at string
// literals, so they stay valid for the whole program.
struct Expected {
    std::string_view doc_type;
    // The total includes VAT at 20 %, which makes the VAT a sixth of it: 1250.00 / 6 = 208.33.
    // Both are positive for the credit note as well; the sign is applied only in the row.
    double total, vat;
    std::string_view number;
    std::string_view payment;
    std::string_view dir;
};

// By file name, in the order of SAMPLES.
const std::map<std::string_view, Expected> EXPECTED = {
    {"scan_0032.pdf", {"invoice", 1250.00, 208.33, "0000012345", "по банка", "разходна"}},
    {"IMG_4471.pdf", {"invoice", 3499.90, 583.32, "0000098765", "с карта", "разходна"}},
    {"bon_0041.pdf", {"receipt", 84.50, 14.08, "0000000418", "в брой", "разходна"}},
    {"scan_0033.pdf", {"invoice", 396.00, 66.00, "0000004417", "по банка", "разходна"}},
    {"IMG_4488.pdf", {"invoice", 240.00, 40.00, "0000000902", "смесено", "разходна"}},
    {"scan_0034.pdf", {"invoice", 1884.00, 314.00, "0000015580", "по банка", "разходна"}},
    {"faktura_gorivo.pdf", {"invoice", 133.01, 22.17, "5100006088", "с карта", "разходна"}},
    {"scan_0035.pdf", {"invoice", 720.00, 120.00, "0000000733", "по банка", "разходна"}},
    {"KI_0002.pdf", {"credit", 66.26, 11.04, "0000000055", "по банка", "разходна"}},
    {"faktura_izh_101.pdf", {"invoice", 4800.00, 800.00, "0000000101", "по банка", "приходна"}},
    {"faktura_izh_102.pdf", {"invoice", 1200.00, 200.00, "0000000102", "в брой", "приходна"}},
    {"DI_0001.pdf", {"debit", 240.00, 40.00, "0000000056", "по банка", "приходна"}},
};

TEST(SamplesRun, TheBuiltInEngineReadsEverySampleRight) {
    testing::TempHome home;
    testing::UserLocale locale;
    const fs::path root = testing::make_temp_dir("tavrix-samples-run-");
    // The samples go into a folder of their own under root, and the run is given that folder, not
    // root.
    const fs::path folder = make_samples_in(root).folder;
    ASSERT_FALSE(folder.empty());

    auto service = engine::make_local_service();
    // process_run leaves the detailed results in state and returns the rows and totals for the
    // page. The test reads both, because some values, such as the signed amount, are checked only
    // in the rows.
    review::RunState state;
    const Json answer = review::process_run(
        state, Json{{"folder", folder.string()}, {"my_company", SAMPLE_CLIENT_EIK}}, *service);
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    ASSERT_TRUE(state.report);
    ASSERT_EQ(state.report->results.size(), SAMPLES.size());

    // Results are looked up by file name, so the order of the run does not matter. The pointers
    // lead into state.report and hold only while that report is neither replaced nor resized.
    std::map<std::string, const run::FileResult*> by_name;
    for (const auto& result : state.report->results)
        by_name[result.src.filename().string()] = &result;
    std::map<std::string, Json> rows;
    for (const auto& row : answer["rows"])
        rows[fs::path(row["src"].get<std::string>()).filename().string()] = row;

    for (const auto& sample : SAMPLES) {
        const std::string name(sample.file);
        SCOPED_TRACE(name);
        // at throws for a name without an entry, so a sample added to SAMPLES needs its line in
        // EXPECTED before this test can pass.
        const Expected& want = EXPECTED.at(sample.file);
        // Has to come before the lookup below: operator[] would add a null pointer for a missing
        // name, and the next line follows it.
        ASSERT_TRUE(by_name.count(name));
        const invoice::InvoiceFields& f = by_name[name]->fields;
        EXPECT_EQ(f.supplier, sample.issuer);
        EXPECT_EQ(f.eik, sample.issuer_eik);
        EXPECT_EQ(f.recipient, sample.recipient);
        EXPECT_EQ(f.recipient_eik, sample.recipient_eik);
        EXPECT_EQ(f.date, sample.date);
        EXPECT_EQ(f.invoice_number, want.number);
        EXPECT_EQ(f.doc_type, want.doc_type);
        // Both amounts are optional and are dereferenced right after, so the test stops here if
        // either was not read.
        ASSERT_TRUE(f.amount_total && f.vat);
        EXPECT_DOUBLE_EQ(*f.amount_total, want.total);
        EXPECT_DOUBLE_EQ(*f.vat, want.vat);
        EXPECT_EQ(f.payment, want.payment);
        EXPECT_EQ(f.currency, "EUR");

        const Json& row = rows[name];
        EXPECT_EQ(row["dir"], want.dir);
        // A credit note lowers the purchases: KI_0002.pdf is read as 66.26 but its row carries
        // -66.26. The purchase total below is therefore 8207.41 - 66.26 = 8141.15.
        const double sign = want.doc_type == "credit" ? -1 : 1;
        EXPECT_DOUBLE_EQ(row["amount"].get<double>(), sign * want.total);
    }
    // Totals of the payload: purchases net of the credit note, sales with the debit note.
    EXPECT_DOUBLE_EQ(
        answer["in_amount"].get<double>(),
        1250.00 + 3499.90 + 84.50 + 396.00 + 240.00 + 1884.00 + 133.01 + 720.00 - 66.26);
    // The debit note counts with a plus, which makes 6240.00.
    EXPECT_DOUBLE_EQ(answer["out_amount"].get<double>(), 4800.00 + 1200.00 + 240.00);
    // Only IMG_4488.pdf is paid in the mixed way, so its total is the whole sum.
    EXPECT_DOUBLE_EQ(answer["pay_mixed"].get<double>(), 240.00);
    // The error code form does not throw, so trouble with the clean-up cannot fail a run that was
    // read right.
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace tavrix::support
