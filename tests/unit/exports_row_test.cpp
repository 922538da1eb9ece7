// The accounting row and the small rules every export shares: signs, the recipient's VAT
// number, number text, the custom layout's cells, file names and notes.
#include "exports/exports_private.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace tavrix::exports {
namespace {

using invoice::InvoiceFields;

// Direction hangs on where this number sits: bought() stores it as the recipient's EIK and sold()
// as the supplier's, so passing it to _acc_row yields "Покупка" for the first and "Продажба" for
// the second.
constexpr const char* CLIENT = "123456789";

// A purchase from a supplier with a known EIK, addressed to the client.
InvoiceFields bought(std::optional<double> total, std::optional<double> vat,
                     std::string doc_type = "invoice") {
    // Both amounts stay optional because an absent VAT and a VAT of 0.0 lead to different rows.
    // The total includes the VAT: 1250.0 with VAT 208.33 gives a base of 1041.67.
    InvoiceFields f;
    f.supplier = "Орбита Принт ЕООД";
    f.eik = "900000110";
    f.recipient = "Нашата Фирма ООД";
    f.recipient_eik = CLIENT;
    f.date = "2026-03-02";
    f.invoice_number = "0000012345";
    f.amount_total = total;
    f.vat = vat;
    f.doc_type = std::move(doc_type);
    return f;
}

// A sale by the client to a recipient.
InvoiceFields sold(std::string recipient_eik) {
    // The recipient's number is stored exactly as passed, so cases can feed in spaces, prefixes
    // and branch numbers. The amounts are fixed: 240.0 less 40.0 gives a base of 200.0 and a rate
    // of 20 in each sale case.
    InvoiceFields f;
    f.supplier = "Нашата Фирма ООД";
    f.eik = CLIENT;
    f.recipient = "Клиент Едно ООД";
    f.recipient_eik = std::move(recipient_eik);
    f.date = "2026-03-08";
    f.invoice_number = "8";
    f.amount_total = 240.0;
    f.vat = 40.0;
    f.doc_type = "invoice";
    return f;
}

// A value as the CSV writer spells it (text unquoted).
std::string shown(const AccValue& v) {
    // An empty cell and an empty text both come out as "", so the expected strings cannot tell
    // them apart. A whole value prints without a decimal part ("20") while a number keeps one
    // ("20.0"), which makes the kind of the cell part of what is compared.
    switch (v.kind) {
        case AccValue::Kind::empty:
            return "";
        case AccValue::Kind::text:
            return v.text;
        case AccValue::Kind::number:
            return _csv_number(v.number);
        case AccValue::Kind::whole:
            return std::to_string(static_cast<long long>(v.number));
    }
    // The switch has no default, so this line covers a kind outside the listed ones; without it
    // control would run off the end of a function that must return a string.
    return "?";
}

struct RowCase {
    const char* name;
    InvoiceFields fields;
    // Passed to _acc_row as the client's own EIK. It may be empty, in which case neither side of
    // the document can be matched and the deal stays blank unless the direction was set by hand.
    std::string client;
    // Columns 4 to 10 and 12, 14 to 16: party, EIK, VAT number, base, VAT, rate, total, deal,
    // debit, credit, VAT account.
    std::array<std::string, 11> expected;
};

TEST(AccRow, ColumnsFollowDirectionSignsAndRates) {
    InvoiceFields remembered = bought(120.0, 20.0);
    // The spaces are deliberate input: the row must show "602/3", so a remembered account is
    // trimmed before it replaces the default.
    remembered.account = " 602/3 ";
    remembered.counter_account = "401/6";
    InvoiceFields sale_counter = sold("201234567");
    // The counter account stands on the other party's side, which changes with direction: on a
    // purchase it replaces the credit account 401, on this sale it replaces the debit account 411.
    sale_counter.counter_account = "401/6";
    // A debit note keeps the sign it was read with, and the base follows from it: -48.0 less -8.0
    // is -40.0.
    InvoiceFields debit_negative = bought(-48.0, -8.0, "debit");
    // Holds the same amounts as the positive credit note case and must give the same row, which
    // proves the sign is set rather than flipped: -66.26 stays -66.26, and the base is -66.26 less
    // -11.04, or -55.22.
    InvoiceFields credit_stored_negative = bought(-66.26, -11.04, "credit");
    InvoiceFields undecided = bought(10.0, std::nullopt);
    // With both EIKs gone nothing matches the client, so the row has no deal and no accounts, yet
    // still names the supplier as the party.
    undecided.eik.clear();
    undecided.recipient_eik.clear();
    // Copied after the EIKs were cleared, so the override on the next line is the sole source of
    // direction. It turns the row into a sale, and the party becomes the recipient.
    InvoiceFields manual = undecided;
    manual.dir_override = "приходна";

    // The rate is VAT over base in percent, rounded to a whole number: 12.5 / 87.5 is 14.29,
    // giving 14, and 12.5 / 100.0 is exactly 12.5, which goes to the even 12. Without a total
    // there is no base and no rate, but the VAT itself and its account remain. The VAT account is
    // filled for a nonzero VAT in a decided direction; an absent or zero VAT leaves it empty.
    const std::vector<RowCase> cases = {
        {"plain purchase",
         bought(1250.0, 208.33),
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "1041.67", "208.33", "20", "1250.0", "Покупка",
          "602", "401", "453/1"}},
        {"credit note",
         bought(66.26, 11.04, "credit"),
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "-55.22", "-11.04", "20", "-66.26", "Покупка",
          "602", "401", "453/1"}},
        {"credit note held negative",
         credit_stored_negative,
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "-55.22", "-11.04", "20", "-66.26", "Покупка",
          "602", "401", "453/1"}},
        {"debit note read negative",
         debit_negative,
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "-40.0", "-8.0", "20", "-48.0", "Покупка", "602",
          "401", "453/1"}},
        {"VAT absent",
         bought(50.0, std::nullopt),
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "", "", "", "50.0", "Покупка", "602", "401", ""}},
        {"VAT zero",
         bought(80.0, 0.0),
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "80.0", "0.0", "0", "80.0", "Покупка", "602", "401",
          ""}},
        {"credit note with VAT zero",
         bought(80.0, 0.0, "credit"),
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "-80.0", "0.0", "0", "-80.0", "Покупка", "602",
          "401", ""}},
        {"rate 14",
         bought(100.0, 12.5),
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "87.5", "12.5", "14", "100.0", "Покупка", "602",
          "401", "453/1"}},
        {"rate 12.5 rounds to even 12",
         bought(112.5, 12.5),
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "100.0", "12.5", "12", "112.5", "Покупка", "602",
          "401", "453/1"}},
        {"no total",
         bought(std::nullopt, 20.0),
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "", "20.0", "", "", "Покупка", "602", "401",
          "453/1"}},
        {"remembered accounts",
         remembered,
         CLIENT,
         {"Орбита Принт ЕООД", "900000110", "", "100.0", "20.0", "20", "120.0", "Покупка", "602/3",
          "401/6", "453/1"}},
        {"sale, spaced number",
         sold("BG 201 234 567"),
         CLIENT,
         {"Клиент Едно ООД", "BG 201 234 567", "BG201234567", "200.0", "40.0", "20", "240.0",
          "Продажба", "411", "703", "453/2"}},
        {"sale, counter account in debit",
         sale_counter,
         CLIENT,
         {"Клиент Едно ООД", "201234567", "BG201234567", "200.0", "40.0", "20", "240.0", "Продажба",
          "401/6", "703", "453/2"}},
        {"sale to a German buyer",
         sold("DE 123 456 789"),
         CLIENT,
         {"Клиент Едно ООД", "DE 123 456 789", "DE123456789", "200.0", "40.0", "20", "240.0",
          "Продажба", "411", "703", "453/2"}},
        {"sale to a branch",
         sold("1234567890123"),
         CLIENT,
         {"Клиент Едно ООД", "1234567890123", "BG123456789", "200.0", "40.0", "20", "240.0",
          "Продажба", "411", "703", "453/2"}},
        {"empty client",
         bought(120.0, 20.0),
         "",
         {"Орбита Принт ЕООД", "900000110", "", "100.0", "20.0", "20", "120.0", "", "", "", ""}},
        {"empty client, direction set by hand",
         manual,
         "",
         {"Нашата Фирма ООД", "", "", "", "", "", "10.0", "Продажба", "411", "703", ""}},
        {"undecided",
         undecided,
         CLIENT,
         {"Орбита Принт ЕООД", "", "", "", "", "", "10.0", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called without an account set, so the accounts expected in the table are the defaults,
        // such as 602, 401 and 453/1 for a purchase.
        const AccRow row = _acc_row(c.fields, c.client);
        // This order must match the order of the expected strings, since the loop pairs the two
        // arrays by index. A column moved here without moving its strings would be compared with
        // the wrong text.
        const std::array<std::size_t, 11> cols = {COL_PARTY,  COL_EIK,    COL_VAT_NO, COL_BASE,
                                                  COL_VAT,    COL_RATE,   COL_TOTAL,  COL_DEAL,
                                                  COL_ACC_DT, COL_ACC_CT, COL_ACC_VAT};
        for (std::size_t i = 0; i < cols.size(); ++i) {
            // The column title is added to the message because several columns can hold similar
            // values, and the trace above names just the case.
            EXPECT_EQ(shown(row[cols[i]]), c.expected[i]) << ACC_COLS[cols[i]];
        }
        // These two columns follow the same rule in every case, so they are checked here instead
        // of being repeated in the table. Neither builder sets a currency, and the row still says
        // EUR.
        EXPECT_EQ(row[COL_NUMBER].text, c.fields.invoice_number);
        EXPECT_EQ(row[COL_CURRENCY].text, "EUR");
    }
}

