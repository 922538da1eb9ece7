// The monthly VAT ledgers and return: fixed-width records compared byte for byte with the golden
// files in tests/fixtures/exports/nra (TAVRIX_UPDATE_GOLDEN=1 rewrites them), every field read
// back by its position, the return's cells recomputed from the ledgers, the dispatch's folder and
// the pre-check's findings.
#include "exports/exports_private.h"

#include "common/cp1251.h"
#include "common/decimal.h"
#include "testkit/temp_home.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace tavrix::exports {
namespace {

namespace fs = std::filesystem;
using run::FileResult;
using tavrix::testing::make_temp_dir;
using tavrix::testing::read_file;
using tavrix::testing::write_file;

// An update run writes here, into the source tree.
const fs::path GOLDEN = fs::path(TAVRIX_SOURCE_DIR) / "tests/fixtures/exports/nra";
constexpr const char* CLIENT = "900000999";
constexpr const char* CLIENT_NAME = "Клиент Счетоводство ЕООД";
constexpr const char* FILER = "Иванка Петрова";

// After a rewrite this goes on to the comparison, so an update run also reads the new file back.
void expect_golden(const std::string& bytes, const std::string& name) {
    if (const char* update = std::getenv("TAVRIX_UPDATE_GOLDEN"); update && *update) {
        write_file(GOLDEN / name, bytes);
    }
    ASSERT_TRUE(fs::exists(GOLDEN / name)) << name;
    EXPECT_EQ(bytes, read_file(GOLDEN / name)) << name << " differs from its golden copy";
}

// Builds a document with the client as recipient, which makes it a purchase. Only the total and
// the VAT are given; the base is left for the ledger to derive, for example 1250.00 - 208.33 =
// 1041.67.
FileResult purchase(std::string src, std::string supplier, std::string eik, std::string vat_no,
                    std::string date, std::optional<double> total, std::optional<double> vat,
                    std::string number, std::string type = "invoice") {
    FileResult r;
    r.src = fs::path("/docs") / src;
    r.fields.supplier = std::move(supplier);
    r.fields.eik = std::move(eik);
    r.fields.vat_number = std::move(vat_no);
    r.fields.recipient = CLIENT_NAME;
    r.fields.recipient_eik = CLIENT;
    r.fields.date = std::move(date);
    r.fields.amount_total = total;
    r.fields.vat = vat;
    r.fields.invoice_number = std::move(number);
    r.fields.doc_type = std::move(type);
    return r;
}

// Starts from a purchase with the client as the supplier, then replaces the recipient. The side on
// which the client's number stands is what tells a sale from a purchase.
FileResult sale(std::string src, std::string recipient, std::string recipient_eik, std::string date,
                double total, double vat, std::string number) {
    FileResult r = purchase(std::move(src), CLIENT_NAME, CLIENT, "BG900000999", std::move(date),
                            total, vat, std::move(number));
    r.fields.recipient = std::move(recipient);
    r.fields.recipient_eik = std::move(recipient_eik);
    return r;
}

// March 2026: purchases at 20 % and 9 %, a credit note, a document without VAT, a sale, and what
// never enters (a receipt, a pro-forma, a duplicate, a document of February).
std::vector<FileResult> march_run() {
    // Other tests pick documents by position: 0 and 1 are purchases, 4 is the sale, 7 is the
    // February document. Add new ones at the end or adjust those tests.
    std::vector<FileResult> run = {
        purchase("p20.pdf", "Орбита Принт ЕООД", "900000110", "BG900000110", "2026-03-02", 1250.0,
                 208.33, "0000012345"),
        purchase("p9.pdf", "Хотел „Мусала“ АД", "900000128", "BG900000128", "2026-03-05", 109.0,
                 9.0, "0000000077"),
        purchase("credit.pdf", "Орбита Принт ЕООД", "900000110", "BG900000110", "2026-03-10", 66.26,
                 11.04, "0000012399", "credit"),
        purchase("novat.pdf", "Застрахователно дружество АД", "900000136", "", "2026-03-12", 300.0,
                 0.0, "2026-000451"),
        sale("s20.pdf", "Бета Трейд ООД", "900000144", "2026-03-15", 600.0, 100.0, "0000000201"),
        purchase("receipt.jpg", "Бензиностанция", "900000152", "", "2026-03-16", 50.0, 8.33, "",
                 "receipt"),
        purchase("proforma.pdf", "Орбита Принт ЕООД", "900000110", "", "2026-03-17", 10.0, 1.67,
                 "PF-1", "proforma"),
        purchase("february.pdf", "Орбита Принт ЕООД", "900000110", "BG900000110", "2026-02-27",
                 120.0, 20.0, "0000012300"),
    };
    // The copy differs from run[0] only in its path and the duplicate flag, so the flag alone has
    // to keep it out of the ledgers.
    FileResult dup = run[0];
    dup.src = "/docs/p20_copy.pdf";
    dup.is_duplicate = true;
    run.push_back(dup);
    return run;
}

// The company book supplies the client's name for the return, looked up by the number, and the
// filer has a key of its own.
Json settings() {
    return Json{{"company_book", Json::array({Json{{"eik", CLIENT}, {"name", CLIENT_NAME}}})},
                {std::string(NRA_FILER_KEY), FILER}};
}

ExportContext context() {
    ExportContext ctx;
    ctx.client = CLIENT;
    ctx.config = settings();
    // The fixed clock decides the period when a run has no documents.
    ctx.now = Clock::from_time_t(1784701815);  // 2026-07-22
    return ctx;
}

// Cuts a ledger into records without their line ends and checks each one's width on the way.
// Widths are bytes, which in Windows-1251 are also characters.
std::vector<std::string> records(const std::string& file, std::size_t width) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < file.size()) {
        const std::size_t end = file.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a record without CR LF";
        // Without this stop, `end + 2` would wrap around and the loop would start again near the
        // beginning of the file.
        if (end == std::string::npos) break;
        EXPECT_EQ(end - at, width);
        // The first line feed must be the one that ends the record; an earlier one would be a
        // break inside a text field.
        EXPECT_EQ(file.find('\n', at), end + 1) << "a bare LF inside a record";
        out.push_back(file.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// The fields of a record by name, symbolic ones with their padding removed (decoded to UTF-8).
std::map<std::string, std::string> fields_of(const std::string& rec,
                                             const std::vector<NraField>& layout) {
    // Walks the record by the widths in the layout, so a single wrong width shifts every field
    // after it and shows up in the checks.
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    for (const auto& f : layout) {
        std::string v = rec.substr(at, f.width);
        at += f.width;
        // Numeric fields are padded with blanks on the left, so the last character must not be a
        // blank.
        if (f.numeric) {
            EXPECT_TRUE(v.find_first_not_of(' ') != std::string::npos) << f.name << " is blank";
            EXPECT_EQ(v.back() == ' ', false) << f.name << " is not right-aligned";
            v = v.substr(v.find_first_not_of(' '));
            // "0" and "0.00" pass, "7" passes, "007" fails.
            EXPECT_TRUE(v.size() == 1 || v[0] != '0' || v[1] == '.') << f.name << " zero-padded";
        } else {
            // For a blank field the search finds nothing, and adding 1 to that result wraps to 0,
            // so the whole text is erased and the field reads as empty.
            v.erase(v.find_last_not_of(' ') + 1);
            EXPECT_TRUE(v.empty() || v[0] != ' ') << f.name << " is not left-aligned";
        }
        // Decoded only after cutting: in UTF-8 a Cyrillic letter takes two bytes, and the offsets
        // would no longer fit.
        out[std::string(f.name)] = *common::cp1251_decode(v);
    }
    EXPECT_EQ(at, rec.size());
    return out;
}

// Requires exactly two decimals after a point: in "1041.67" the point is at 4 and the length is 7.
// Text that cannot be read gives NAN, which equals nothing, so the caller's comparison fails too.
double amount(const std::map<std::string, std::string>& fields, const std::string& name) {
    const std::string& text = fields.at(name);
    const auto point = text.find('.');
    EXPECT_TRUE(point != std::string::npos && point + 3 == text.size()) << name << "=" << text;
    const auto v = common::read_decimal(text);
    EXPECT_TRUE(v.has_value()) << name << "=" << text;
    return v.value_or(NAN);
}

// Writing and reading back by the same layout cannot reveal a wrong width, so the sums are checked
// here against the separately declared record lengths.
TEST(NraLayout, FieldWidthsAddUpToTheRecordLengths) {
    for (const auto& [layout, width] : {std::pair{&NRA_POKUPKI_FIELDS, NRA_POKUPKI_WIDTH},
                                        std::pair{&NRA_PRODAGBI_FIELDS, NRA_PRODAGBI_WIDTH},
                                        std::pair{&NRA_DEKLAR_FIELDS, NRA_DEKLAR_WIDTH}}) {
        std::size_t sum = 0;
        for (const auto& f : *layout)
            sum += f.width;
        EXPECT_EQ(sum, width);
    }
    // A negative amount that rounds to zero loses its sign; "-0.00" must not reach a record.
    EXPECT_EQ(_nra_amount(-0.001), "0.00");
    EXPECT_EQ(_nra_amount(-55.22), "-55.22");
    EXPECT_EQ(_nra_amount(1041.675), "1041.67");  // the exact double, ties to even
    // An empty code marks a type that has no place in the ledgers.
    EXPECT_EQ(nra_doc_code("receipt"), "");
    EXPECT_EQ(nra_doc_code("protocol"), "09");
}

TEST(NraLayout, MainMonthIsTheMonthMostDocumentsFallIn) {
    std::vector<FileResult> run = march_run();
    EXPECT_EQ(_glaven_mesec(run), "2026-03");
    // Two against two: the earlier month wins, as the page decides.
    std::vector<FileResult> tie = {run[0], run[1], run[7], run[7]};
    tie[0].fields.date = tie[1].fields.date = "2026-04-01";
    EXPECT_EQ(_glaven_mesec(tie), "2026-02");
    EXPECT_EQ(_glaven_mesec({}), "");
}

// The golden files, written under the users' locale (decimal comma in the C library).
TEST(NraLedgers, GoldenFilesOfAMonth) {
    // Must come before the ledgers are made and stay in scope while they are: with a decimal comma
    // in force, locale-dependent formatting would put commas in the amounts.
    testing::UserLocale locale;
    const NraLedgers l = nra_ledgers(march_run(), context());
    EXPECT_EQ(l.period, "202603");
    EXPECT_EQ(l.currency, "EUR");
    // The purchases are p20, p9, the credit note and the one without VAT. The receipt and the
    // February document have counters of their own, while the pro-forma and the duplicate show up
    // in neither.
    EXPECT_EQ(l.purchases, 4u);
    EXPECT_EQ(l.sales, 1u);
    EXPECT_EQ(l.other_month, std::vector<std::string>{"february.pdf"});
    EXPECT_EQ(l.receipts, 1u);
    expect_golden(l.pokupki, "POKUPKI.TXT");
    expect_golden(l.prodagbi, "PRODAGBI.TXT");
    expect_golden(l.deklar, "DEKLAR.TXT");
    EXPECT_EQ(_nra_note(l),
              "1 документа без дата или извън периода 03/2026 не влизат в дневниците: "
              "february.pdf. 1 касови бележки не влизат в дневниците — касовата бележка не е "
              "документ по дневника.");

    // Cyrillic goes out as Windows-1251 bytes: "Орбита" at the supplier name's position.
    const std::string first = records(l.pokupki, NRA_POKUPKI_WIDTH).at(0);
    // The party name starts at byte 87 of a purchase record, and its six letters take six bytes.
    EXPECT_EQ(first.substr(87, 6), "\xCE\xF0\xE1\xE8\xF2\xE0");
    EXPECT_EQ(l.deklar.substr(15, 6), "\xCA\xEB\xE8\xE5\xED\xF2");  // "Клиент"
}

TEST(NraLedgers, EveryFieldReadsBackToItsSource) {
    const NraLedgers l = nra_ledgers(march_run(), context());

    struct Expected {
        const char* code;
        const char* number;
        const char* date;
        const char* party;
        const char* name;
        // The members follow the column names: c3030 is compared with 03-30, c3031 with 03-31 and
        // c3041 with 03-41.
        double c3030, c3031, c3041;
    };
    // The credit note is entered with positive amounts and leaves with a minus: 66.26 - 11.04 =
    // 55.22 becomes -55.22, and its VAT -11.04. The document without VAT puts its whole total in
    // 03-30 and, having no VAT number, is identified by the supplier's plain number.
    const Expected purchases[] = {
        {"01", "0000012345", "02/03/2026", "BG900000110", "Орбита Принт ЕООД", 0, 1041.67, 208.33},
        {"01", "0000000077", "05/03/2026", "BG900000128", "Хотел „Мусала“ АД", 0, 100.0, 9.0},
        {"03", "0000012399", "10/03/2026", "BG900000110", "Орбита Принт ЕООД", 0, -55.22, -11.04},
        {"01", "2026-000451", "12/03/2026", "900000136", "Застрахователно дружество АД", 300.0, 0,
         0},
    };
    const auto pok = records(l.pokupki, NRA_POKUPKI_WIDTH);
    // Fatal, because the loop below indexes `purchases` by the position of the record.
    ASSERT_EQ(pok.size(), std::size(purchases));
    for (std::size_t i = 0; i < pok.size(); ++i) {
        SCOPED_TRACE(i);
        const auto f = fields_of(pok[i], NRA_POKUPKI_FIELDS);
        const Expected& e = purchases[i];
        EXPECT_EQ(f.at("vat_number"), "BG900000999");
        EXPECT_EQ(f.at("period"), "202603");
        // Records are numbered from 1 within the ledger, in the order of the run.
        EXPECT_EQ(f.at("record"), std::to_string(i + 1));
        EXPECT_EQ(f.at("doc_type"), e.code);
        EXPECT_EQ(f.at("doc_number"), e.number);
        EXPECT_EQ(f.at("date"), e.date);
        EXPECT_EQ(f.at("party_number"), e.party);
        EXPECT_EQ(f.at("party_name"), e.name);
        EXPECT_EQ(amount(f, "03-30"), e.c3030);
        EXPECT_EQ(amount(f, "03-31"), e.c3031);
        EXPECT_EQ(amount(f, "03-41"), e.c3041);
        // Columns that do not apply still have to hold "0.00", since `amount` rejects a blank.
        for (const char* zero : {"03-32", "03-42", "03-43", "03-44"})
            EXPECT_EQ(amount(f, zero), 0.0) << zero;
    }

    const auto prod = records(l.prodagbi, NRA_PRODAGBI_WIDTH);
    ASSERT_EQ(prod.size(), 1u);
    const auto s = fields_of(prod[0], NRA_PRODAGBI_FIELDS);
    // The sale gives only the buyer's plain number, and the ledger puts "BG" in front of it. The
    // purchase without VAT above keeps its number bare.
    EXPECT_EQ(s.at("party_number"), "BG900000144");
    EXPECT_EQ(s.at("party_name"), "Бета Трейд ООД");
    // 600.00 - 100.00 = 500.00. The base and the VAT each appear twice, in the overall columns
    // 02-10 and 02-20 and in the columns for the 20 % rate.
    EXPECT_EQ(amount(s, "02-10"), 500.0);
    EXPECT_EQ(amount(s, "02-20"), 100.0);
    EXPECT_EQ(amount(s, "02-11"), 500.0);
    EXPECT_EQ(amount(s, "02-21"), 100.0);
    EXPECT_EQ(amount(s, "02-13"), 0.0);

    const auto d = fields_of(records(l.deklar, NRA_DEKLAR_WIDTH).at(0), NRA_DEKLAR_FIELDS);
    EXPECT_EQ(d.at("vat_number"), "BG900000999");
    EXPECT_EQ(d.at("name"), CLIENT_NAME);
    EXPECT_EQ(d.at("filer"), FILER);
    EXPECT_EQ(d.at("period"), "202603");
    EXPECT_EQ(d.at("01-33"), "0.00");
}

// 9 % and 0 % sales, and the return's cells recomputed from whatever the ledgers hold.
TEST(NraLedgers, ReturnCellsAreTheSumsOfTheLedgerColumns) {
    std::vector<FileResult> run = march_run();
    // The bases are 218 - 18 = 200 at 9 %, 75 at 0 %, and 12000 - 2000 = 10000 for the purchase,
    // whose VAT is large enough to turn the month into a refund.
    run.push_back(sale("s9.pdf", "Гама АД", "900000160", "2026-03-20", 218.0, 18.0, "202"));
    run.push_back(sale("s0.pdf", "Делта ЕООД", "900000179", "2026-03-21", 75.0, 0.0, "203"));
    run.push_back(purchase("big.pdf", "Омега ООД", "900000187", "BG900000187", "2026-03-22",
                           12000.0, 2000.0, "55"));
    const NraLedgers l = nra_ledgers(run, context());

    // Adds up the ledger columns under their own names, so the return is checked against the text
    // of the records and not against the code that filled it. Columns 03-45 and 02-27 are left
    // out; no cell below is compared with them.
    std::map<std::string, double> sums;
    const auto pok = records(l.pokupki, NRA_POKUPKI_WIDTH);
    const auto prod = records(l.prodagbi, NRA_PRODAGBI_WIDTH);
    for (const auto& rec : pok) {
        for (const auto& [k, v] : fields_of(rec, NRA_POKUPKI_FIELDS))
            if (k.starts_with("03-") && k != "03-45") sums[k] += common::read_decimal(v).value();
    }
    for (const auto& rec : prod) {
        for (const auto& [k, v] : fields_of(rec, NRA_PRODAGBI_FIELDS))
            if (k.starts_with("02-") && k != "02-27") sums[k] += common::read_decimal(v).value();
    }
    const auto d = fields_of(records(l.deklar, NRA_DEKLAR_WIDTH).at(0), NRA_DEKLAR_FIELDS);
    // The tolerance only absorbs the error of adding doubles. It is smaller than a cent, so a
    // wrong cent still fails.
    const auto near = [&](const std::string& cell, double expected) {
        EXPECT_NEAR(amount(d, cell), expected, 0.001) << cell;
    };
    EXPECT_EQ(d.at("sales"), std::to_string(prod.size()));
    EXPECT_EQ(d.at("purchases"), std::to_string(pok.size()));
    // A cell of the return mostly has the number of its ledger column, so 01-20 is the sum of
    // 02-20. The exception in this list is 02-10, which goes to 01-01.
    for (const char* c :
         {"10", "20", "11", "21", "22", "23", "13", "24", "14", "15", "16", "17", "18", "19"}) {
        near(std::string("01-") + (std::string(c) == "10" ? "01" : c),
             sums[std::string("02-") + c]);
    }
    // This cell joins two sales columns, and 01-40 below joins two purchase columns in the same
    // way.
    near("01-12", sums["02-12"] + sums["02-26"]);
    for (const char* c : {"30", "31", "41", "32", "42", "43"})
        near(std::string("01-") + c, sums[std::string("03-") + c]);
    near("01-40", sums["03-41"] + sums["03-43"]);
    // 02-10 takes the 9 % and 0 % bases too; 02-20 the 9 % VAT.
    EXPECT_NEAR(sums["02-10"], 500.0 + 200.0 + 75.0, 0.001);
    // The VAT at 9 % has its own column besides being part of 02-20, and so has the base at 0 %,
    // which is also part of 02-10.
    EXPECT_NEAR(sums["02-24"], 18.0, 0.001);
    EXPECT_NEAR(sums["02-14"], 75.0, 0.001);
    // Sales VAT 118 against purchase VAT 208.33 + 9 - 11.04 + 2000: a refund, nothing payable.
    near("01-50", 0.0);
    // 208.33 + 9.00 - 11.04 + 2000.00 = 2206.29 of purchase VAT, less 100 + 18 on sales, leaves
    // 2088.29.
    near("01-60", 2206.29 - 118.0);

    // Without the big purchase the month is payable.
    run.pop_back();
    // The three removals take off the big purchase and then both added sales, which brings back
    // the March run. The new sale lifts the sales VAT to 100 + 200 = 300.
    run.pop_back();
    run.pop_back();
    run.push_back(sale("s2.pdf", "Гама АД", "900000160", "2026-03-20", 1200.0, 200.0, "204"));
    const auto payable = fields_of(
        records(nra_ledgers(run, context()).deklar, NRA_DEKLAR_WIDTH).at(0), NRA_DEKLAR_FIELDS);
    EXPECT_EQ(payable.at("01-50"), "93.71");  // 300 - 206.29
    EXPECT_EQ(payable.at("01-60"), "0.00");
}

TEST(NraLedgers, EmptyMonthGivesEmptyLedgersAndAZeroReturn) {
    const NraLedgers l = nra_ledgers({}, context());
    EXPECT_EQ(l.period, "202607");  // no document: the month of the export
    EXPECT_TRUE(l.pokupki.empty());
    EXPECT_TRUE(l.prodagbi.empty());
    expect_golden(l.deklar, "DEKLAR_empty.TXT");

    // Only purchases: the sales ledger stays empty.
    std::vector<FileResult> run = march_run();
    // Position 4 is the only sale in the run.
    run.erase(run.begin() + 4);
    const NraLedgers p = nra_ledgers(run, context());
    EXPECT_TRUE(p.prodagbi.empty());
    EXPECT_EQ(p.sales, 0u);
    EXPECT_EQ(records(p.pokupki, NRA_POKUPKI_WIDTH).size(), 4u);
}

TEST(NraLedgers, LevDocumentsAreConvertedAndTextCannotBreakARecord) {
    // The supplier's name holds a line break and the number a tab. Either would damage a
    // fixed-width record if it were written as it is.
    std::vector<FileResult> run = {purchase("lev.pdf", "Ред\r\nНов ред", "900000110", "",
                                            "2026-03-02", 234.70, 39.12, "1\t2")};
    run[0].fields.currency = "BGN";
    const auto rec = records(nra_ledgers(run, context()).pokupki, NRA_POKUPKI_WIDTH);
    ASSERT_EQ(rec.size(), 1u);
    const auto f = fields_of(rec[0], NRA_POKUPKI_FIELDS);
    // Each control character becomes one blank, so CR LF leaves two and the text keeps its length.
    EXPECT_EQ(f.at("party_name"), "Ред  Нов ред");
    EXPECT_EQ(f.at("doc_number"), "1 2");
    // 234.70 - 39.12 = 195.58 lev, and divided by 1.95583 that rounds to 100.00 euro.
    EXPECT_EQ(amount(f, "03-31"), 100.0);  // 195.58 lev
    EXPECT_EQ(amount(f, "03-41"), 20.0);   // 39.12 lev

    // Before 2026 the period's currency is the lev, and euro documents are converted.
    run[0].fields.date = "2025-12-02";
    run[0].fields.currency = "EUR";
    const NraLedgers l = nra_ledgers(run, context());
    EXPECT_EQ(l.currency, "BGN");
    EXPECT_EQ(
        amount(fields_of(records(l.pokupki, NRA_POKUPKI_WIDTH).at(0), NRA_POKUPKI_FIELDS), "03-31"),
        382.52);  // 195.58 * 1.95583
}

// Exports into a temporary folder of its own, with the same client, settings and clock as
// `context()`, so the files written can be compared with a direct call of `nra_ledgers`.
class NraDispatch : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir("tavrix-nra"); }
    void TearDown() override { fs::remove_all(dir); }

    ExportJob job(const std::vector<FileResult>& run) {
        ExportJob j;
        // Only the address is kept, so the vector must live as long as the job.
        j.results = &run;
        j.folder = dir;
        j.client = CLIENT;
        j.config = settings();
        j.now = Clock::from_time_t(1784701815);
        return j;
    }
    fs::path dir;
};

