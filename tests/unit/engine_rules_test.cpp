// Rule tables of the local extraction engine: amounts, dates, document types, payment wording,
// EIK check digits, VAT numbers, party blocks in every text arrangement, and the confidence.

#include "engine/engine.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

namespace tavrix::engine {
namespace {

// Runs both stages, layout then field extraction, so a text case below can fail in either one.
// Only the layout test at the end of this namespace block starts from positioned OCR words
// instead.
DocFields read_text(const std::string& text) {
    return extract_fields(layout_from_text(text));
}

// Shared by the two tests below, so the same table holds with and without the users' locale set. A
// form added here is checked under both.
void expect_printed_forms() {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"1 234,56", 1234.56},     {"1234.56", 1234.56},      {"1.234,56", 1234.56},
        {"1,234.56", 1234.56},     {"1234,5", 1234.5},        {"12 345 678,90", 12345678.90},
        {"-66,26", -66.26},        {"1\u00a0250,00", 1250.0}, {"0,80", 0.8},
        {"1 234", 1234.0},         {"1.234.567", 1234567.0},  {"12,34,56", std::nullopt},
        {"1 23,45", std::nullopt}, {"12a", std::nullopt},     {"", std::nullopt},
        {"5-3", std::nullopt},     {"1234,567", std::nullopt}};
    // The comparison is exact, with no tolerance: the parser must produce the very double that the
    // literal gives.
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_amount(text), want) << text;
}

TEST(EngineAmount, PrintedForms) {
    expect_printed_forms();
}

// Under the users' locale the C library's decimal mark is a comma; the engine reads the same.
TEST(EngineAmount, SameUnderTheUsersLocale) {
    // Declared before any parsing and alive to the end of the test, so both the table and the
    // whole document below are read under this locale.
    testing::UserLocale bg;
    expect_printed_forms();
    // The amounts use a dot on purpose. A C library conversion such as strtod stops at the dot
    // when the locale's mark is a comma, and would turn 1234.56 into 1234.
    const DocFields f = read_text(
        "ФАКТУРА\n"
        "Доставчик: Аквилон Сервиз ЕООД   ЕИК: 900000150\n"
        "Дата: 2026-03-09\n"
        "Фактура № 0000000902\n"
        "Обща сума: 1234.56\n"
        "ДДС 20%: 205.76\n");
    EXPECT_EQ(f.amount_total, 1234.56);
    // The 20 of "ДДС 20%" is the rate and must be passed over in favour of the amount after the
    // colon.
    EXPECT_EQ(f.vat, 205.76);
}

TEST(EngineDate, UsualFormsBecomeIso) {
    // An empty result means no date was found. Numeric forms are read day first, so "12/03/2026"
    // is 12 March, and "12.13.2026" is refused rather than swapped to 13 December. A two-digit
    // year 26 becomes 2026, and 29 February passes for 2028 because that is a leap year. The phone
    // number shows that groups of digits alone do not make a date.
    const std::pair<const char*, const char*> cases[] = {
        {"Дата: 12.03.2026", "2026-03-12"}, {"от 12.03.2026 г.", "2026-03-12"},
        {"2026-03-12", "2026-03-12"},       {"12 март 2026 г.", "2026-03-12"},
        {"1 Декември 2025", "2025-12-01"},  {"12/03/2026", "2026-03-12"},
        {"12.03.26", "2026-03-12"},         {"March 12, 2026", "2026-03-12"},
        {"12 March 2026", "2026-03-12"},    {"31.02.2026", ""},  // no such day
        {"29.02.2028", "2028-02-29"},       {"12.13.2026", ""},
        {"Тел. 0888 123 456", ""}};
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_date(text), want) << text;
}