TEST(AccRow, LabelsComeFromTheRecordsRulesAndAccountsFromTheSettings) {
    InvoiceFields f = bought(120.0, 20.0, "debit");
    f.payment = "смесено";
    // On a purchase the VAT number column shows this field. The purchase cases in the table above
    // leave it unset and expect an empty cell, so it is not built from the supplier's EIK.
    f.vat_number = "BG900000110";
    // Sets just the three accounts that a purchase with VAT uses: expense goes to debit, supplier
    // to credit and vat_purchase to the VAT column. The values differ from the defaults so that a
    // row ignoring the settings would fail.
    accounts::DefaultAccounts acc;
    acc.expense = "609";
    acc.supplier = "409";
    acc.vat_purchase = "4531";
    const AccRow row = _acc_row(f, CLIENT, acc);
    EXPECT_EQ(row[COL_DATE].text, "2026-03-02");
    EXPECT_EQ(row[COL_DOC_TYPE].text, "Дебитно известие");
    EXPECT_EQ(row[COL_PAYMENT].text, "Смесено");
    EXPECT_EQ(row[COL_VAT_NO].text, "BG900000110");
    EXPECT_EQ(row[COL_ACC_DT].text, "609");
    EXPECT_EQ(row[COL_ACC_CT].text, "409");
    EXPECT_EQ(row[COL_ACC_VAT].text, "4531");
}