TEST_F(NraDispatch, ThreeFilesInOneTimeStampedFolder) {
    const auto run = march_run();
    const Json first = export_as(job(run), "nra");
    ASSERT_FALSE(first.contains("error")) << first;
    // For this format the path in the answer is a folder, not a file.
    const fs::path folder = first["path"].get<std::string>();
    EXPECT_EQ(folder.parent_path(), dir / "_sorted");
    EXPECT_TRUE(folder.filename().string().starts_with("nap_dnevnici_2026-07-22_")) << folder;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DEKLAR.TXT", "POKUPKI.TXT", "PRODAGBI.TXT"}));
    const NraLedgers l = nra_ledgers(run, context());
    EXPECT_EQ(read_file(folder / "POKUPKI.TXT"), l.pokupki);
    EXPECT_EQ(read_file(folder / "PRODAGBI.TXT"), l.prodagbi);
    EXPECT_EQ(read_file(folder / "DEKLAR.TXT"), l.deklar);
    // The dispatch puts its own sentence about pro-formas before the ledgers' note.
    EXPECT_EQ(
        first["note"],
        "1 проформа(и) не влизат в експорта — проформата не е данъчен документ. " + _nra_note(l));
    // Nothing else is left beside it: no hidden folder of an unfinished write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "_sorted"), fs::directory_iterator()), 1);

    const Json second = export_as(job(run), "nra");
    // The clock is the same, so the folder name is taken and the second export gets a suffix
    // instead of mixing its files with the first.
    EXPECT_EQ(second["path"], folder.string() + "_2");

    // Chosen rows keep the run's period: the February document alone gives empty ledgers of
    // March and its name in the note.
    const Json chosen = export_selected(job(run), Json::array({"/docs/february.pdf"}), "nra");
    ASSERT_FALSE(chosen.contains("error")) << chosen;
    EXPECT_TRUE(fs::path(chosen["path"].get<std::string>())
                    .filename()
                    .string()
                    .starts_with("nap_dnevnici_izbrani_"));
    // The chosen document lies outside the period, so it is not written and not counted.
    EXPECT_EQ(chosen["count"], 0);
    EXPECT_NE(chosen["note"].get<std::string>().find("03/2026"), std::string::npos);
    // An empty ledger is still written, as a file of zero bytes.
    EXPECT_EQ(fs::file_size(fs::path(chosen["path"].get<std::string>()) / "POKUPKI.TXT"), 0u);

    // A folder that cannot be written answers an error and leaves no hidden folder behind.
    fs::remove_all(dir / "_sorted");
    // A plain file named `_sorted` stands where the export needs a folder.
    write_file(dir / "_sorted", "x");
    const Json failed = export_as(job(run), "nra");
    EXPECT_TRUE(failed.contains("error")) << failed;
}