TEST(EngineDocType, FromTitles) {
    // Several titles contain the word for a plain invoice, so the narrower type has to win:
    // "Проформа фактура" and "PRO FORMA INVOICE" must not stop at "invoice". A title of no known
    // type gives an empty string, not a default.
    const std::pair<const char*, const char*> cases[] = {{"ФАКТУРА", "invoice"},
                                                         {"Фактура № 12", "invoice"},
                                                         {"INVOICE", "invoice"},
                                                         {"КРЕДИТНО ИЗВЕСТИЕ", "credit"},
                                                         {"Credit note", "credit"},
                                                         {"ДЕБИТНО ИЗВЕСТИЕ", "debit"},
                                                         {"Проформа фактура", "proforma"},
                                                         {"PRO FORMA INVOICE", "proforma"},
                                                         {"КАСОВА БЕЛЕЖКА", "receipt"},
                                                         {"ФИСКАЛЕН БОН", "receipt"},
                                                         {"Протокол", ""}};
    for (const auto& [text, want] : cases)
        EXPECT_EQ(doc_type_from_title(text), want) << text;
    // A note printed on an invoice form is a note.
    EXPECT_EQ(read_text("ФАКТУРА / INVOICE\nКРЕДИТНО ИЗВЕСТИЕ № 55 към фактура 98765\n").doc_type,
              "credit");
}

TEST(EnginePayment, WordingIsNormalised) {
    // Whatever the language or wording, the result is one of three Bulgarian values, or empty.
    // Naming both cash and card gives "смесено". The last case has a bank name and an IBAN but no
    // payment wording: bank details alone do not say how the document was paid.
    const std::pair<const char*, const char*> cases[] = {
        {"Начин на плащане: по банков път", "по банка"},
        {"Начин на плащане: Банков превод", "по банка"},
        {"Плащане: в брой", "в брой"},
        {"Начин на плащане: в брой и с карта", "смесено"},
        {"Payment: bank transfer", "по банка"},
        {"Zahlungsart: Überweisung", "по банка"},
        {"Zahlbar per Uberweisung", "по банка"},  // OCR drops the umlaut
        {"Mode de paiement : virement", "по банка"},
        {"Платено с карта", "с карта"},
        {"В БРОЙ   12.50", "в брой"},
        {"КАРТА   12.50", "с карта"},
        {"KAPTA   12.50", "с карта"},  // OCR's Latin twins of the capitals
        {"Банка: Уникредит\nIBAN: BG80BNBG96611020345678", ""}};
    // Each text is a fragment without title or parties, so the payment wording has to be
    // recognised without help from other fields.
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(read_text(text).payment_method, want) << text;
    }
}

TEST(EngineFields, EikLabelAsOcrMisreadsIt) {
    for (const char* label : {"ЕИК", "EIK", "EWK", "ЕЙК", "ЕИйК", "Булстат"}) {
        // The label follows the name after a single space, so there is no wide gap to split on. If
        // a misread label were not recognised, the number would be lost and the label would stay
        // in the supplier's name; the two checks below cover both effects.
        const DocFields f =
            read_text(std::string("Доставчик: Бор Строй АД ") + label + ": 131071587\n");
        EXPECT_EQ(f.eik, "131071587") << label;
        EXPECT_EQ(f.supplier, "Бор Строй АД") << label;
    }
}

TEST(EngineVatNumber, TwentyEightPrefixes) {
    // A label is not required, as the bare XI and NL numbers show, and a space after the prefix is
    // dropped from the result. The prefix alone is not enough: the IBAN also starts with BG and
    // two digits, but letters follow, so it must not be taken for a Bulgarian VAT number.
    const std::pair<const char*, const char*> cases[] = {{"ИН по ДДС: BG131071587", "BG131071587"},
                                                         {"VAT No: DE 287654321", "DE287654321"},
                                                         {"UID ATU63875847", "ATU63875847"},
                                                         {"VAT: EL094014201", "EL094014201"},
                                                         {"XI123456789", "XI123456789"},
                                                         {"NL123456789B01", "NL123456789B01"},
                                                         {"GR094014201", ""},  // Greece uses EL
                                                         {"US123456789", ""},
                                                         {"IBAN: BG80BNBG96611020345678", ""}};
    for (const auto& [text, want] : cases)
        EXPECT_EQ(find_vat_number(text), want) << text;
}