TEST(ExportRules, RecipientVatNumber) {
    // Spaces are dropped first. Nine or ten digits gain the BG prefix, and thirteen are cut to the
    // first nine, so 1234567890123 becomes BG123456789. Another country's prefix is kept with its
    // own case ("fr" stays lower), while "bg" is rewritten in capitals. Five digits, an empty
    // string or a word with no digits yield an empty result.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"201234567", "BG201234567"},
        {"BG 201 234 567", "BG201234567"},
        {"bg201234567", "BG201234567"},
        {"2012345678", "BG2012345678"},
        {"1234567890123", "BG123456789"},
        {"BG1234567890123", "BG123456789"},
        {"DE 123 456 789", "DE123456789"},
        {"ATU12345678", "ATU12345678"},
        {" fr 12 345678901 ", "fr12345678901"},
        {"12345", ""},
        {"", ""},
        {"ЕИК", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(_recipient_vatno(in), out) << in;
}

TEST(ExportRules, AmountsSignOneWayForEveryType) {
    struct Case {
        std::optional<double> value;
        const char* type;
        std::optional<double> expected;
    };
    // A credit note comes out negative whichever sign it had; the other types keep theirs. The
    // value 2.675 rounds to 2.67 because the nearest double lies slightly below 2.675. A missing
    // amount stays missing and does not turn into zero.
    const Case cases[] = {
        {66.26, "credit", -66.26},
        {-66.26, "credit", -66.26},
        {-48.0, "debit", -48.0},
        {48.0, "debit", 48.0},
        {-10.0, "invoice", -10.0},
        {2.675, "invoice", 2.67},
        {std::nullopt, "credit", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_export_amount(c.value, c.type), c.expected) << c.type;
    }
    // Needs its own check because -0.0 == 0.0 holds, so EXPECT_EQ would accept a negated zero.
    EXPECT_FALSE(std::signbit(*_export_amount(0.0, "credit")));
}

TEST(ExportRules, CsvNumbersAreShortestPlainText) {
    // A whole amount keeps ".0", a large one is written out without an exponent, and negative zero
    // loses its sign. Shortest means the fewest digits that still identify the double, so 0.1 does
    // not trail its binary error.
    const std::vector<std::pair<double, std::string>> cases = {
        {1250.0, "1250.0"},
        {208.33, "208.33"},
        {-66.26, "-66.26"},
        {0.0, "0.0"},
        {-0.0, "0.0"},
        {0.1, "0.1"},
        {1e16, "10000000000000000.0"},
        {0.005, "0.005"},
        {123456789.12, "123456789.12"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(_csv_number(value), text);
}

TEST(CustomLayout, ReplacementTableDateAndCells) {
    // Entries are split at ";" and trimmed, and keys are lowered, Cyrillic included. "ФАКТУРА = 9"
    // therefore lands on the same key as "Фактура=1", and the later entry wins. The blank piece,
    // "x" without "=" and "=3" without a key are dropped.
    const auto table = _custom_parse_map("Фактура=1; Дебитно известие=2;\n;x;=3; ФАКТУРА = 9 ");
    EXPECT_EQ(table,
              (std::map<std::string, std::string>{{"фактура", "9"}, {"дебитно известие", "2"}}));
    // The split is at the first "=", so a replacement value may itself contain that sign.
    EXPECT_EQ(_custom_parse_map("a=b=c").at("a"), "b=c");

    EXPECT_EQ(_custom_date("2026-03-02", "DD.MM.YYYY"), "02.03.2026");
    EXPECT_EQ(_custom_date("2026-03-02", "DD/MM/YYYY"), "02/03/2026");
    EXPECT_EQ(_custom_date("2026-03-02", "DDMMYYYY"), "02032026");
    EXPECT_EQ(_custom_date("2026-03-02", "YYYYMMDD"), "20260302");
    // A pattern outside the supported ones returns the date as it came.
    EXPECT_EQ(_custom_date("2026-03-02", "MM/DD"), "2026-03-02");
    // Anything after the day is cut off before formatting, but a date that does not start in
    // year-month-day form, as on the next line, passes through untouched.
    EXPECT_EQ(_custom_date("2026-03-02T10:00", "DD.MM.YYYY"), "02.03.2026");
    EXPECT_EQ(_custom_date("31.03.2026", "YYYYMMDD"), "31.03.2026");
    EXPECT_EQ(_custom_date("", "YYYYMMDD"), "");

    const AccRow credit = _acc_row(bought(66.26, 11.04, "credit"), CLIENT);
    const AccRow debit = _acc_row(bought(120.0, 20.0, "debit"), CLIENT);
    const Json comma = Json{{"dec", ","}, {"date_fmt", "DDMMYYYY"}};
    // An empty layout stands for the fallbacks: decimal point, and the date left in its stored
    // form.
    const Json point = Json::object();
    struct Case {
        Json column;
        // The row and the layout are held by pointer, so credit, debit, comma and point must
        // outlive the table.
        const AccRow* row;
        const Json* layout;
        std::string expected;
    };
    const Json map = "Фактура=1; Дебитно известие=2";
    // Numbers get two decimals, so the rate of 20 prints as "20.00". The map may be text or an
    // object and is looked up by the lowered label; a label it lacks, here the credit note's,
    // passes through unchanged. A constant ignores the map: "BG=X" leaves "BG". An unknown source
    // gives an empty cell.
    const std::vector<Case> cases = {
        {{{"src", "base"}}, &credit, &point, "-55.22"},
        {{{"src", "base"}}, &credit, &comma, "-55,22"},
        {{{"src", "rate"}}, &credit, &point, "20.00"},
        {{{"src", "total"}}, &debit, &comma, "120,00"},
        {{{"src", "date"}}, &debit, &comma, "02032026"},
        {{{"src", "date"}}, &debit, &point, "2026-03-02"},
        {{{"src", "doc_type"}, {"map", map}}, &debit, &point, "2"},
        {{{"src", "doc_type"}, {"map", map}}, &credit, &point, "Кредитно известие"},
        {{{"src", "doc_type"}, {"map", {{"дебитно известие", "D"}}}}, &debit, &point, "D"},
        {{{"src", "const"}, {"value", "BG"}, {"map", "BG=X"}}, &debit, &point, "BG"},
        {{{"src", "nothing"}}, &debit, &point, ""},
        {{{"src", "acc_dt"}}, &debit, &point, "602"},
        {{{"src", "direction"}, {"map", "покупка=P"}}, &debit, &point, "P"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_custom_cell(c.column, *c.row, *c.layout), c.expected) << c.column.dump();
    }
    AccRow no_vat = _acc_row(bought(50.0, std::nullopt), CLIENT);
    // An absent VAT must stay blank; "0.00" would claim a zero VAT that the document never stated.
    EXPECT_EQ(_custom_cell({{"src", "vat"}}, no_vat, point), "");
}

TEST(CustomLayout, StoredLayoutFallsBackKeyByKey) {
    // An empty delimiter and a null encoding count as not set and take the defaults, whereas false
    // is a real choice and must survive. Of the four columns one remains: the others have an empty
    // source, are not an object, or have no source at all.
    const Json stored =
        Json{{"custom_export", Json{{"delim", ""},
                                    {"encoding", nullptr},
                                    {"quote", true},
                                    {"header", false},
                                    {"cols", Json::array({Json{{"src", "date"}}, Json{{"src", ""}},
                                                          Json("x"), Json{{"head", "h"}}})}}}};
    const Json layout = custom_export_from_config(stored);
    EXPECT_EQ(layout["delim"], ";");
    EXPECT_EQ(layout["encoding"], "cp1251");
    EXPECT_EQ(layout["quote"], true);
    EXPECT_EQ(layout["header"], false);
    EXPECT_EQ(layout["cols"], Json::array({Json{{"src", "date"}}}));
    // The layout may also be stored as JSON text, which is parsed first. Text that does not parse,
    // as in the check after it, gives the complete default layout instead of an error.
    const Json as_text = Json{{"custom_export", R"({"ext": "txt"})"}};
    EXPECT_EQ(custom_export_from_config(as_text)["ext"], "txt");
    EXPECT_EQ(custom_export_from_config(Json{{"custom_export", "{broken"}}), custom_default());

    // Saving is stricter about shape than loading: unknown keys are dropped and each kept column
    // is filled out to the same four text fields. The number 7 becomes "7", while a null map and a
    // missing heading become empty strings. The column without a source is discarded.
    const Json saved = custom_layout_from_payload(
        Json{{"delim", "|"},
             {"bom", 1},
             {"extra", 5},
             {"cols", Json::array({Json{{"src", "const"}, {"value", 7}, {"map", nullptr}},
                                   Json{{"head", "no source"}}})}});
    EXPECT_EQ(saved["delim"], "|");
    EXPECT_EQ(saved["bom"], 1);
    EXPECT_FALSE(saved.contains("extra"));
    EXPECT_EQ(saved["cols"],
              Json::array({Json{{"src", "const"}, {"head", ""}, {"value", "7"}, {"map", ""}}}));
}

TEST(ExportNames, StampAndFreePath) {
    // The stamp uses local time, so the zone is fixed here to make the expected text independent
    // of the machine. tzset must follow for the C library to pick up the change, and both must
    // come before the first stamp.
    ASSERT_EQ(setenv("TZ", "Europe/Sofia", 1), 0);
    tzset();
    // 2026-07-22 06:30:15 UTC is 09:30:15 in Sofia (summer time).
    const auto now = Clock::from_time_t(1784701815);
    EXPECT_EQ(_export_stamp(now), "2026-07-22_0930-15");

    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path folder =
        fs::temp_directory_path() / ("tavrix_names_" + std::to_string(getpid()));
    // Files left under the same name by an earlier run would push the first path to a "_2" suffix,
    // so the folder is removed before any path is asked for.
    fs::remove_all(folder);
    const fs::path first = _export_path(folder, "algos", "xml", now);
    EXPECT_EQ(first, folder / "_sorted" / "algos_2026-07-22_0930-15.xml");
    // Writing the file occupies the name. The next call passes the same time, so it must move on
    // to "_2", and after the second write to "_3".
    write_export_bytes(first, "x");
    const fs::path second = _export_path(folder, "algos", "xml", now);
    EXPECT_EQ(second.filename(), "algos_2026-07-22_0930-15_2.xml");
    write_export_bytes(second, "y");
    EXPECT_EQ(_export_path(folder, "algos", "xml", now).filename(),
              "algos_2026-07-22_0930-15_3.xml");
    fs::remove_all(folder);
}

TEST(ExportNames, Notes) {
    // The arguments are the number skipped, the reason and the number of proformas. When both
    // counts are zero there is no note, even though a reason is given.
    EXPECT_EQ(_beleg_za_propusnati(0, "x", 0), "");
    EXPECT_EQ(_beleg_za_propusnati(3, REASON_MICROINVEST, 1),
              "3 документа са пропуснати — без дата, без сума или с неясна посока (провери полето "
              "ЕИК на клиента). 1 проформа(и) не влизат в експорта — проформата не е данъчен "
              "документ.");
    // An empty reason also drops the dash, so the sentence ends right after the count.
    EXPECT_EQ(_beleg_za_propusnati(2, "", 0), "2 документа са пропуснати.");
    // With nothing skipped the note starts directly with the proforma sentence, with no leading
    // space.
    EXPECT_EQ(_beleg_za_propusnati(0, "", 2),
              "2 проформа(и) не влизат в експорта — проформата не е данъчен документ.");
    EXPECT_EQ(_beleg_za_dublikati({}), "");
    EXPECT_EQ(_beleg_za_dublikati({"a.pdf"}), "1 дубликат(а) не влизат в експорта: a.pdf.");
    // At most five names are listed and the rest are counted: seven files show five names and "още
    // 2".
    EXPECT_EQ(_beleg_za_dublikati({"1", "2", "3", "4", "5", "6", "7"}),
              "7 дубликат(а) не влизат в експорта: 1, 2, 3, 4, 5 и още 2.");
}

TEST(ExportNames, FormatKeys) {
    EXPECT_EQ(export_format("excel_xls").ext, "xls");
    EXPECT_EQ(export_format("custom").base_chosen, "po_myarka_izbrani");
    // An unknown or empty key falls back to CSV, so the caller still receives a usable format.
    EXPECT_EQ(export_format("nonsense").key, "csv");
    EXPECT_EQ(export_format("").key, "csv");
}

}  // namespace
}  // namespace tavrix::exports
