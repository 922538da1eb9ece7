/*
 * Pins down how an invoice record is filled, labelled, signed and cached. A service reply goes
 * through _fields_from_dict, which converts loosely typed values and cleans them; fields_to_json
 * and fields_from_json then carry the finished record to and from the read cache under stricter
 * typing. Credit note amounts are held without their minus and get it back from signed_amount. The
 * VAT helpers derive a rate from total and VAT and combine it with the issuer's country. The tests
 * share no mutable state, and the table tests print the failing input.
 */
#include "invoice/invoice.h"
#include "common/amount.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

namespace tavrix::invoice {
namespace {

// Rounding looks at the double, not at the decimal as written. 2.675 is stored slightly below the
// tie, so it gives 2.67, while 0.125 and 0.375 are exact ties and go to the even digit: 0.12 and
// 0.38.
TEST(Rounding, TiesToEvenOnTheBinaryValue) {
    const std::pair<double, double> cases[] = {
        {2.675, 2.67},           {0.125, 0.12}, {0.375, 0.38},    {1.005, 1.0},
        {-2.675, -2.67},         {1.115, 1.11}, {10.0 / 3, 3.33}, {0.285, 0.28},
        {123456.785, 123456.79}, {0.0, 0.0},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(common::round2(in), out) << in;
    EXPECT_EQ(common::fixed(2.675, 2), "2.67");
    // A negative value that rounds to zero must lose its minus, or an amount would print as
    // "-0.00".
    EXPECT_EQ(common::fixed(-0.001, 2), "0.00");
}

// Matching ignores case in Cyrillic and Latin. A text that names two ways of paying gives the
// mixed value, and blank or unrecognised text gives an empty string, not an error.
TEST(NormPay, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"Платено: в брой и с карта", "смесено"},
        {"по банков път", "по банка"},
        {"POS терминал", "с карта"},
        {"наличност", "в брой"},
        {"ваучер", ""},
        {"", ""},
        {"   ", ""},
        {"Комбинирано плащане", "смесено"},
        {"Cash", "в брой"},
        {"БАНКОВ ПРЕВОД", "по банка"},
        {"IBAN BG80BNBG96611020345678", "по банка"},
        {"Дебитна карта", "с карта"},
        {"посочено", "с карта"},  // "пос" as a plain substring counts for card
        {"cash and bank transfer", "смесено"},
        {"в брой / пос", "смесено"},     // \b after "пос" holds at the end
        {"в брой, посочен", "с карта"},  // "пос" inside a word is no card match for the mix
        {"по сметка", "по банка"},
        {"wire", "по банка"},
        {"КЕШ", "в брой"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(_norm_pay(in), out) << in;
}

// Codes without a label give an empty string, so a caller can test for empty instead of handling
// an error. "protocol" is among them.
TEST(Labels, TypesPaymentsDirections) {
    EXPECT_EQ(_doc_label("credit"), "Кредитно известие");
    EXPECT_EQ(_doc_label("protocol"), "");
    EXPECT_EQ(_doc_label("whatever"), "");
    EXPECT_EQ(_pay_label("смесено"), "Смесено");
    EXPECT_EQ(_pay_label("x"), "");
    EXPECT_EQ(_deal_type("приходна"), "Продажба");
    EXPECT_EQ(_deal_type("разходна"), "Покупка");
    EXPECT_EQ(_deal_type(""), "");
    EXPECT_EQ(_sign("credit"), -1);
    EXPECT_EQ(_sign("debit"), 1);
}

// A stored credit amount of 48 leaves as -48, while a debit note keeps the sign it has, so -48
// stays -48.
TEST(SignedAmount, CreditNotesAreSignedOnOutputOnly) {
    InvoiceFields credit;
    credit.doc_type = "credit";
    credit.amount_total = 48.0;
    EXPECT_EQ(signed_amount(credit, credit.amount_total), -48.0);
    InvoiceFields debit;
    debit.doc_type = "debit";
    debit.amount_total = -48.0;
    EXPECT_EQ(signed_amount(debit, debit.amount_total), -48.0);
    // A missing amount stays missing; it must not turn into 0 or -0 on output.
    EXPECT_FALSE(signed_amount(credit, std::nullopt).has_value());
    // The reading side of the same rule: for a credit note -120.5 is reduced to 120.5, and signing
    // it on output restores -120.5. Other types keep the minus.
    EXPECT_EQ(_velichina(-120.5, "credit"), 120.5);
    EXPECT_EQ(_velichina(-120.5, "invoice"), -120.5);
}

// Builds a record with just the two amounts set. The remaining members keep their defaults, so the
// issuer is unknown until a test fills it in.
InvoiceFields amounts(std::optional<double> total, std::optional<double> vat) {
    InvoiceFields f;
    f.amount_total = total;
    f.vat = vat;
    return f;
}

// The rate is VAT over the net base: 120 with VAT 20 gives 20 / (120 - 20) = 0.2. A quotient that
// is no accepted rate falls back to 0.2, as with 111 and 11 (0.11) or 104.7 and 4.7 (0.047).
TEST(StavkaNaDokumenta, Table) {
    const struct {
        std::optional<double> total, vat;
        double rate;
    } cases[] = {
        {120, 20, 0.2},    {109, 9, 0.09}, {113.5, 13.5, 0.135},   {118, 18, 0.18},
        {107, 7, 0.07},    {111, 11, 0.2}, {104.7, 4.7, 0.2},      {100, 0, 0.0},
        {100, 0.004, 0.0}, {20, 20, 0.2},  {std::nullopt, 5, 0.2}, {112, 12, 0.12},
        {-120, -20, 0.2},  {104, 4, 0.04},
    };
    // The edge rows: VAT of 0.004 counts as no VAT and gives 0. A total equal to its VAT leaves a
    // base of 0, and a missing total leaves none; both give 0.2. A negative pair divides to the
    // same positive rate, -20 / -100 = 0.2.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(stavka_na_dokumenta(amounts(c.total, c.vat)), c.rate)
            << c.total.value_or(-1) << "/" << c.vat.value_or(-1);
    }
}

TEST(BulgarianIssuerAndMixedRate, Table) {
    InvoiceFields f = amounts(113.5, 13.5);
    f.eik = "123456789";
    EXPECT_TRUE(bulgarski_dostavchik(f));
    // 13.5 on a base of 100 is 0.135, which counts as a mixed rate here because the issuer is
    // Bulgarian. With the German number below, the same amounts do not.
    EXPECT_TRUE(smesena_stavka(f));
    f.vat_number = "DE123456789";
    EXPECT_FALSE(bulgarski_dostavchik(f));
    EXPECT_FALSE(smesena_stavka(f));
    f.vat_number = "ATU12345678";
    EXPECT_FALSE(bulgarski_dostavchik(f));  // letters decide even with a 9-digit EIK
    f.vat_number = "123456789";
    EXPECT_TRUE(bulgarski_dostavchik(f));  // no letters: the EIK decides
    // The country prefix is compared without regard to case or leading blanks.
    f.vat_number = " bg123456789";
    EXPECT_TRUE(bulgarski_dostavchik(f));
    f.vat_number = "";
    f.eik = "12-345";
    EXPECT_FALSE(bulgarski_dostavchik(f));
    f.eik = "";
    EXPECT_FALSE(bulgarski_dostavchik(f));
    // 20 on a base of 100 is one regular rate, so there is no mix to report.
    InvoiceFields plain = amounts(120, 20);
    plain.eik = "1234567890123";
    EXPECT_FALSE(smesena_stavka(plain));
}

// One reply covers the conversions together: null becomes empty text, a numeric EIK becomes
// digits, a numeric string becomes an amount, an empty currency becomes EUR, and the credit note's
// -120.5 is stored as 120.5.
TEST(FieldsFromDict, ConvertsTheServiceObject) {
    auto f = _fields_from_dict(Json::parse(R"({
        "supplier": null, "eik": 123456789, "recipient": "Клиент ООД", "vat_full": "BG123456789",
        "date": "2026-03-12", "amount_total": -120.5, "vat": "20.08", "invoice_number": "0000123",
        "doc_type": "credit", "currency": "", "payment_method": "по банков път", "confidence": "0.93"})"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->supplier, "");
    EXPECT_EQ(f->eik, "123456789");
    EXPECT_EQ(f->vat_number, "BG123456789");
    EXPECT_EQ(f->amount_total, 120.5);
    EXPECT_EQ(f->vat, 20.08);
    EXPECT_EQ(f->currency, "EUR");
    EXPECT_EQ(f->payment, "по банка");
    EXPECT_DOUBLE_EQ(f->confidence, 0.93);
    EXPECT_EQ(f->doc_type, "credit");

    // Amount text with a decimal comma or a grouping space is not guessed at. That one field stays
    // empty and the rest of the record still loads.
    auto g = _fields_from_dict(Json::parse(R"({"amount_total": "120,50", "vat": "1 000.00",
                                               "doc_type": "", "confidence": null})"));
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->amount_total);
    EXPECT_FALSE(g->vat);
    EXPECT_EQ(g->doc_type, "unknown");
    EXPECT_EQ(g->confidence, 0.0);
    // Amounts are rounded to cents on reading. The double nearest 10.005 lies just above the tie,
    // hence 10.01.
    EXPECT_EQ(_fields_from_dict(Json::parse(R"({"amount_total": 10.005})"))->amount_total, 10.01);
}

// A confidence that is not a finite number from 0 to 1 says nothing and counts as 0.
TEST(FieldsFromDict, UnusableConfidenceCountsAsZero) {
    // The first member is raw JSON, so the inner quotes decide whether the service sent text or a
    // number. Hex forms and "nan" are listed because the C library's parser would accept them.
    const std::pair<const char*, double> cases[] = {
        {R"("0.75")", 0.75},  {"0.75", 0.75},      {R"(" 1 ")", 1.0},  {"1", 1.0},
        {R"("nan")", 0.0},    {R"("NaN")", 0.0},   {R"("-nan")", 0.0}, {R"("inf")", 0.0},
        {R"("0x1p-1")", 0.0}, {R"("0x1")", 0.0},   {"1.5", 0.0},       {R"("1.5")", 0.0},
        {"-0.2", 0.0},        {R"("1e400")", 0.0}, {R"("0,9")", 0.0},
    };
    for (const auto& [json, want] : cases) {
        const auto f =
            _fields_from_dict(Json::parse(std::string(R"({"confidence": )") + json + "}"));
        // This row is tested for refusal of the whole record, so its 0.0 in the table is not
        // compared.
        if (std::string(json) == R"("0,9")") {
            EXPECT_FALSE(f) << json;  // text that is no number at all stays a reading error
            continue;
        }
        ASSERT_TRUE(f) << json;
        EXPECT_EQ(f->confidence, want) << json;
    }
}

// Under the users' locale the C library reads "20.08" as 20; the record reads it whole.
TEST(FieldsFromDict, AmountsAndConfidenceUnderTheUsersLocale) {
    // Has to exist before the parse, so that the conversion runs with that locale in force.
    testing::UserLocale bg;
    const auto f = _fields_from_dict(
        Json::parse(R"({"amount_total": "1234.56", "vat": "205.76", "confidence": "0.93"})"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->amount_total, 1234.56);
    EXPECT_EQ(f->vat, 205.76);
    EXPECT_DOUBLE_EQ(f->confidence, 0.93);
}

// Unlike a bad amount, a confidence or payment method of the wrong kind refuses the whole record.
// The reason is written through the optional second argument; null for the payment method is
// accepted.
TEST(FieldsFromDict, FailsOnBadConfidenceOrPayment) {
    std::string why;
    EXPECT_FALSE(_fields_from_dict(Json::parse(R"({"confidence": "high"})"), &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(_fields_from_dict(Json::parse(R"({"confidence": [1]})")));
    EXPECT_FALSE(_fields_from_dict(Json::parse(R"({"payment_method": 3})")));
    EXPECT_TRUE(_fields_from_dict(Json::parse(R"({"payment_method": null})")));
}

TEST(CacheObject, RoundTripAndUnknownKeys) {
    InvoiceFields f;
    f.supplier = "Фирма";
    f.amount_total = 48.0;
    f.confidence = 0.9;
    const Json j = fields_to_json(f);
    // Compares the exact text, which fixes key names, their order, and null for an amount that is
    // missing.
    EXPECT_EQ(common::dump_json(j),
              R"({"supplier": "\u0424\u0438\u0440\u043c\u0430", "eik": "", "recipient": "", )"
              R"("recipient_eik": "", "date": "", "amount_total": 48.0, "vat": null, )"
              R"("invoice_number": "", "doc_type": "", "currency": "EUR", "official_name": "", )"
              R"("vat_number": "", "vies_note": "", "payment": "", "confidence": 0.9, )"
              R"("dir_override": "", "account": "", "counter_account": ""})");
    EXPECT_EQ(fields_from_json(j), f);
    // An older entry lacking keys loads with defaults; a key the record lacks makes it unusable.
    auto older = fields_from_json(Json::parse(R"({"supplier": "A", "amount_total": 5})"));
    ASSERT_TRUE(older);
    EXPECT_EQ(older->currency, "EUR");
    EXPECT_EQ(older->amount_total, 5.0);
    EXPECT_FALSE(fields_from_json(Json::parse(R"({"supplier": "A", "iban": "X"})")));
    // The cache is stricter than the service reading: an amount given as text makes the entry
    // unusable, where a reply's "20.08" is converted.
    EXPECT_FALSE(fields_from_json(Json::parse(R"({"amount_total": "5"})")));
}

// Every field goes into the read cache under its own name and back into its own member, and the
// service's key of a field fills that member. The text is one that payment normalisation keeps.
TEST(FieldTable, EachFieldRoundTripsThroughItsOwnKeys) {
    // Runs over the FIELDS table itself, so a field added there is covered without a change here.
    // The kind tells which member pointer of the entry is set, and rec.*field.text reads as
    // rec.*(field.text).
    for (const FieldSpec& field : FIELDS) {
        const std::string name(field.name);
        InvoiceFields rec;
        Json value;
        switch (field.kind) {
            case FieldKind::text:
                rec.*field.text = "в брой";
                value = "в брой";
                break;
            case FieldKind::amount:
                rec.*field.amount = 12.5;
                value = 12.5;
                break;
            // 0.5 is exact in binary and lies within the 0 to 1 that a confidence must keep to.
            case FieldKind::number:
                rec.*field.number = 0.5;
                value = 0.5;
                break;
        }
        const Json cached = fields_to_json(rec);
        EXPECT_EQ(cached.at(name), value) << name;
        EXPECT_EQ(fields_from_json(cached), rec) << name;
        // A field with no service key is not filled from a reply, so just the cache half of the
        // check applies to it.
        if (field.service_key.empty()) continue;
        const auto read = _fields_from_dict(Json{{std::string(field.service_key), value}});
        ASSERT_TRUE(read) << name;
        InvoiceFields expected;
        if (field.text) expected.*field.text = "в брой";
        if (field.amount) expected.*field.amount = 12.5;
        if (field.number) expected.*field.number = 0.5;
        // Compares this one field and not whole records, because the reading fills others with
        // defaults of its own: a missing doc_type becomes "unknown", while a fresh record has it
        // empty.
        EXPECT_EQ(fields_to_json(*read).at(name), fields_to_json(expected).at(name)) << name;
    }
}

// The page names fields by their row keys, which differ from the record's names for some.
TEST(FieldTable, RowKeysNameTheFieldsThePageCorrects) {
    const std::pair<std::string_view, std::string InvoiceFields::*> cases[] = {
        {"number", &InvoiceFields::invoice_number}, {"counter", &InvoiceFields::counter_account},
        {"dir", &InvoiceFields::dir_override},      {"supplier", &InvoiceFields::supplier},
        {"doc_type", &InvoiceFields::doc_type},
    };
    for (const auto& [key, member] : cases) {
        const FieldSpec* field = field_by_row_key(key);
        ASSERT_NE(field, nullptr) << key;
        EXPECT_EQ(field->text, member) << key;
    }
    EXPECT_EQ(field_by_row_key("amount")->amount, &InvoiceFields::amount_total);
    // The record's own name is not accepted where the row key differs; "number" is the key for
    // this field.
    EXPECT_EQ(field_by_row_key("invoice_number"), nullptr);
    EXPECT_EQ(field_by_row_key("recipient"), nullptr);  // the payload does not show it
    EXPECT_EQ(field_by_row_key(""), nullptr);
}

}  // namespace
}  // namespace tavrix::invoice