// Names as OCR reads them: the legal form's usual misreadings are restored, a speck after a
// wide gap and a stray quote mark are dropped.
TEST(EngineFields, NamesAsOcrMisreadsThem) {
    // A leading "к" stands for a misread "Е", so "коод" and "кОоОД" both become "ЕООД", while
    // "00Д", written with two zeros, has no such letter and becomes "ООД". Mixing these up would
    // name a different legal form. The speck "5" is separated by two spaces, and "GmbH" has to
    // come through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Витоша Софт коод", "Витоша Софт ЕООД"},
        {"Арда Инженеринг кОоОД", "Арда Инженеринг ЕООД"},
        {"Бор Строй 00Д", "Бор Строй ООД"},
        {"Огоста Енерджи АД  5", "Огоста Енерджи АД"},
        {"‘Tannenhof Elektrotechnik GmbH", "Tannenhof Elektrotechnik GmbH"},
    };
    for (const auto& [printed, want] : cases) {
        const DocFields f = read_text(std::string("Доставчик: ") + printed + "\nЕИК: 131071587\n");
        EXPECT_EQ(f.supplier, want) << printed;
    }
}

// The sample documents the application writes itself, one line per field.
TEST(EngineFields, SampleDocumentReadsEveryField) {
    // Supplier and recipient each share a line with their own EIK, so a number must go to the
    // party on its line. The total includes the VAT: 240.00 less 40.00 leaves a base of 200.00,
    // and 20% of that is 40.00.
    const DocFields f = read_text(
        "ФАКТУРА / INVOICE\n"
        "Доставчик: Аквилон Сервиз ЕООД   ЕИК: 900000150\n"
        "Получател: Демо Дизайн ЕООД   ЕИК: 900000001\n"
        "Дата: 2026-03-09\n"
        "Фактура № 0000000902\n"
        "Обща сума: 240.00\n"
        "ДДС 20%: 40.00\n"
        "Начин на плащане: в брой и с карта\n");
    EXPECT_EQ(f.supplier, "Аквилон Сервиз ЕООД");
    EXPECT_EQ(f.eik, "900000150");
    EXPECT_EQ(f.recipient, "Демо Дизайн ЕООД");
    EXPECT_EQ(f.recipient_eik, "900000001");
    EXPECT_EQ(f.date, "2026-03-09");
    EXPECT_EQ(f.invoice_number, "0000000902");
    EXPECT_EQ(f.doc_type, "invoice");
    EXPECT_EQ(f.amount_total, 240.0);
    EXPECT_EQ(f.vat, 40.0);
    // The document prints no currency at all, so this is the default.
    EXPECT_EQ(f.currency, "EUR");
    EXPECT_EQ(f.payment_method, "смесено");
    // The made-up company numbers fail the check digit, so the row goes to review.
    EXPECT_LT(f.confidence, 0.6);

    // The title line still says invoice, and the note's line carries two numbers. The type must
    // come from "КРЕДИТНО ИЗВЕСТИЕ", and the number must be the one right after it, not that of
    // the invoice it refers to.
    const DocFields note = read_text(
        "ФАКТУРА / INVOICE\n"
        "Доставчик: Каскада Офис ООД   ЕИК: 900000120\n"
        "Получател: Демо Дизайн ЕООД   ЕИК: 900000001\n"
        "Дата: 2026-03-20\n"
        "КРЕДИТНО ИЗВЕСТИЕ № 0000000055 към фактура 0000098765\n"
        "Обща сума: 66.26\n"
        "ДДС 20%: 11.04\n");
    EXPECT_EQ(note.doc_type, "credit");
    EXPECT_EQ(note.invoice_number, "0000000055");
    EXPECT_EQ(note.amount_total, 66.26);
    EXPECT_EQ(note.vat, 11.04);
}

