// Microinvest XML and XLS rows, Algos XML, line splits and the export pre-check.
//
// Whole files are compared byte for byte with the golden files in tests/fixtures/exports; run the
// tests with TAVRIX_UPDATE_GOLDEN=1 to rewrite them, then review the diff before committing.
#include "exports/exports_private.h"

#include "common/json.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <map>

namespace tavrix::exports {
namespace {

namespace fs = std::filesystem;
using tavrix::testing::make_temp_dir;
using tavrix::testing::read_file;
using tavrix::testing::TempHome;
using tavrix::testing::write_file;

// The path comes from a compile-time macro, so the tests find the golden files from any working
// directory, and an update writes into the source tree itself.
const fs::path GOLDEN = fs::path(TAVRIX_SOURCE_DIR) / "tests/fixtures/exports";
// This number decides the direction of a document: `doc` puts it on the receiving side, which
// makes a purchase, and `sale` on the issuing side.
constexpr const char* CLIENT = "900000999";

// The written file against its golden copy (rewritten with TAVRIX_UPDATE_GOLDEN=1).
void expect_golden(const fs::path& written, const std::string& name) {
    const std::string bytes = read_file(written);
    // Any non-empty value counts, even "0". The golden file is rewritten before the comparison, so
    // an update run passes whatever the exporter wrote.
    if (const char* update = std::getenv("TAVRIX_UPDATE_GOLDEN"); update && *update) {
        write_file(GOLDEN / name, bytes);
    }
    ASSERT_TRUE(fs::exists(GOLDEN / name)) << name;
    EXPECT_EQ(bytes, read_file(GOLDEN / name)) << name << " differs from its golden copy";
}

// xmllint from libxml2 accepts the file as well-formed XML.
void expect_xmllint(const fs::path& file) {
    // The single quotes keep blanks in the path together; a path with an apostrophe would break
    // the command. A machine without xmllint also fails here, as the shell then returns a nonzero
    // status.
    const std::string cmd = "xmllint --noout '" + file.string() + "' 2>&1";
    // NOLINTNEXTLINE(cert-env33-c): a real consumer of the file, run through the shell
    EXPECT_EQ(std::system(cmd.c_str()), 0) << file;
}

// A purchase unless the caller changes the parties: the recipient is fixed to the client. `total`
// includes `vat`, so the base the writers post is their difference, 1250.00 - 208.33 = 1041.67. An
// empty optional means the amount was not read. The path need not exist, but its file name selects
// the split and can label a finding.
run::FileResult doc(std::string src, std::string supplier, std::string eik, std::string date,
                    std::optional<double> total, std::optional<double> vat, std::string number,
                    std::string type = "invoice") {
    run::FileResult r;
    r.src = fs::path("/docs") / src;
    r.fields.supplier = std::move(supplier);
    r.fields.eik = std::move(eik);
    r.fields.recipient = "Клиент ЕООД";
    r.fields.recipient_eik = CLIENT;
    r.fields.date = std::move(date);
    r.fields.amount_total = total;
    r.fields.vat = vat;
    r.fields.invoice_number = std::move(number);
    r.fields.doc_type = std::move(type);
    return r;
}

// The client becomes the issuer and the recipient that `doc` filled in is replaced by the buyer,
// so the writers see income instead of expense.
run::FileResult sale(std::string src, std::string recipient, std::string recipient_eik,
                     std::string date, double total, std::optional<double> vat,
                     std::string number) {
    run::FileResult r =
        doc(std::move(src), "Клиент ЕООД", CLIENT, std::move(date), total, vat, std::move(number));
    r.fields.recipient = std::move(recipient);
    r.fields.recipient_eik = std::move(recipient_eik);
    return r;
}

// The splits of the run below, by source file name.
std::map<std::string, LineSplit> SPLITS = {
    {"split.pdf", {{"601/1", 60.0}, {"602/5", 30.0}}},
    {"split_own.pdf", {{"601/1", 60.0}, {"602/5", 30.0}}},
    {"lines_100004.pdf", {{"601/1", 60.004}, {"602/5", 40.0}}},
    {"lines_10002.pdf", {{"601/1", 60.02}, {"602/5", 40.0}}},
    {"credit_lines.pdf", {{"601/1", -40.0}}},
};

SplitSource test_splits() {
    // The format name is ignored, so both XML writers get the same splits. A file without an entry
    // gives nullopt, which books the whole base on one account.
    return [](const run::FileResult& r, std::string_view) -> std::optional<LineSplit> {
        const auto it = SPLITS.find(r.src.filename().string());
        if (it == SPLITS.end()) return std::nullopt;
        return it->second;
    };
}

// A run that meets every edge case of the two XML writers.
std::vector<run::FileResult> edge_run() {
    // Order matters to other code: AlgosGoldenWithDivisionAndName exports the first two documents
    // alone, and `rs.front()` is copied below as the duplicate. Of the 23 documents the
    // Microinvest writer, given the client, writes 17 and counts 4 as skipped; the duplicate and
    // the pro-forma are in neither number. A document added here changes those counts and the
    // golden files.
    std::vector<run::FileResult> rs;
    auto invoice =
        doc("invoice.pdf", "Орбита Принт ЕООД", "900000110", "2026-03-02", 1250.0, 208.33, "12345");
    invoice.fields.vat_number = "BG900000110";
    rs.push_back(invoice);
    // The amounts are positive although the document takes money back; the writers turn them to
    // -66.26, -55.22 and -11.04 because of the type.
    auto credit = doc("credit.pdf", "Орбита Принт ЕООД", "900000110", "2026-03-05", 66.26, 11.04,
                      "55", "credit");
    credit.fields.vat_number = "BG900000110";
    rs.push_back(credit);
    rs.push_back(
        doc("debit.pdf", "Дебит ООД", "200000001", "2026-03-06", 48.0, 8.0, "ДИ-77", "debit"));
    // A debit note read as a negative amount keeps its sign in every export.
    rs.push_back(
        doc("debit_neg.pdf", "Дебит ООД", "200000001", "2026-03-06", -48.0, -8.0, "78", "debit"));
    rs.push_back(doc("receipt.pdf", "Бензиностанция АД", "200000002", "2026-03-07", 24.0, 4.0,
                     "0042", "receipt"));
    rs.push_back(doc("vat0.pdf", "Нулева ставка ООД", "200000003", "2026-03-08", 100.0, 0.0, "7"));
    rs.push_back(
        doc("novat.pdf", "Без ДДС ООД", "200000004", "2026-03-09", 100.0, std::nullopt, "8"));
    auto nobody = doc("nobody.pdf", "", "", "2026-03-10", 12.0, 2.0, "9");
    nobody.fields.recipient = "";
    nobody.fields.recipient_eik = "";
    // With neither party known, only this manual direction makes the document a purchase.
    // Microinvest writes it without a company, while Algos needs an EIK and counts it as skipped.
    nobody.fields.dir_override = "разходна";
    rs.push_back(nobody);
    rs.push_back(doc("split.pdf", "Материали ООД", "200000005", "2026-03-11", 120.0, 20.0, "10"));
    auto own = doc("split_own.pdf", "Материали ООД", "200000005", "2026-03-11", 120.0, 20.0, "11");
    // The document's own account is also one of its split lines, so the rest of 10 has to join the
    // 30 already on 602/5 instead of making a second row.
    own.fields.account = "602/5";
    rs.push_back(own);
    rs.push_back(
        doc("lines_100004.pdf", "Материали ООД", "200000005", "2026-03-12", 120.0, 20.0, "12"));
    rs.push_back(
        doc("lines_10002.pdf", "Материали ООД", "200000005", "2026-03-12", 120.0, 20.0, "13"));
    // The document gives 48.00 - 8.00 = 40.00 as a magnitude while its line was read as -40.00, so
    // the signs must be aligned before the two are compared.
    rs.push_back(doc("credit_lines.pdf", "Материали ООД", "200000005", "2026-03-13", 48.0, 8.0,
                     "14", "credit"));
    // For Microinvest the number has more than the ten digits it takes, and the buyer's EIK
    // carries a prefix and a blank that must not reach the company number.
    rs.push_back(sale("sale.pdf", "Иванов & син", "BG 201234567", "2026-03-14", 4800.0, 800.0,
                      "2026-000123456"));
    rs.push_back(
        sale("sale_de.pdf", "Müller GmbH", "DE 123456789", "2026-02-20", 500.0, 0.0, "2026-0099"));
    rs.push_back(sale("sale_branch.pdf", "Клон АД", "2012345670001", "2026-02-21", 120.0, 20.0,
                      "2026-0100"));
    auto quoted = doc("quoted.pdf", "A\"&<B'", "200000006", "2026-03-15", 10.0, std::nullopt, "15");
    rs.push_back(quoted);
    // Never written: a duplicate and a pro-forma (not counted).
    auto dup = rs.front();
    dup.src = "/docs/invoice_copy.pdf";
    dup.is_duplicate = true;
    rs.push_back(dup);
    rs.push_back(doc("proforma.pdf", "Проформа ООД", "200000007", "2026-03-16", 60.0, 10.0, "16",
                     "proforma"));
    // Skipped and counted: no date, a date that is not ISO (and would break the XML), no total.
    rs.push_back(doc("nodate.pdf", "Без дата ООД", "200000008", "", 10.0, 0.0, "17"));
    rs.push_back(doc("baddate.pdf", "Дата ООД", "200000009", "02.03.2026\"&", 10.0, 0.0, "18"));
    rs.push_back(doc("nototal.pdf", "Без сума ООД", "200000010", "2026-03-17", std::nullopt,
                     std::nullopt, "19"));
    // Undecided with the client set: no issuer EIK, nobody is the client.
    auto undecided = doc("undecided.pdf", "Някой", "", "2026-03-18", 30.0, 5.0, "20");
    undecided.fields.recipient = "Друг";
    undecided.fields.recipient_eik = "";
    rs.push_back(undecided);
    return rs;
}

class ProgramsExport : public ::testing::Test {
  protected:
    // Every test gets its own folder, removed afterwards. `home_` is a member, so it exists before
    // SetUp and until after TearDown.
    void SetUp() override { dir_ = make_temp_dir("tavrix-exports"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    TempHome home_;
};

// ---------------------------------------------------------------------------------------------
// Value helpers

TEST(ProgramsValues, NdocEscapeAndAmounts) {
    // Only digits count, padded with zeros on the left to ten: "12/2026" gives 122026 and then
    // 0000122026. Of a longer run the last ten stay, so 2026000123456 becomes 6000123456.
    EXPECT_EQ(_ndoc("Ф-ра № 12/2026"), "0000122026");
    EXPECT_EQ(_ndoc(""), "0000000000");
    EXPECT_EQ(_ndoc("2026-000123456"), "6000123456");
    EXPECT_EQ(_mi_esc("Иванов & син"), "Иванов &amp; син");
    // The apostrophe stays as it is, and the ampersands of the new entities must not be escaped
    // again.
    EXPECT_EQ(_mi_esc("A\"&<B'>"), "A&quot;&amp;&lt;B'&gt;");
    // Negative zero and amounts that vanish at six decimals lose their minus sign. The third
    // decimal of 100.004 survives, as this helper does not round to cents.
    const std::pair<double, const char*> amounts[] = {
        {0.0, "0.000000"},       {-0.0, "0.000000"},     {-0.0000001, "0.000000"},
        {1250.0, "1250.000000"}, {-66.26, "-66.260000"}, {100.004, "100.004000"},
        {1041.67, "1041.670000"}};
    for (const auto& [v, text] : amounts)
        EXPECT_EQ(_mi_amt(v), text) << v;
    // At most two decimals and no trailing zeros: 25.0 becomes "25" and 48.3 stays "48.3".
    // 1041.675 comes out as 1041.67, and -0.001 as "0" without a minus sign.
    const std::pair<double, const char*> anums[] = {
        {48.3, "48.3"}, {25.0, "25"},          {-11.04, "-11.04"}, {0.0, "0"},
        {-0.001, "0"},  {1041.675, "1041.67"}, {4000.0, "4000"},   {0.1, "0.1"}};
    for (const auto& [v, text] : anums)
        EXPECT_EQ(_anum(v), text) << v;
    EXPECT_EQ(_anum(std::nan("")), "0");
    EXPECT_EQ(_adate("2026-03-02"), "02.03.2026");
    // The form has to match exactly and the day must exist, so 30 February and a trailing
    // character both give an empty text.
    for (const char* bad : {"", "02.03.2026", "2026-3-2", "2026-02-30", "2026-03-02x", "31.03.2"})
        EXPECT_EQ(_adate(bad), "") << bad;
    EXPECT_TRUE(_iso_date_valid("2024-02-29"));
    EXPECT_FALSE(_iso_date_valid("2025-02-29"));
    EXPECT_EQ(mi_xml_doctype("credit"), "3");
    EXPECT_EQ(mi_xml_doctype("debit"), "2");
    EXPECT_EQ(mi_xml_doctype("receipt"), "1");
    EXPECT_EQ(mi_xml_doctype("unknown"), "1");
    EXPECT_EQ(algos_doc_type("protocol"), "9");
    EXPECT_EQ(algos_doc_type(""), "1");
    // `tm_year` counts from 1900 and `tm_mon` from zero, so 126 and 6 mean July 2026. Day, month
    // and time are padded to two digits.
    std::tm now{};
    now.tm_year = 126;
    now.tm_mon = 6;
    now.tm_mday = 2;
    now.tm_hour = 9;
    now.tm_min = 5;
    now.tm_sec = 7;
    EXPECT_EQ(_algos_stamp(now), "02.07.2026 09:05:07");
}

// ---------------------------------------------------------------------------------------------
// Line splits

TEST(LineSplits, AlignedToTheBaseSign) {
    // No split and an empty split are the same thing to the callers: both come back as nullopt.
    EXPECT_EQ(razbivki_kum_osnovata(std::nullopt, 10), std::nullopt);
    EXPECT_EQ(razbivki_kum_osnovata(LineSplit{}, 10), std::nullopt);
    // A credit note's lines read negative against a base held as a magnitude.
    EXPECT_EQ(razbivki_kum_osnovata(LineSplit{{"601/1", -40.0}}, 40.0),
              (LineSplit{{"601/1", 40.0}}));
    // A discount line stays negative when the sum has the base's sign.
    EXPECT_EQ(razbivki_kum_osnovata(LineSplit{{"601", 100.0}, {"602", -10.0}}, 90.0),
              (LineSplit{{"601", 100.0}, {"602", -10.0}}));
    // A base of zero has no sign to follow, so the lines pass through unchanged.
    EXPECT_EQ(razbivki_kum_osnovata(LineSplit{{"601", 5.0}}, 0.0), (LineSplit{{"601", 5.0}}));
    EXPECT_EQ(razbivki_za_dokumenta("/docs/a.pdf", "200000005", CLIENT), std::nullopt);
}

TEST(LineSplits, PostingsOfTheBase) {
    using P = std::vector<SplitPosting>;
    // `general` is the account that takes whatever the lines leave of the base. A `want` of
    // nullopt means there is no usable split, and the writers then book the whole base on one
    // account.
    struct Case {
        const char* what;
        LineSplit split;
        double base;
        const char* general;
        std::optional<P> want;
    };
    // The rest is the base less the sum of the lines. 100 - 90 = 10 goes first, on the general
    // account, and merges to 40 if that account already has 30. A rest of -0.004 is dropped, -0.01
    // is still posted as a negative row, and -0.02 refuses the split. Accounts are sorted as text,
    // which puts 601/10 before 601/2.
    const Case cases[] = {
        {"rest on the general account first",
         {{"601/1", 60}, {"602/5", 30}},
         100,
         "602",
         P{{"602", 10}, {"601/1", 60}, {"602/5", 30}}},
        {"general account among the lines",
         {{"601/1", 60}, {"602/5", 30}},
         100,
         "602/5",
         P{{"602/5", 40}, {"601/1", 60}}},
        {"half a cent is no rest",
         {{"601/1", 60.004}, {"602/5", 40}},
         100,
         "602",
         P{{"601/1", 60.004}, {"602/5", 40}}},
        {"lines over the base by two cents",
         {{"601/1", 60.02}, {"602/5", 40}},
         100,
         "602",
         std::nullopt},
        {"lines over the base by one cent still post",
         {{"601/1", 60.01}, {"602/5", 40}},
         100,
         "602",
         P{{"602", -0.01}, {"601/1", 60.01}, {"602/5", 40}}},
        {"accounts in text order",
         {{"601/2", 1}, {"601/10", 2}},
         3,
         "602",
         P{{"601/10", 2}, {"601/2", 1}}},
        {"zero amount still posted",
         {{"601", 0}, {"602/1", 10}},
         10,
         "602",
         P{{"601", 0}, {"602/1", 10}}},
        {"no split", {}, 100, "602", std::nullopt},
    };
    for (const auto& c : cases) {
        // An empty list in the table stands for a document without a split and is passed as
        // nullopt.
        const auto got = _split_postings(
            c.split.empty() ? std::nullopt : std::optional<LineSplit>(c.split), c.base, c.general);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Microinvest XML

TEST_F(ProgramsExport, MicroinvestGoldenWithClient) {
    // The folder "sub" does not exist yet, so the writer has to create it.
    [[maybe_unused]] const auto [path, written, skipped] = export_microinvest_xml(
        edge_run(), dir_ / "sub" / "mi.xml", CLIENT, std::nullopt, test_splits());
    EXPECT_EQ(path, dir_ / "sub" / "mi.xml");
    EXPECT_EQ(skipped, 4);  // no date, a date that is not ISO, no total, undecided
    expect_golden(path, "microinvest_client.xml");
    expect_xmllint(path);
}

TEST_F(ProgramsExport, MicroinvestGoldenWithoutClient) {
    // With no client text the undecided document is written as a purchase.
    [[maybe_unused]] const auto [path, written, skipped] =
        export_microinvest_xml(edge_run(), dir_ / "mi.xml", "", std::nullopt, test_splits());
    EXPECT_EQ(skipped, 3);
    expect_golden(path, "microinvest_no_client.xml");
    expect_xmllint(path);
}

TEST_F(ProgramsExport, MicroinvestEmptyRun) {
    [[maybe_unused]] const auto [path, written, skipped] =
        export_microinvest_xml({}, dir_ / "mi.xml", CLIENT, std::nullopt);
    EXPECT_EQ(skipped, 0);
    // An empty run still gives a complete file, with the byte order mark, CRLF line ends and a
    // blank line where the blocks would stand.
    EXPECT_EQ(read_file(path),
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<TransferData xmlns=\"urn:Transfer\">\r\n"
              "  <Accountings>\r\n"
              "\r\n"
              "  </Accountings>\r\n"
              "</TransferData>\r\n");
    expect_xmllint(path);
}

// Amounts are kept as text, so a comparison also catches a wrong number of decimals.
struct MiDetail {
    std::string account, direction, vat_term, amount;
    bool operator==(const MiDetail&) const = default;
};
std::ostream& operator<<(std::ostream& os, const MiDetail& d) {
    return os << d.account << " " << d.direction << " " << d.vat_term << " " << d.amount;
}

// Every Accounting block read back by pugixml, keyed by its document number.
std::map<std::string, pugi::xml_node> blocks_by_number(const pugi::xml_document& xml) {
    std::map<std::string, pugi::xml_node> out;
    for (auto acc : xml.child("TransferData").child("Accountings").children("Accounting")) {
        // A second block with the same number replaces the first, so the map's size counts
        // distinct numbers, not blocks. The nodes are handles into the parsed document, which must
        // outlive the map.
        out[acc.child("Document").attribute("Number").value()] = acc;
    }
    return out;
}

std::vector<MiDetail> details(pugi::xml_node acc) {
    std::vector<MiDetail> out;
    for (auto d : acc.child("AccountingDetails").children("AccountingDetail")) {
        // The list keeps the order of the file, so the tests also fix the order of the postings.
        // pugixml reads a missing attribute as an empty text.
        out.push_back({d.attribute("AccountNumber").value(), d.attribute("Direction").value(),
                       d.attribute("VatTerm").value(), d.attribute("Amount").value()});
    }
    return out;
}

TEST_F(ProgramsExport, MicroinvestReadBackByXmlParser) {
    [[maybe_unused]] const auto [path, written, skipped] =
        export_microinvest_xml(edge_run(), dir_ / "mi.xml", CLIENT, std::nullopt, test_splits());
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file(path.c_str()));
    EXPECT_STREQ(xml.child("TransferData").attribute("xmlns").value(), "urn:Transfer");
    const auto blocks = blocks_by_number(xml);
    ASSERT_EQ(blocks.size(), 17u);

    const auto inv = blocks.at("0000012345");
    EXPECT_STREQ(inv.attribute("AccountingDate").value(), "2026-03-02");
    EXPECT_STREQ(inv.attribute("DueDate").value(), "2026-03-02");
    EXPECT_STREQ(inv.attribute("ViesMonth").value(), "2026-03-02");
    EXPECT_STREQ(inv.attribute("Term").value(), "Фактура 0000012345");
    EXPECT_STREQ(inv.attribute("Vies").value(), "1");
    EXPECT_STREQ(inv.attribute("Number").value(), "");
    EXPECT_STREQ(inv.child("Document").attribute("Date").value(), "2026-03-02");
    EXPECT_STREQ(inv.child("Document").attribute("DocumentType").value(), "1");
    EXPECT_STREQ(inv.child("Company").attribute("Name").value(), "Орбита Принт ЕООД");
    EXPECT_STREQ(inv.child("Company").attribute("Bulstat").value(), "900000110");
    EXPECT_STREQ(inv.child("Company").attribute("VatNumber").value(), "BG900000110");
    EXPECT_TRUE(inv.child("Company").child("BankAccounts"));
    // The credit line equals the two debit lines together: 1041.67 + 208.33 = 1250.00.
    EXPECT_EQ(details(inv), (std::vector<MiDetail>{{"401", "Credit", "2", "1250.000000"},
                                                   {"602", "Debit", "2", "1041.670000"},
                                                   {"453/1", "Debit", "2", "208.330000"}}));

    const auto credit = blocks.at("0000000055");
    EXPECT_STREQ(credit.attribute("Term").value(), "Кредитно известие 0000000055");
    EXPECT_STREQ(credit.child("Document").attribute("DocumentType").value(), "3");
    // A credit note keeps the directions of an invoice and turns the amounts instead: -55.22 -
    // 11.04 = -66.26.
    EXPECT_EQ(details(credit), (std::vector<MiDetail>{{"401", "Credit", "2", "-66.260000"},
                                                      {"602", "Debit", "2", "-55.220000"},
                                                      {"453/1", "Debit", "2", "-11.040000"}}));
    EXPECT_STREQ(blocks.at("0000000077").child("Document").attribute("DocumentType").value(), "2");
    EXPECT_EQ(details(blocks.at("0000000077"))[0].amount, "48.000000");
    EXPECT_EQ(details(blocks.at("0000000078"))[0].amount, "-48.000000");
    EXPECT_STREQ(blocks.at("0000000042").attribute("Term").value(), "Касова бележка 0000000042");
    // Without VAT the term changes from 2 to 3, the VAT line disappears, and the full total goes
    // to the expense account.
    EXPECT_EQ(details(blocks.at("0000000007")),
              (std::vector<MiDetail>{{"401", "Credit", "3", "100.000000"},
                                     {"602", "Debit", "3", "100.000000"}}));
    EXPECT_EQ(details(blocks.at("0000000008")),
              (std::vector<MiDetail>{{"401", "Credit", "3", "100.000000"},
                                     {"602", "Debit", "3", "100.000000"}}));
    // When name and number are both empty the element is left out altogether, not written with
    // empty attributes.
    EXPECT_FALSE(blocks.at("0000000009").child("Company"));
    // 602 takes the rest, 100 - 60 - 30 = 10, and stands before the split lines; VAT follows last,
    // outside the split.
    EXPECT_EQ(details(blocks.at("0000000010")),
              (std::vector<MiDetail>{{"401", "Credit", "2", "120.000000"},
                                     {"602", "Debit", "2", "10.000000"},
                                     {"601/1", "Debit", "2", "60.000000"},
                                     {"602/5", "Debit", "2", "30.000000"},
                                     {"453/1", "Debit", "2", "20.000000"}}));
    EXPECT_EQ(details(blocks.at("0000000011")),
              (std::vector<MiDetail>{{"401", "Credit", "2", "120.000000"},
                                     {"602/5", "Debit", "2", "40.000000"},
                                     {"601/1", "Debit", "2", "60.000000"},
                                     {"453/1", "Debit", "2", "20.000000"}}));
    // The line keeps its 60.004 unrounded, and the difference of 0.004 makes no row of its own.
    EXPECT_EQ(details(blocks.at("0000000012")),
              (std::vector<MiDetail>{{"401", "Credit", "2", "120.000000"},
                                     {"601/1", "Debit", "2", "60.004000"},
                                     {"602/5", "Debit", "2", "40.000000"},
                                     {"453/1", "Debit", "2", "20.000000"}}));
    // The lines add up to 100.02 against a base of 100, so the split is dropped and 602 carries it
    // all.
    EXPECT_EQ(details(blocks.at("0000000013")),
              (std::vector<MiDetail>{{"401", "Credit", "2", "120.000000"},
                                     {"602", "Debit", "2", "100.000000"},
                                     {"453/1", "Debit", "2", "20.000000"}}));
    // A credit note whose line was read negative: covered to the cent, minus signs on output.
    EXPECT_EQ(details(blocks.at("0000000014")),
              (std::vector<MiDetail>{{"401", "Credit", "2", "-48.000000"},
                                     {"601/1", "Debit", "2", "-40.000000"},
                                     {"453/1", "Debit", "2", "-8.000000"}}));

    const auto sale_block = blocks.at("6000123456");
    EXPECT_STREQ(sale_block.child("Company").attribute("Name").value(), "Иванов & син");
    EXPECT_STREQ(sale_block.child("Company").attribute("Bulstat").value(), "201234567");
    EXPECT_STREQ(sale_block.child("Company").attribute("VatNumber").value(), "BG201234567");
    // A sale mirrors a purchase: the customer is debited with the total while income and VAT are
    // credited, 4000 + 800 = 4800.
    EXPECT_EQ(details(sale_block), (std::vector<MiDetail>{{"411", "Debit", "7", "4800.000000"},
                                                          {"703", "Credit", "7", "4000.000000"},
                                                          {"453/2", "Credit", "7", "800.000000"}}));
    // Foreign buyers keep their own VAT number; a branch number gets its company's nine digits.
    EXPECT_STREQ(blocks.at("0020260099").child("Company").attribute("VatNumber").value(),
                 "DE123456789");
    EXPECT_STREQ(blocks.at("0020260100").child("Company").attribute("VatNumber").value(),
                 "BG201234567");
    EXPECT_STREQ(blocks.at("0000000015").child("Company").attribute("Name").value(), "A\"&<B'");
    EXPECT_EQ(blocks.count("0000000020"), 0u);
}

TEST_F(ProgramsExport, MicroinvestUsesGivenAccountsAndDocumentAccounts) {
    auto r = doc("a.pdf", "Орбита", "900000110", "2026-03-02", 120.0, 20.0, "1");
    // The document's accounts win over the defaults and are trimmed first, or the blanks would end
    // up in the attribute.
    r.fields.account = " 602/3 ";
    r.fields.counter_account = "401/6";
    accounts::DefaultAccounts given;
    given.vat_purchase = "4531";
    given.expense = "";
    const std::string block =
        _mi_xml_one(r.fields, CLIENT, _accounts_or_defaults(given), std::nullopt);
    EXPECT_NE(block.find("AccountNumber=\"401/6\" Direction=\"Credit\""), std::string::npos);
    EXPECT_NE(block.find("AccountNumber=\"602/3\" Direction=\"Debit\""), std::string::npos);
    EXPECT_NE(block.find("AccountNumber=\"4531\" Direction=\"Debit\""), std::string::npos);
}

TEST_F(ProgramsExport, UnwritableFolderFailsNamingIt) {
    // A folder cannot be made below a regular file, which fails for any user, even one whose
    // rights would ignore a read-only folder.
    write_file(dir_ / "blocked", "a file where a folder should be");
    try {
        export_microinvest_xml(edge_run(), dir_ / "blocked" / "mi.xml", CLIENT, std::nullopt);
        FAIL() << "no failure";
    } catch (const ExportError& e) {
        // The Bulgarian message names the place that could not be written.
        EXPECT_NE(std::string(e.what()).find("blocked"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------------------------------------
// Algos XML

std::tm fixed_now() {
    // 22 July 2026, 09:30:15. A fixed clock keeps the stamps in the golden files stable, and as it
    // lies months after the documents it shows that the period comes from them.
    std::tm now{};
    now.tm_year = 126;
    now.tm_mon = 6;
    now.tm_mday = 22;
    now.tm_hour = 9;
    now.tm_min = 30;
    now.tm_sec = 15;
    return now;
}

Json book_config() {
    // The name is looked up by the client's EIK and ends up in the batch name "Tavrix 202603 ·
    // Клиент ЕООД".
    return Json{{"company_book", Json::array({Json{{"eik", CLIENT}, {"name", "Клиент ЕООД"}}})}};
}

TEST_F(ProgramsExport, AlgosGolden) {
    [[maybe_unused]] const auto [path, written, skipped] =
        export_algos_xml(edge_run(), dir_ / "algos.xml", CLIENT, std::nullopt, std::nullopt,
                         fixed_now(), book_config(), test_splits());
    EXPECT_EQ(skipped, 5);  // no date, a date that is not ISO, no total, undecided, no EIK
    expect_golden(path, "algos.xml");
    expect_xmllint(path);
}

TEST_F(ProgramsExport, AlgosGoldenWithDivisionAndName) {
    AlgosSettings st;
    st.podelenie = "2";
    st.opis_name = "Март & Април";
    st.vid_dejnost = "";  // an empty member leaves the default in force
    const auto all = edge_run();
    std::vector<run::FileResult> rs(all.begin(), all.begin() + 2);
    [[maybe_unused]] const auto [path, written, skipped] =
        export_algos_xml(rs, dir_ / "algos.xml", CLIENT, std::nullopt, st, fixed_now(),
                         Json::object(), test_splits());
    EXPECT_EQ(skipped, 0);
    expect_golden(path, "algos_division.xml");
    expect_xmllint(path);
}

TEST_F(ProgramsExport, AlgosEmptyRunAndEmptyClient) {
    [[maybe_unused]] const auto [path, written, skipped] =
        export_algos_xml(edge_run(), dir_ / "algos.xml", "", std::nullopt, std::nullopt,
                         fixed_now(), Json::object());
    // Without a client only the document with a manual direction has one, and it has no EIK.
    EXPECT_EQ(skipped, 21);
    expect_golden(path, "algos_empty.xml");
    expect_xmllint(path);
}

// The levels are a vector and not a map, so the order of the attributes is compared too.
struct ARow {
    std::string acc, sum;
    std::vector<std::pair<std::string, std::string>> levels;
    bool operator==(const ARow&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ARow& r) {
    os << r.acc << " " << r.sum;
    for (const auto& [k, v] : r.levels)
        os << " " << k << "=" << v;
    return os;
}

std::vector<ARow> arows(pugi::xml_node document) {
    std::vector<ARow> out;
    for (auto row : document.children("Row")) {
        ARow r{row.child_value("Acc"), row.child_value("Sum"), {}};
        EXPECT_STREQ(row.child_value("Type"), "1");
        for (auto a : row.child("Levels").attributes())
            r.levels.push_back({a.name(), a.value()});
        out.push_back(r);
    }
    return out;
}

TEST_F(ProgramsExport, AlgosReadBackByXmlParser) {
    [[maybe_unused]] const auto [path, written, skipped] =
        export_algos_xml(edge_run(), dir_ / "algos.xml", CLIENT, std::nullopt, std::nullopt,
                         fixed_now(), book_config(), test_splits());
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file(path.c_str()));
    const auto root = xml.child("AsTransferFile");
    // All three stamps come from the one `now` passed in, so they cannot differ by a second.
    EXPECT_STREQ(root.attribute("MadeOn").value(), "22.07.2026 09:30:15");
    EXPECT_STREQ(root.attribute("OpisCreated").value(), "22.07.2026 09:30:15");
    EXPECT_STREQ(root.attribute("OpisLastChange").value(), "22.07.2026 09:30:15");
    EXPECT_STREQ(root.attribute("PeriodYearMonth").value(), "202603");  // February and March
    EXPECT_STREQ(root.attribute("OpisName").value(), "Tavrix 202603 · Клиент ЕООД");
    EXPECT_STREQ(root.attribute("ASUser").value(), "Tavrix");
    EXPECT_STREQ(root.attribute("Auto").value(), "1");
    std::map<std::string, pugi::xml_node> docs;
    // Algos gets the number as it was read, so the keys are "12345" and "2026-000123456", not the
    // padded form of Microinvest.
    for (auto d : root.child("Docs").children("Document"))
        docs[d.attribute("DocNum").value()] = d;

    const auto inv = docs.at("12345");
    EXPECT_STREQ(inv.attribute("DateDoc").value(), "02.03.2026");
    EXPECT_STREQ(inv.attribute("DateAcc").value(), "02.03.2026");
    EXPECT_STREQ(inv.attribute("FolderNum").value(), "1");
    EXPECT_STREQ(inv.attribute("FolderName").value(), "Tavrix 202603 · Клиент ЕООД");
    EXPECT_STREQ(inv.attribute("Text").value(), "Орбита Принт ЕООД");
    EXPECT_STREQ(inv.attribute("Text2").value(), "");
    using L = std::vector<std::pair<std::string, std::string>>;
    // The levels of the counterparty account: its EIK, the document's number and date, then codes.
    // N1 follows the document type (3 for the credit note below) and N2 the direction, 2 for a
    // purchase and 1 for a sale.
    const L cp{{"A1", "900000110"}, {"A2", "12345"}, {"A3", "02.03.2026"},
               {"A4", "1"},         {"N1", "1"},     {"N2", "2"}};
    // Rows come in pairs of equal amounts, here the debited account first and the supplier second.
    // The supplier therefore appears twice, 1041.67 + 208.33 = 1250.00, and only its rows carry
    // levels.
    EXPECT_EQ(arows(inv), (std::vector<ARow>{{"602", "1041.67", {}},
                                             {"401", "1041.67", cp},
                                             {"453/1", "208.33", {}},
                                             {"401", "208.33", cp}}));
    const auto credit = arows(docs.at("55"));
    // The indexes below need all four rows; a fatal check stops the test before it reads past the
    // end.
    ASSERT_EQ(credit.size(), 4u);
    EXPECT_EQ(credit[0].acc + " " + credit[0].sum, "602 -55.22");
    EXPECT_EQ(credit[1].acc + " " + credit[1].sum, "401 -55.22");
    EXPECT_EQ(credit[2].acc + " " + credit[2].sum, "453/1 -11.04");
    EXPECT_EQ(credit[3].acc + " " + credit[3].sum, "401 -11.04");
    EXPECT_EQ(credit[1].levels[4], (std::pair<std::string, std::string>{"N1", "3"}));
    const auto sale_rows = arows(docs.at("2026-000123456"));
    ASSERT_EQ(sale_rows.size(), 4u);
    EXPECT_EQ(sale_rows[0].acc + " " + sale_rows[0].sum, "411 4000");
    EXPECT_EQ(sale_rows[0].levels.back(), (std::pair<std::string, std::string>{"N2", "1"}));
    EXPECT_EQ(sale_rows[1].acc + " " + sale_rows[1].sum, "703 4000");
    EXPECT_EQ(sale_rows[2].acc + " " + sale_rows[2].sum, "411 800");
    EXPECT_EQ(sale_rows[3].acc + " " + sale_rows[3].sum, "453/2 800");
    EXPECT_EQ(arows(docs.at("7")).size(), 2u);  // VAT 0: the base pair alone
    EXPECT_EQ(arows(docs.at("8")).size(), 2u);  // no VAT read
    std::vector<std::string> split_accounts;
    for (const auto& r : arows(docs.at("10")))
        split_accounts.push_back(r.acc + " " + r.sum);
    // Each posting of the split gets its own counter row, in the order rest, lines, VAT: 10 + 60 +
    // 30 + 20 = 120.
    EXPECT_EQ(split_accounts,
              (std::vector<std::string>{"602 10", "401 10", "601/1 60", "401 60", "602/5 30",
                                        "401 30", "453/1 20", "401 20"}));
    EXPECT_STREQ(docs.at("15").attribute("Text").value(), "A\"&<B'");
    // One element per EIK, ordered by EIK, the last document's name and VAT number.
    std::vector<std::string> ids;
    for (auto e : root.child("Noms").child("Nom").children("Element")) {
        ids.push_back(e.attribute("ID").value());
        EXPECT_STREQ(e.attribute("D1").value(), e.attribute("ID").value());
        EXPECT_STREQ(e.attribute("D9").value(), "");
    }
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // Five documents of supplier 200000005 share one element; a repeated id would make the set
    // smaller than the list.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    const auto de =
        root.child("Noms").child("Nom").find_child_by_attribute("Element", "ID", "123456789");
    // The id holds the digits alone, while D2 keeps the country prefix and loses the blank of "DE
    // 123456789".
    EXPECT_STREQ(de.attribute("D2").value(), "DE123456789");
}

TEST(AlgosSettingsTest, FromConfig) {
    EXPECT_EQ(algos_from_config(Json::object()), ALGOS_DEFAULTS);
    // A text is trimmed, an empty one leaves the default in force, and a JSON number is accepted
    // as if it were text, so 3 gives "3".
    const auto s = algos_from_config(
        Json{{"algos_podelenie", " 2 "}, {"algos_vid_dejnost", ""}, {"algos_sdelka_sale", 3}});
    EXPECT_EQ(s.podelenie, "2");
    EXPECT_EQ(s.vid_dejnost, "1");
    EXPECT_EQ(s.sdelka_sale, "3");
    // Comparing the dumped text also fixes the order of the keys, which is not alphabetical.
    EXPECT_EQ(
        algos_json(ALGOS_DEFAULTS).dump(),
        R"({"podelenie":"","vid_dejnost":"1","sdelka_purchase":"2","sdelka_sale":"1","opis_name":""})");
}

TEST(AlgosSettingsTest, CompanyNameFromTheBook) {
    Json config{{"company_book",
                 Json::array({Json{
                     {"eik", "BG 900000999"},
                     {"name", "  Много дълго име на фирма за проверка на рязането ЕООД "}}})}};
    // The book's EIK matches without its prefix. The name is trimmed and then cut to 40
    // characters, not bytes, so the blank at the cut stays.
    EXPECT_EQ(_ime_na_firmata("900000999", config), "Много дълго име на фирма за проверка на ");
    EXPECT_EQ(_ime_na_firmata("12345", config), "");
    EXPECT_EQ(_ime_na_firmata("900000998", config), "");
}

// ---------------------------------------------------------------------------------------------
// Microinvest XLS rows

std::string cell_text(const MiCell& c) {
    // The prefix keeps kinds apart that would print alike, such as the text "3" and the number 3.
    // There is no default case, so the compiler can warn when a kind is added.
    switch (c.kind) {
        case MiCell::Kind::blank:
            return "_";
        case MiCell::Kind::text:
            return "t:" + c.text;
        case MiCell::Kind::number:
            return "n:" + common::format_double(c.number);
        case MiCell::Kind::date_serial:
            return "d:" + common::format_double(c.number);
        case MiCell::Kind::date_text:
            return "dt:" + c.text;
    }
    return "?";
}

TEST_F(ProgramsExport, MicroinvestXlsRowsGolden) {
    std::string dump;
    const auto acc = _accounts_or_defaults(std::nullopt);
    // The row builder does not filter, so all 23 documents get a row here, even the duplicate, the
    // pro-forma and those without a date or total.
    for (const auto& r : edge_run()) {
        dump += r.src.filename().string();
        for (const auto& c : _mi_xls_row(r.fields, CLIENT, acc))
            dump += "\t" + cell_text(c);
        dump += "\r\n";
    }
    write_file(dir_ / "rows.txt", dump);
    expect_golden(dir_ / "rows.txt", "microinvest_xls_rows.txt");
}

TEST(MicroinvestXlsRow, EdgeCases) {
    const auto acc = _accounts_or_defaults(std::nullopt);
    auto credit = doc("c.pdf", "Орбита", "900000110", "2026-03-05", 66.26, 11.04, "55", "credit");
    auto row = _mi_xls_row(credit.fields, CLIENT, acc);
    EXPECT_EQ(cell_text(row[0]), "n:-66.26");
    // In these cases the percent sign follows the expense account when the document has VAT; the
    // sale with zero VAT below has none.
    EXPECT_EQ(cell_text(row[1]), "t:602%-401");
    EXPECT_EQ(cell_text(row[8]), "t:КИ");
    EXPECT_EQ(cell_text(row[10]), "t:Кредитно известие 0000000055");
    EXPECT_EQ(cell_text(row[13]), "t:2");
    EXPECT_EQ(cell_text(row[14]), "n:1.0");
    EXPECT_EQ(cell_text(row[2]), "d:46086.0");  // 2026-03-05
    auto s = sale("s.pdf", "Купувач", "201234567", "2026-03-05", 100.0, 0.0, "1");
    row = _mi_xls_row(s.fields, CLIENT, acc);
    EXPECT_EQ(cell_text(row[1]), "t:411-703");
    EXPECT_EQ(cell_text(row[13]), "t:3");
    auto own = doc("o.pdf", "Орбита", "900000110", "02.03.2026", 120.0, 20.0, "1", "receipt");
    own.fields.account = "602/3";
    own.fields.counter_account = "401/6";
    row = _mi_xls_row(own.fields, CLIENT, acc);
    EXPECT_EQ(cell_text(row[1]), "t:602/3%-401/6");
    EXPECT_EQ(cell_text(row[8]), "t:Ф-ра");
    // A date that is not ISO is passed on as text in each of the three date columns rather than
    // guessed.
    for (int col : {2, 9, 15})
        EXPECT_EQ(cell_text(row[col]), "dt:02.03.2026") << col;
    EXPECT_EQ(_mi_xls_date("").kind, MiCell::Kind::date_text);
    // Serials count the 29 February 1900 that Excel assumes, so from 1 March 1900, serial 61, they
    // equal the days since 30 December 1899.
    EXPECT_EQ(_mi_xls_date("1900-03-01").number, 61.0);
    // Only the leading date counts here, while `_adate` rejects such trailing text.
    EXPECT_EQ(_mi_xls_date("2026-03-05T10:00").number, 46086.0);
}

// ---------------------------------------------------------------------------------------------
// Pre-check

accounts::ChartIndex chart_of(std::vector<std::string> numbers) {
    std::vector<accounts::ChartRow> rows;
    for (auto& n : numbers)
        rows.push_back({n, "Сметка " + n});
    return accounts::chart_index(rows);
}

// Flattens one list of the answer to a line, for example "601 n=1 [глава,] Доставчик № 12;": the
// account, how many documents use it, in which places, and which documents. An empty list gives an
// empty text.
std::string findings(const Json& answer, const char* kind) {
    std::string out;
    for (const auto& f : answer[kind]) {
        if (!out.empty()) out += " | ";
        out += f["code"].get<std::string>() + " n=" + std::to_string(f["n"].get<int>()) + " [";
        for (const auto& k : f["kade"])
            out += k.get<std::string>() + ",";
        out += "] ";
        for (const auto& l : f["kojo"])
            out += l.get<std::string>() + ";";
    }
    return out;
}

TEST_F(ProgramsExport, PrecheckFindsParentMissingAndStockAccounts) {
    // 601 and 602 are parents because 601/1 and 602/5 exist below them. The VAT account 453/1 is
    // not in the chart, yet it is not expected among the missing ones.
    const auto chart = chart_of({"601", "601/1", "602", "602/5", "401", "411", "703", "3021"});
    std::vector<run::FileResult> rs;
    // The blanks around the number must not show up in the label "Доставчик № 12".
    auto parent = doc("p.pdf", "Доставчик", "200000001", "2026-03-02", 120.0, 20.0, " 12 ");
    parent.fields.account = "601";
    rs.push_back(parent);
    // With neither supplier nor number the finding is labelled with the file name.
    auto missing = doc("m.pdf", "", "200000002", "2026-03-02", 120.0, 20.0, "");
    missing.fields.account = "602/9";
    rs.push_back(missing);
    auto stock = doc("s.pdf", "Склад", "200000003", "2026-03-02", 120.0, 20.0, "5");
    stock.fields.account = "3021";
    rs.push_back(stock);
    // The copy uses the parent account 601 as well; since a pro-forma is not exported, the count
    // has to stay at 1.
    auto proforma = parent;
    proforma.fields.doc_type = "proforma";
    rs.push_back(proforma);
    const Json answer = precheck_results(rs, CLIENT, Json::object(), "csv", &chart);
    EXPECT_EQ(findings(answer, "parent"), "601 n=1 [глава,] Доставчик № 12;");
    EXPECT_EQ(findings(answer, "miss"), "602/9 n=1 [глава,] m.pdf;");
    EXPECT_EQ(findings(answer, "stock"), "3021 n=1 [глава,] Склад № 5;");
    EXPECT_EQ(answer["greshka"], "");
    // Without a chart only the stock account is reported.
    const Json no_chart = precheck_results(rs, CLIENT, Json::object(), "csv", nullptr);
    EXPECT_EQ(findings(no_chart, "parent"), "");
    EXPECT_EQ(findings(no_chart, "miss"), "");
    EXPECT_EQ(findings(no_chart, "stock"), "3021 n=1 [глава,] Склад № 5;");
    EXPECT_EQ(precheck_results(rs, CLIENT, Json::object(), "algos", &chart),
              (Json{{"parent", Json::array()},
                    {"miss", Json::array()},
                    {"stock", Json::array()},
                    {"greshka", ""}}));
}

TEST_F(ProgramsExport, PrecheckFollowsTheSplitsOfTheFormat) {
    const auto chart = chart_of({"601", "601/1", "601/2", "602", "602/5", "603", "401"});
    const std::map<std::string, LineSplit> splits = {
        {"full.pdf", {{"601", 100.0}}},               // covers the base to the cent
        {"rest.pdf", {{"601", 60.0}}},                // leaves a rest for the own account
        {"own.pdf", {{"603", 100.0}, {"601", 0.0}}},  // the own account among the lines
        {"credit.pdf", {{"601", -100.0}}},            // credit note lines read negative
        {"over.pdf", {{"601", 100.02}}},              // over the base: not posted
    };
    // The lambda holds `splits` by reference, so the map must outlive every check below.
    SplitSource source = [&](const run::FileResult& r,
                             std::string_view) -> std::optional<LineSplit> {
        const auto it = splits.find(r.src.filename().string());
        if (it == splits.end()) return std::nullopt;
        return it->second;
    };
    std::vector<run::FileResult> rs;
    rs.push_back(doc("full.pdf", "Пълен", "200000001", "2026-03-02", 120.0, 20.0, "1"));
    rs.push_back(doc("rest.pdf", "Остатък", "200000001", "2026-03-02", 120.0, 20.0, "2"));
    auto own = doc("own.pdf", "Собствена", "200000001", "2026-03-02", 120.0, 20.0, "3");
    own.fields.account = "603";
    rs.push_back(own);
    rs.push_back(
        doc("credit.pdf", "Кредит", "200000001", "2026-03-02", 120.0, 20.0, "4", "credit"));
    rs.push_back(doc("over.pdf", "Над", "200000001", "2026-03-02", 120.0, 20.0, "5"));
    const Json mi = precheck_results(rs, CLIENT, Json::object(), "microinvest", &chart, source);
    // 601 is found in the lines of four documents, even where its amount is zero. 602 appears only
    // where the own account gets something: the rest of 40 in "rest.pdf", and the whole base of
    // "over.pdf", whose split is refused.
    EXPECT_EQ(findings(mi, "parent"),
              "601 n=4 [редове,] Пълен № 1;Остатък № 2;Собствена № 3;Кредит № 4; | "
              "602 n=2 [глава,] Остатък № 2;Над № 5;");
    // The formats that post no splits book the own account alone.
    const Json csv =
        precheck_results(rs, CLIENT, Json::object(), "microinvest_xls", &chart, source);
    EXPECT_EQ(findings(csv, "parent"),
              "602 n=4 [глава,] Пълен № 1;Остатък № 2;Кредит № 4;Над № 5;");
    EXPECT_EQ(findings(csv, "miss"), "");
}

TEST_F(ProgramsExport, PrecheckNamesFailures) {
    SplitSource failing = [](const run::FileResult& r,
                             std::string_view) -> std::optional<LineSplit> {
        // The message carries the document's number, which shows that each document is tried on
        // its own and one failure does not stop the next.
        throw std::runtime_error("заключен файл " + r.fields.invoice_number);
    };
    std::vector<run::FileResult> rs;
    // Four failures are one more than the message spells out, so the last is only counted.
    for (int i = 1; i <= 4; ++i)
        rs.push_back(doc("f" + std::to_string(i) + ".pdf", "Д", "200000001", "2026-03-02", 12.0,
                         2.0, std::to_string(i)));
    const Json answer =
        precheck_results(rs, CLIENT, Json::object(), "microinvest", nullptr, failing);
    EXPECT_EQ(answer["greshka"],
              "Проверката не можа да мине докрай — на тези документи сметките НЕ са проверени: "
              "f1.pdf: заключен файл 1; f2.pdf: заключен файл 2; f3.pdf: заключен файл 3; и още 1");
    EXPECT_EQ(_greshka_tekst({}), "");
    // A failure text that repeats is listed once.
    EXPECT_EQ(
        _greshka_tekst({"a", "a", "b"}),
        "Проверката не можа да мине докрай — на тези документи сметките НЕ са проверени: a; b");
}

TEST_F(ProgramsExport, PrecheckReadsTheStoredChartOfTheClient) {
    ASSERT_TRUE(accounts::chart_save(CLIENT, {{"602", "Разходи"}, {"602/1", "Услуги"}}, "test"));
    // The document names no account and so falls to the default 602, which the stored child 602/1
    // turns into a parent.
    auto r = doc("a.pdf", "Доставчик", "200000001", "2026-03-02", 12.0, 2.0, "1");
    const Json answer = precheck_lines({r}, CLIENT, Json::object(), "csv");
    EXPECT_EQ(findings(answer, "parent"), "602 n=1 [глава,] Доставчик № 1;");
    // A client text without a number: the chart of the stored client company.
    const Json by_setting = precheck_lines({r}, "Клиент ЕООД", Json{{"my_company", CLIENT}}, "csv");
    EXPECT_EQ(findings(by_setting, "parent"), "602 n=1 [глава,] Доставчик № 1;");
}

}  // namespace
}  // namespace tavrix::exports
