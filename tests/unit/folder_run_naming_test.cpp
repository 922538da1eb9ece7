/*
 * Checks how the fields read from an invoice become text and sums: a cleaned word, a file name, a
 * folder name and the figures of a run. The functions are called directly on records built in
 * memory, so no document is opened or copied here. Supplier text comes out cleaned in the same way
 * in file names and folder names, while dates follow a rule of their own.
 */
#include "run/run_private.h"

#include <gtest/gtest.h>

namespace tavrix::run {
namespace {

// Characters such as the slash or colon vanish without a trace, while a run of blanks, tabs or
// non-breaking spaces becomes one underscore, so " / " between two words leaves a single "_". The
// limit counts characters, not bytes: "Ъгъ" is three characters but six bytes in UTF-8.
TEST(Slug, CleansAndCuts) {
    const struct {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"Фирма Алфа ООД / клон", 40, "Фирма_Алфа_ООД_клон"},
        {"  A\\B:C*D?E\"F<G>H|I  ", 40, "ABCDEFGHI"},
        {"tab\tand\u00a0nbsp   run", 40, "tab_and_nbsp_run"},
        {"", 40, "Unknown"},
        {" / : ", 40, "Unknown"},
        {"___", 40, "Unknown"},
        // The cut comes first, then the underscores are stripped: 4 characters, then 3.
        {"abc def", 4, "abc"},
        {"Ъгъл ЕООД", 3, "Ъгъ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slug(c.in, c.max), c.out) << c.in;
}

TEST(BuildName, FillsTemplates) {
    invoice::InvoiceFields rec;
    rec.date = "2026-03-05";
    rec.supplier = "Фирма Алфа ООД / клон";
    rec.invoice_number = "0000123/2026";
    rec.amount_total = 120.5;
    rec.doc_type = "invoice";
    EXPECT_EQ(build_name(rec, TEMPLATES[0].value, ".pdf"),
              "2026-03-05_Фирма_Алфа_ООД_клон_00001232026.pdf");
    EXPECT_EQ(build_name(rec, TEMPLATES[1].value, ".jpg"),
              "Фирма_Алфа_ООД_клон_2026-03-05_00001232026.jpg");
    // The double underscore shrinks to one, the amount gets two decimals, and a placeholder that
    // is not recognised stays as typed. EUR is the record's default, as no currency was set above.
    EXPECT_EQ(build_name(rec, "{type}__{amount}_{currency}_{unknown}", ".png"),
              "invoice_120.50_EUR_{unknown}.png");

    // The number is cut at 20 characters.
    rec.invoice_number = std::string(25, '7');
    EXPECT_EQ(build_name(rec, "{number}", ".pdf"), std::string(20, '7') + ".pdf");

    const invoice::InvoiceFields empty;
    EXPECT_EQ(build_name(empty, TEMPLATES[0].value, ".pdf"), "0000-00-00_Unknown_Unknown.pdf");
    invoice::InvoiceFields bare;
    // Without this the default EUR would end the name. Left empty, it gives "doc_NA_", whose last
    // underscore is dropped.
    bare.currency.clear();
    EXPECT_EQ(build_name(bare, "{type}_{amount}_{currency}", ".pdf"), "doc_NA.pdf");
}

TEST(TargetFolder, ByMonthSupplierType) {
    invoice::InvoiceFields rec;
    rec.date = "2026-03-05";
    rec.supplier = "Бета ЕООД";
    rec.doc_type = "credit";
    EXPECT_EQ(target_folder(rec, "month"), "2026-03");
    // An unrecognised sort falls back to the month.
    EXPECT_EQ(target_folder(rec, "anything else"), "2026-03");
    EXPECT_EQ(target_folder(rec, "supplier"), "Бета_ЕООД");
    EXPECT_EQ(target_folder(rec, "type"), "credit");

    const invoice::InvoiceFields empty;
    EXPECT_EQ(target_folder(empty, "month"), "0000-00");
    EXPECT_EQ(target_folder(empty, "supplier"), "Unknown");
    EXPECT_EQ(target_folder(empty, "type"), "unknown");
}

// Values as read reach folder and file names; none may lead out of the sorted tree.
TEST(TargetFolder, ReadValuesNeverLeaveTheSortedTree) {
    invoice::InvoiceFields rec;
    // Slashes in a date turn into dashes, giving "..-..-etc"; the month folder keeps the first
    // seven characters, "..-..-e".
    rec.date = "../../etc";
    rec.supplier = "..";
    rec.doc_type = "../x";
    rec.invoice_number = "1";
    for (const char* sort : {"month", "supplier", "type"}) {
        const std::string folder = target_folder(rec, sort);
        EXPECT_EQ(folder.find('/'), std::string::npos) << sort;
        EXPECT_NE(folder, "..") << sort;
        EXPECT_NE(folder, ".") << sort;
    }
    EXPECT_EQ(target_folder(rec, "month"), "..-..-e");
    EXPECT_EQ(build_name(rec, TEMPLATES[0].value, ".pdf"), "..-..-etc_.._1.pdf");
    rec.date = "12/03/2026";
    EXPECT_EQ(build_name(rec, "{date}", ".pdf"), "12-03-2026.pdf");
}

TEST(RunReportTotals, LeavesOutProformaDuplicateAndOtherCurrency) {
    auto result = [](const char* type, std::optional<double> total, const char* currency,
                     bool dup = false, bool review = false) {
        FileResult r{.src = "x.pdf"};
        r.fields.doc_type = type;
        r.fields.amount_total = total;
        r.fields.currency = currency;
        r.is_duplicate = dup;
        r.needs_review = review;
        return r;
    };
    RunReport report;
    // A review mark does not keep a row out of the sum: the credit carries one, and its positive
    // 48 is still subtracted. A missing total adds nothing.
    report.results = {
        result("invoice", 120.10, "EUR"),
        result("credit", 48.0, "EUR", false, true),
        result("proforma", 1000.0, "EUR"),
        result("invoice", 120.10, "EUR", true, true),
        result("invoice", 77.0, "USD"),
        result("receipt", 10.2, ""),  // an empty currency counts as euro
        result("invoice", std::nullopt, "EUR", false, true),
        result("debit", 0.1, "EUR"),
    };
    EXPECT_DOUBLE_EQ(report.total_amount(), 82.4);  // 120.10 - 48 + 10.2 + 0.1
    EXPECT_EQ(report.total(), 8u);
    EXPECT_EQ(report.review_count(), 3u);
    EXPECT_EQ(report.duplicate_count(), 1u);
    EXPECT_EQ(RunReport{}.total_amount(), 0.0);
}

}  // namespace
}  // namespace tavrix::run