// The same two-column header as three text extractors write it.
TEST(EngineFields, TwoColumnHeaderInEveryArrangement) {
    // Here the wide gap separates the parties: each value belongs to the heading above it, so
    // reading straight across a row would mix supplier and recipient.
    const std::string side_by_side =
        "ДОСТАВЧИК                         ПОЛУЧАТЕЛ\n"
        "Бор Строй АД                      Демо Дизайн ЕООД\n"
        "ЕИК: 131071587                    ЕИК: 131129282\n"
        "ИН по ДДС: BG131071587            ИН по ДДС: BG131129282\n"
        "Адрес: гр. София                  Адрес: гр. Варна\n";
    // Each party is one complete block, so an unlabelled name or a number belongs to the last
    // heading seen.
    const std::string columns_in_turn =
        "ДОСТАВЧИК\nБор Строй АД\nЕИК: 131071587\nИН по ДДС: BG131071587\nАдрес: гр. София\n"
        "ПОЛУЧАТЕЛ\nДемо Дизайн ЕООД\nЕИК: 131129282\nИН по ДДС: BG131129282\n"
        "Адрес: гр. Варна\n";
    // Both names come first and the numbers follow in pairs, so only their order tells them apart:
    // the first EIK and the first VAT number are the supplier's, the second ones the recipient's.
    const std::string interleaved =
        "Доставчик: Бор Строй АД\nПолучател: Демо Дизайн ЕООД\nЕИК: 131071587\nЕИК: 131129282\n"
        "ИН по ДДС: BG131071587\nИН по ДДС: BG131129282\n";
    // Amounts stand on the line below their label, so a label with nothing after it must take its
    // value from the next line. The figures agree, 1 000,00 + 200,00 = 1 200,00, which the
    // confidence check needs.
    const std::string tail =
        "Фактура № 0000000017\nДата на издаване: 05.03.2026 г.\n"
        "Данъчна основа:\n1 000,00 лв.\nДДС 20%:\n200,00 лв.\nСума за плащане:\n1 200,00 лв.\n";
    // Labels and names share one row, and the gap inside a column, between label and name, is
    // itself several spaces wide. The second column also starts at slightly different positions
    // from row to row, so exact alignment cannot be relied on.
    const std::string names_after_labels =
        "Доставчик:    Бор Строй АД            Получател:    Демо Дизайн ЕООД\n"
        "ЕИК: 131071587                         ЕИК: 131129282\n"
        "ИН по ДДС: BG131071587                 ИН по ДДС: BG131129282\n";
    for (const auto& head : {side_by_side, columns_in_turn, interleaved, names_after_labels}) {
        const DocFields f = read_text(head + tail);
        EXPECT_EQ(f.supplier, "Бор Строй АД") << head;
        EXPECT_EQ(f.eik, "131071587") << head;
        EXPECT_EQ(f.vat_full, "BG131071587") << head;
        EXPECT_EQ(f.recipient, "Демо Дизайн ЕООД") << head;
        EXPECT_EQ(f.recipient_eik, "131129282") << head;
        EXPECT_EQ(f.date, "2026-03-05");
        EXPECT_EQ(f.amount_total, 1200.0);
        EXPECT_EQ(f.vat, 200.0);
        EXPECT_EQ(f.currency, "BGN");
        // Both EIKs have a valid check digit, the VAT is 20% of the base and the sum agrees, so a
        // low value here means that an arrangement was misread.
        EXPECT_GE(f.confidence, 0.9) << head;
    }
}

TEST(EngineFields, NoteNumberAndDateAreTheNotesOwn) {
    // Two number and date pairs compete. The one on the title line is the note's own; the one
    // after "към фактура" belongs to the invoice being corrected and must not replace it, even
    // though its label is the usual one for an invoice number.
    const DocFields f = read_text(
        "КРЕДИТНО ИЗВЕСТИЕ № 0000000201 от 20.03.2026\n"
        "към фактура № 0000000150 от 02.03.2026\n"
        "Доставчик: Бор Строй АД\nЕИК: 131071587\n"
        "Данъчна основа: -50,00\nДДС 20%: -10,00\nСума за плащане: -60,00\n");
    EXPECT_EQ(f.invoice_number, "0000000201");
    EXPECT_EQ(f.date, "2026-03-20");
    EXPECT_EQ(f.amount_total, 60.0);  // a credit note's amounts are magnitudes
    EXPECT_EQ(f.vat, 10.0);
}

TEST(EngineFields, ReceiptWithoutLabels) {
    // No line names a supplier, so the company at the top has to be taken as the issuer, and the
    // type comes from a title near the bottom. In the VAT line the rate "20,00%" looks like an
    // amount, but the VAT is the 2.00 after it. The time after the date must not disturb the date.
    const DocFields f = read_text(
        "Арда Фарм ЕООД\nгр. Русе, ул. Шипка 7\nЕИК: 131071587\nЗДДС №: BG131071587\n"
        "Хляб                    1.20 Б\n"
        "ОБЩА СУМА           12.00 EUR\n"
        "ДДС Б = 20,00%       2.00\n"
        "КАРТА               12.00\n"
        "КАСОВА БЕЛЕЖКА № 0000418\n16.03.2026 14:22:05\n");
    EXPECT_EQ(f.doc_type, "receipt");
    EXPECT_EQ(f.supplier, "Арда Фарм ЕООД");
    EXPECT_EQ(f.eik, "131071587");
    EXPECT_EQ(f.vat_full, "BG131071587");
    // With only one company printed, the recipient stays empty rather than repeating the issuer.
    EXPECT_EQ(f.recipient, "");
    EXPECT_EQ(f.invoice_number, "0000418");
    EXPECT_EQ(f.date, "2026-03-16");
    EXPECT_EQ(f.amount_total, 12.0);
    EXPECT_EQ(f.vat, 2.0);
    EXPECT_EQ(f.payment_method, "с карта");
}