// Each added document is made to raise a particular finding: no number of any kind, a foreign VAT
// number, VAT of 13.5 on a base of 100, VAT of 19 on 100, and a currency other than euro or lev.
// The February document already in the run gives the sixth.
TEST(NraPrecheck, ListsWhatTheBookkeeperMustLookAt) {
    std::vector<FileResult> run = march_run();
    run.push_back(purchase("nonumber.pdf", "Пазар", "", "", "2026-03-03", 12.0, 2.0, "9"));
    run.push_back(
        purchase("de.pdf", "Muster GmbH", "", "DE123456789", "2026-03-04", 100.0, 0.0, "R-1"));
    run.push_back(purchase("mixed.pdf", "Лизинг ЕАД", "900000195", "BG900000195", "2026-03-06",
                           113.5, 13.5, "77"));
    run.push_back(
        purchase("at19.pdf", "Wien AG", "", "ATU12345678", "2026-03-07", 119.0, 19.0, "W-1"));
    run.push_back(purchase("usd.pdf", "Ню Йорк ООД", "900000209", "BG900000209", "2026-03-08",
                           120.0, 20.0, "U-1"));
    run.back().fields.currency = "USD";
    const Json answer = precheck_results(run, CLIENT, settings(), "nra", nullptr);
    EXPECT_EQ(answer["parent"], Json::array());
    EXPECT_EQ(answer["greshka"], "");
    // Keyed by code, so the count of 6 below is of different codes; two findings with the same
    // code would collapse into one.
    std::map<std::string, Json> by_code;
    for (const auto& f : answer["nra"])
        by_code[f["code"].get<std::string>()] = f;
    ASSERT_EQ(by_code.size(), 6u) << answer;
    // One document can appear in several findings: Wien AG has both an unusual rate and a foreign
    // number. Labels are expected in the order of the run.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"month", {"Орбита Принт ЕООД № 0000012300"}},
        {"number", {"Пазар № 9"}},
        {"rate", {"Wien AG № W-1"}},
        {"foreign", {"Muster GmbH № R-1", "Wien AG № W-1"}},
        {"mixed", {"Лизинг ЕАД № 77"}},
        {"currency", {"Ню Йорк ООД № U-1"}},
    };
    for (const auto& [code, labels] : expected) {
        SCOPED_TRACE(code);
        // "n" must agree with the number of labels listed beside it.
        EXPECT_EQ(by_code[code]["n"], labels.size());
        EXPECT_EQ(by_code[code]["kojo"], Json(labels));
        EXPECT_FALSE(by_code[code]["tekst"].get<std::string>().empty());
    }
    EXPECT_NE(by_code["month"]["tekst"].get<std::string>().find("03/2026"), std::string::npos);

    // Nothing doubtful: an empty list, still under its key.
    const Json clean = precheck_results({run[0]}, CLIENT, settings(), "nra", nullptr);
    EXPECT_EQ(clean["nra"], Json::array());
}

}  // namespace
}  // namespace tavrix::exports