// Confidence is high only when every check agrees; each disagreement alone sends the row to
// review.
TEST(EngineConfidence, EveryDisagreementLowersItBelowReview) {
    // The recipient has no EIK here and the good document below must still score high, so a
    // missing recipient number does not count as a disagreement.
    const std::string head =
        "ФАКТУРА\nДоставчик: Бор Строй АД\nЕИК: 131071587\nПолучател: Демо Дизайн ЕООД\n";
    const std::string number = "Фактура № 0000000017\n";
    const std::string date = "Дата: 05.03.2026\n";
    // Takes the amounts as printed text, in the order base, VAT, total, so a case can break their
    // arithmetic without touching the wording.
    auto totals = [](const char* base, const char* vat, const char* total) {
        return std::string("Данъчна основа: ") + base + "\nДДС 20%: " + vat +
               "\nСума за плащане: " + total + "\n";
    };
    const std::string good = totals("100,00", "20,00", "120,00");
    // The baseline for the table below: if this complete document did not score high, low scores
    // there would prove nothing.
    EXPECT_GE(read_text(head + number + date + good).confidence, 0.9);
    // The rate case adds up, 100,00 + 15,00 = 115,00, so only the rate can give it away. For the
    // EIK, the first eight digits 13107158 weighted 1 to 8 sum to 150, and 150 mod 11 is 7: a
    // number ending in 7 is valid and one ending in 8 is not.
    const std::pair<std::string, std::string> bad[] = {
        {"sum off by two cents", head + number + date + totals("100,00", "20,00", "120,02")},
        {"unknown rate", head + number + date + totals("100,00", "15,00", "115,00")},
        {"no date", head + number + good},
        {"no number", head + date + good},
        {"bad EIK", "Доставчик: Бор Строй АД\nЕИК: 131071588\n" + number + date + good},
        {"no total", head + number + date},
    };
    for (const auto& [why, text] : bad)
        EXPECT_LT(read_text(text).confidence, 0.6) << why;
    // Within a cent still agrees.
    EXPECT_GE(read_text(head + number + date + totals("100,00", "20,00", "120,01")).confidence,
              0.9);
    // A foreign issuer's own rate is a known rate.
    const std::string foreign =
        "INVOICE\nSeller: Carpathia Trade SRL\nVAT No: RO18547290\nBuyer: Demo Dizain EOOD\n"
        "Invoice No: 2026-77\n"
        "Invoice date: 2026-03-04\nSubtotal: 100.00\nVAT 19%: 19.00\nTotal due: 119.00\n";
    EXPECT_GE(read_text(foreign).confidence, 0.9);
}

// The numbers show what has to be told apart. The right column sits 4 units lower than the left,
// while rows are 40 apart, so vertical overlap joins a row. Words of one name are 6 units apart,
// but the columns are separated by hundreds, so "Бор Строй АД" becomes one segment and "Демо"
// another.
TEST(EngineLayout, WordsOfOneRowBecomeSegments) {
    // Two columns whose OCR lines are separate come back as one line with two segments; a
    // slightly lower right column (a tilted scan) still joins its row.
    std::vector<OcrWord> words = {
        {"ДОСТАВЧИК", 100, 100, 220, 120, 0}, {"ПОЛУЧАТЕЛ", 700, 104, 820, 124, 1},
        {"Бор", 100, 140, 140, 160, 2},       {"Строй", 146, 140, 210, 160, 2},
        {"АД", 216, 140, 240, 160, 2},        {"Демо", 700, 144, 760, 164, 3}};
    const Layout layout = layout_from_words(words);
    // ASSERT rather than EXPECT, because the checks below index into these vectors and would read
    // past the end if lines were missing.
    ASSERT_EQ(layout.lines.size(), 2u);
    ASSERT_EQ(layout.lines[0].segments.size(), 2u);
    EXPECT_EQ(layout.lines[0].segments[0].text, "ДОСТАВЧИК");
    EXPECT_EQ(layout.lines[1].segments[0].text, "Бор Строй АД");
    EXPECT_EQ(layout.lines[1].segments[1].text, "Демо");
    // Segments come left to right and do not overlap.
    EXPECT_GT(layout.lines[1].segments[1].x0, layout.lines[1].segments[0].x1);
}

}  // namespace
}  // namespace tavrix::engine

namespace tavrix::engine {
namespace {

// The application's twelve sample documents as a text extractor gives them back (the three
// spaces before "ЕИК" may shrink to one): every field reads right.
TEST(EngineFields, TwelveSampleDocuments) {
    // The rows below fill this by position, so the member order matters: swapping two strings
    // would still compile. Some members come in pairs, one printed and one expected: number_line
    // and payment go into the text, while number and pay_value are what must be read back.
    struct Sample {
        const char *issuer, *issuer_eik, *recipient, *recipient_eik, *date, *number_line,
            *total_line, *vat_line, *payment, *type, *number, *pay_value;
        double total, vat;
    };
    // In each row the VAT is one sixth of the total, rounded to cents, since the total is 120% of
    // the base: 133.01 / 6 gives 22.17. The last three rows have "Демо Дизайн ЕООД" as issuer
    // instead of recipient, so the role has to follow the label and not the name.
    const Sample samples[] = {
        {"Орбита Принт ЕООД", "900000110", "Демо Дизайн ЕООД", "900000001", "2026-03-02",
         "Фактура № 0000012345", "Сума за плащане: 1250.00", "ДДС 20%: 208.33", "по банка",
         "invoice", "0000012345", "по банка", 1250.00, 208.33},
        {"Каскада Офис ООД", "900000120", "Демо Дизайн ЕООД", "900000001", "2026-03-03",
         "Фактура № 0000098765", "Обща сума: 3499.90", "ДДС 20%: 583.32", "с карта", "invoice",
         "0000098765", "с карта", 3499.90, 583.32},
        {"Севтополис Трейд ЕООД", "900000130", "Демо Дизайн ЕООД", "900000001", "2026-03-05",
         "Касова бележка № 0000000418", "Обща сума: 84.50", "ДДС 20%: 14.08", "в брой", "receipt",
         "0000000418", "в брой", 84.50, 14.08},
        {"Мирта Логистик ЕООД", "900000140", "Демо Дизайн ЕООД", "900000001", "2026-03-06",
         "Фактура № 0000004417", "Сума за плащане: 396.00", "ДДС 20%: 66.00", "по банка", "invoice",
         "0000004417", "по банка", 396.00, 66.00},
        {"Аквилон Сервиз ЕООД", "900000150", "Демо Дизайн ЕООД", "900000001", "2026-03-09",
         "Фактура № 0000000902", "Обща сума: 240.00", "ДДС 20%: 40.00", "в брой и с карта",
         "invoice", "0000000902", "смесено", 240.00, 40.00},
        {"Тримонт Материали ООД", "900000160", "Демо Дизайн ЕООД", "900000001", "2026-03-12",
         "Фактура № 0000015580", "Сума за плащане: 1884.00", "ДДС 20%: 314.00", "по банка",
         "invoice", "0000015580", "по банка", 1884.00, 314.00},
        {"Веланд Ойл ЕООД", "900000170", "Демо Дизайн ЕООД", "900000001", "2026-03-16",
         "Фактура № 5100006088", "Обща сума: 133.01", "ДДС 20%: 22.17", "с карта", "invoice",
         "5100006088", "с карта", 133.01, 22.17},
        {"Лазурит Медия ЕООД", "900000180", "Демо Дизайн ЕООД", "900000001", "2026-03-18",
         "Фактура № 0000000733", "Сума за плащане: 720.00", "ДДС 20%: 120.00", "по банка",
         "invoice", "0000000733", "по банка", 720.00, 120.00},
        {"Каскада Офис ООД", "900000120", "Демо Дизайн ЕООД", "900000001", "2026-03-20",
         "КРЕДИТНО ИЗВЕСТИЕ № 0000000055 към фактура 0000098765", "Обща сума: 66.26",
         "ДДС 20%: 11.04", "по банка", "credit", "0000000055", "по банка", 66.26, 11.04},
        {"Демо Дизайн ЕООД", "900000001", "Астрея Дизайн ООД", "900000210", "2026-03-21",
         "Фактура № 0000000101", "Сума за плащане: 4800.00", "ДДС 20%: 800.00", "по банка",
         "invoice", "0000000101", "по банка", 4800.00, 800.00},
        {"Демо Дизайн ЕООД", "900000001", "Виа Нова Билд ЕООД", "900000220", "2026-03-24",
         "Фактура № 0000000102", "Сума за плащане: 1200.00", "ДДС 20%: 200.00", "в брой", "invoice",
         "0000000102", "в брой", 1200.00, 200.00},
        {"Демо Дизайн ЕООД", "900000001", "Пентаграм Софт ООД", "900000230", "2026-03-26",
         "ДЕБИТНО ИЗВЕСТИЕ № 0000000056 към фактура 0000000101", "Обща сума: 240.00",
         "ДДС 20%: 40.00", "по банка", "debit", "0000000056", "по банка", 240.00, 40.00}};
    // With a single space nothing but the "ЕИК" label marks where the name ends, so both widths
    // must give the same fields.
    for (const char* gap : {"   ", " "}) {
        for (const auto& s : samples) {
            // Each text opens with the same invoice title, also for the receipt and the two notes,
            // so the type must come from the number line. The leading std::string makes every +
            // that follows a string concatenation; adding two literals would not compile.
            const std::string text =
                std::string("ФАКТУРА / INVOICE\n") + "Доставчик: " + s.issuer + gap +
                "ЕИК: " + s.issuer_eik + "\n" + "Получател: " + s.recipient + gap +
                "ЕИК: " + s.recipient_eik + "\nДата: " + s.date + "\n" + s.number_line + "\n" +
                s.total_line + "\n" + s.vat_line + "\nНачин на плащане: " + s.payment + "\n";
            const DocFields f = read_text(text);
            EXPECT_EQ(f.supplier, s.issuer) << text;
            EXPECT_EQ(f.eik, s.issuer_eik) << text;
            EXPECT_EQ(f.recipient, s.recipient) << text;
            EXPECT_EQ(f.recipient_eik, s.recipient_eik) << text;
            EXPECT_EQ(f.date, s.date) << text;
            EXPECT_EQ(f.invoice_number, s.number) << text;
            EXPECT_EQ(f.doc_type, s.type) << text;
            EXPECT_EQ(f.amount_total, s.total) << text;
            EXPECT_EQ(f.vat, s.vat) << text;
            EXPECT_EQ(f.currency, "EUR") << text;
            EXPECT_EQ(f.payment_method, s.pay_value) << text;
        }
    }
}

}  // namespace
}  // namespace tavrix::engine

namespace tavrix::engine {
namespace {

TEST(EngineFields, CurrencyOfTheTotalNotOfItsConversion) {
    // An amount in brackets is a conversion: 1 250,00 euro at the fixed rate of 1.95583 is 2
    // 444,79 leva. Its "лв." must not decide the currency, even when the total itself prints none.
    // A "Валута" line counts when the total has no currency of its own, and EUR is used when
    // nothing is printed.
    const std::pair<const char*, const char*> cases[] = {
        {"Сума за плащане: 1 250,00 (2 444,79 лв.)", "EUR"},
        {"Сума за плащане: 1 250,00 EUR (2 444,79 лв.)", "EUR"},
        {"Сума за плащане: 2 444,79 лв.", "BGN"},
        {"Total due: 119.00 USD", "USD"},
        {"Обща сума: 12,00 €", "EUR"},
        {"Валута: BGN\nСума за плащане: 12,00", "BGN"},
        {"Сума за плащане: 12,00", "EUR"}};
    for (const auto& [text, want] : cases)
        EXPECT_EQ(read_text(text).currency, want) << text;
}

}  // namespace
}  // namespace tavrix::engine
