// Document kinds the field rules must read in general form: foreign invoices with German or
// English labels and zero-rated (reverse-charge) VAT, sales invoices whose parties stand in an
// unusual order, fiscal receipts whose number is printed without a label, invoices with two VAT
// rates, several amounts labelled as payable. Then the confidence: every check that fails keeps a
// reading under the review threshold, and a clean reading stays above it.

#include "engine/engine.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::engine {
namespace {

// The day every date below is judged against.
constexpr const char* TODAY = "2026-04-01";

DocFields read_text(const std::string& text) {
    return extract_fields(layout_from_text(text), TODAY);
}

bool has_doubt(const DocFields& f, const std::string& why) {
    return std::find(f.doubts.begin(), f.doubts.end(), why) != f.doubts.end();
}

std::string doubts_of(const DocFields& f) {
    std::string out;
    for (const auto& d : f.doubts)
        out += "[" + d + "]";
    return out;
}

struct Expected {
    const char* why;
    std::string text;
    const char* supplier;
    const char* vat_full;
    const char* number;
    std::optional<double> total, vat;
};

void expect_read(const Expected& c) {
    const DocFields f = read_text(c.text);
    EXPECT_EQ(f.supplier, c.supplier) << c.why;
    EXPECT_EQ(f.vat_full, c.vat_full) << c.why;
    EXPECT_EQ(f.invoice_number, c.number) << c.why;
    EXPECT_EQ(f.amount_total, c.total) << c.why;
    EXPECT_EQ(f.vat, c.vat) << c.why;
    EXPECT_GE(f.confidence, 0.6) << c.why << " " << doubts_of(f);
}

// Suppliers outside Bulgaria: the issuer's name without a label or without a legal form, labels
// in German, and a zero rate whose text cites an article number next to the word VAT.
TEST(EngineForeignInvoice, IssuerAndZeroRatedVat) {
    const Expected cases[] = {
        {"name without legal form above its VAT number",
         "Northwind Analytics\n"
         "42 Harbour Road, Dublin 2, Ireland\n"
         "VAT No: IE6388047V                         INVOICE\n"
         "Invoice No: NW-2026-0412\n"
         "Invoice date: 12 March 2026\n"
         "Bill to:\n"
         "Демо Дизайн ЕООД\n"
         "ул. Шипка 7, София, Bulgaria\n"
         "VAT: BG131129282\n"
         "Description                 Qty      Amount\n"
         "Analytics subscription        1      450.00\n"
         "Subtotal:                            450.00\n"
         "VAT reverse charge, Article 196 of Directive 2006/112/EC\n"
         "Total due:                           450.00 EUR\n",
         "Northwind Analytics", "IE6388047V", "NW-2026-0412", 450.0, 0.0},
        {"legal form Inc. and no VAT line at all",
         "Brightline Software, Inc.\n"
         "500 Market Street, San Francisco\n"
         "INVOICE\n"
         "Invoice number: BL-88213\n"
         "Date: March 3, 2026\n"
         "Bill to: Демо Дизайн ЕООД\n"
         "Subtotal: 120.00 USD\n"
         "Total due: 120.00 USD\n"
         "Reverse charge: VAT to be accounted for by the recipient\n",
         "Brightline Software, Inc.", "", "BL-88213", 120.0, 0.0},
        {"German labels",
         "RECHNUNG\n"
         "Rechnungssteller: Alpenlicht Medien GmbH\n"
         "USt-IdNr.: DE287654321\n"
         "Rechnungsempfänger: Демо Дизайн ЕООД\n"
         "Rechnungsnummer: 2026-3311\n"
         "Datum: 05.03.2026\n"
         "Nettobetrag: 1.200,00 EUR\n"
         "USt. 0%: 0,00 EUR\n"
         "Steuerschuldnerschaft des Leistungsempfängers\n"
         "Gesamtbetrag: 1.200,00 EUR\n",
         "Alpenlicht Medien GmbH", "DE287654321", "2026-3311", 1200.0, 0.0},
        {"German seller label with its own VAT rate",
         "Verkäufer: Donau Werkzeug GmbH\n"
         "USt-IdNr.: ATU63875847\n"
         "Käufer: Демо Дизайн ЕООД\n"
         "Rechnung Nr. 77120\n"
         "Datum: 10.03.2026\n"
         "Nettobetrag: 500,00\n"
         "USt. 20%: 100,00\n"
         "Gesamtbetrag: 600,00\n",
         "Donau Werkzeug GmbH", "ATU63875847", "77120", 600.0, 100.0},
        {"a letter without party labels: its sender line names the issuer, the number stands "
         "below its label",
         "Kranich Feinmechanik GmbH · Lindenweg 4 · 10115 Berlin\n"
         "Демо Дизайн ЕООД\n"
         "ул. Шипка 7\n"
         "1000 София, Bulgarien\n"
         "USt-IdNr.: BG131129282\n"
         "\n"
         "Kranich Feinmechanik GmbH\n"
         "Lindenweg 4\n"
         "10115 Berlin\n"
         "USt-IdNr.: DE811907980\n"
         "Rechnung\n"
         "Rechnungsnummer:\n"
         "KF-4471\n"
         "Rechnungsdatum: 09.03.2026\n"
         "Nettobetrag: 840,00 €\n"
         "USt. 0 %: 0,00 €\n"
         "Rechnungsbetrag: 840,00 €\n"
         "Steuerschuldnerschaft des Leistungsempfängers.\n"
         "Zahlbar innerhalb von 14 Tagen ohne Abzug per Überweisung.\n",
         "Kranich Feinmechanik GmbH", "DE811907980", "KF-4471", 840.0, 0.0},
    };
    for (const auto& c : cases)
        expect_read(c);
    // The recipient is not taken for the issuer.
    EXPECT_EQ(read_text(cases[0].text).recipient, "Демо Дизайн ЕООД");
    EXPECT_EQ(read_text(cases[2].text).recipient, "Демо Дизайн ЕООД");
    const DocFields letter = read_text(cases[4].text);
    EXPECT_EQ(letter.eik, "");
    EXPECT_EQ(letter.recipient, "Демо Дизайн ЕООД");
    EXPECT_EQ(letter.recipient_eik, "131129282");
    EXPECT_EQ(letter.payment_method, "по банка");
}

// A sale: the client company issues the document. Whatever order the two parties are printed
// in, the issuer is the side under the issuer's label.
TEST(EngineParties, IssuerIsTheSideUnderTheIssuerLabel) {
    const std::string tail =
        "Фактура № 0000000311\nДата: 16.03.2026\n"
        "Данъчна основа: 500,00\nДДС 20%: 100,00\nСума за плащане: 600,00\n";
    const std::pair<const char*, std::string> heads[] = {
        {"recipient column on the left",
         "ПОЛУЧАТЕЛ                          ДОСТАВЧИК\n"
         "Виа Нова Билд ЕООД                 Демо Дизайн ЕООД\n"
         "ЕИК: 131129282                     ЕИК: 131071587\n"},
        {"recipient block above the issuer block",
         "Купувач:\nВиа Нова Билд ЕООД\nЕИК: 131129282\n\n"
         "Продавач:\nДемо Дизайн ЕООД\nЕИК: 131071587\n\n"},
        {"client label first",
         "Клиент: Виа Нова Билд ЕООД, ЕИК: 131129282\n"
         "Изпълнител: Демо Дизайн ЕООД, ЕИК: 131071587\n"},
        {"issuer heading the page without a label",
         "Демо Дизайн ЕООД\nЕИК: 131071587\nгр. София, ул. Шипка 7\n\n"
         "Получател: Виа Нова Билд ЕООД\nЕИК: 131129282\n"},
        {"recipient block first, the issuer's own block below it without a label",
         "Получател:\nВиа Нова Билд ЕООД\nЕИК: 131129282\nгр. Варна\n\n"
         "Демо Дизайн ЕООД\nЕИК: 131071587\nгр. София\n"},
        {"customer number before the parties",
         "Клиент №: 40017\n"
         "Доставчик: Демо Дизайн ЕООД  ЕИК: 131071587\n"
         "Получател: Виа Нова Билд ЕООД  ЕИК: 131129282\n"},
    };
    for (const auto& [why, head] : heads) {
        const DocFields f = read_text(head + tail);
        EXPECT_EQ(f.supplier, "Демо Дизайн ЕООД") << why;
        EXPECT_EQ(f.eik, "131071587") << why;
        EXPECT_EQ(f.recipient, "Виа Нова Билд ЕООД") << why;
        EXPECT_EQ(f.recipient_eik, "131129282") << why;
        EXPECT_GE(f.confidence, 0.6) << why << " " << doubts_of(f);
    }
}

// Fiscal receipts print their number in the till's own ways; a company number printed after "№"
// ("ЗДДС №") is never the receipt's number.
TEST(EngineReceipt, NumberFromTheTillsOwnLines) {
    const std::string head =
        "Арда Фарм ЕООД\nгр. Русе, ул. Шипка 7\nЕИК: 131071587\nЗДДС №: BG131071587\n"
        "Хляб                    1.20 Б\n"
        "ОБЩА СУМА           12.00\n"
        "ДДС Б = 20,00%       2.00\n"
        "В БРОЙ              12.00\n";
    const std::pair<const char*, const char*> cases[] = {
        {"0000418  0001   16.03.2026 14:22:05\nФИСКАЛЕН БОН\n", "0000418"},
        {"16.03.2026 14:22:05   0000418\nФИСКАЛЕН БОН\n", "0000418"},
        {"ФИСКАЛЕН БОН\nБОН № 0000418\n16.03.2026 14:22\n", "0000418"},
        {"КАСОВА БЕЛЕЖКА\n№ 0000418   16.03.2026 14:22\n", "0000418"},
        {"ФИСКАЛЕН БОН\nФБ: 0000418\n16.03.2026 14:22:05\n", "0000418"},
        {"16.03.2026 14:22:05\nФИСКАЛЕН БОН\nУНП: DT123456-0001-0000418\n",
         "DT123456-0001-0000418"},
    };
    for (const auto& [foot, number] : cases) {
        const DocFields f = read_text(head + foot);
        EXPECT_EQ(f.doc_type, "receipt") << foot;
        EXPECT_EQ(f.invoice_number, number) << foot;
        EXPECT_EQ(f.date, "2026-03-16") << foot;
        EXPECT_EQ(f.amount_total, 12.0) << foot;
        EXPECT_EQ(f.vat, 2.0) << foot;
        EXPECT_GE(f.confidence, 0.6) << foot << " " << doubts_of(f);
    }
    // OCR's blank inside the printed rate ("20, 00%") still reads as 20 %.
    std::string spaced = head;
    spaced.replace(spaced.find("20,00%"), 6, "20, 00%");
    const DocFields rate = read_text(spaced + cases[0].first);
    EXPECT_EQ(rate.vat, 2.0);
    EXPECT_EQ(rate.rates, std::vector<double>{0.2});
    // Without any number the receipt goes to review.
    EXPECT_LT(read_text(head + "16.03.2026 14:22:05\nФИСКАЛЕН БОН\n").confidence, 0.6);
}

// What OCR makes of a page's labels and numbers, read as the page means them: a "%" read as "96"
// or "90", "3a" for "За" and "0бщо" for "Общо", a "№" read as letters before a receipt's number,
// the vertical rules of boxes and table cells, specks beside names, a party's label in the other
// party's column, a VAT number beside the word "№".
TEST(EngineOcrReadings, LabelsAndNumbersAsOcrMisreadsThem) {
    const std::string parties =
        "ФАКТУРА\nДоставчик: Бор Строй АД\nЕИК: 131071587\n"
        "Получател: Демо Дизайн ЕООД\nЕИК: 131129282\n"
        "Фактура № 0000000017\nДата: 05.03.2026\n";
    const std::pair<const char*, std::string> totals[] = {
        {"rates read as 96 and 90",
         "Данъчна основа 9 90:  100,00\nДДС 9 96:  9,00\nДанъчна основа 20 90:  200,00\n"
         "ДДС 20 96:  40,00\nОбщо ДДС:  49,00\nСума за плащане:  349,00\n"},
        {"labels beginning with a digit",
         "0бщо:  300,00  ДДС 9%:  9,00  ДДС 20%:  40,00  3a плащане:  349,00 EUR\n"},
    };
    for (const auto& [why, tail] : totals) {
        const DocFields f = read_text(parties + tail);
        EXPECT_EQ(f.amount_total, 349.0) << why;
        EXPECT_EQ(f.vat, 49.0) << why;
        EXPECT_GE(f.confidence, 0.6) << why << " " << doubts_of(f);
    }

    // A till receipt whose "№" OCR read as other letters; its subtotal includes the VAT.
    const DocFields receipt = read_text(
        "Арда Фарм ЕООД\nЕИК: 131071587\nЗДДС №: BG131071587\nХляб   12.00 Б\n"
        "МЕЖДИННА СУМА\n12.00\nДДС Б = 20,00%\n2.00\nОБЩА СУМА\n12.00\nВ БРОЙ\n12.00\n"
        "he 0000418   16.03.2026 14:22:05\nФИСКАЛЕН БОН\n");
    EXPECT_EQ(receipt.invoice_number, "0000418");
    EXPECT_EQ(receipt.amount_total, 12.0);
    EXPECT_GE(receipt.confidence, 0.6) << doubts_of(receipt);

    // Nor does an IBAN give the issuer's VAT number.
    EXPECT_EQ(find_vat_number("Sparkasse Nordtal - IBAN DE23 7800 0939 5333 6054 65"), "");
    EXPECT_EQ(find_vat_number("IBAN DE23 7800 0939 5333 6054 65, USt-IdNr.: DE284716530"),
              "DE284716530");
    // A VAT number printed after the mark that stands for "№" is not the document's number.
    EXPECT_EQ(read_text("INVOICE\nSeller: Northgate Software Ltd\nVAT No: IE6388047V\n"
                        "Buyer: Демо Дизайн ЕООД\nNo BG131129282\nInvoice number: INV-0496\n"
                        "Date: 2026-03-04\nTotal due: 100.00\n")
                  .invoice_number,
              "INV-0496");

    // Words OCR read from a boxed layout: the boxes' rules go, the specks and the other party's
    // label are no names.
    auto word = [](const char* text, int x, int y, int line) {
        OcrWord w;
        w.text = text;
        int letters = 0;
        for (const char* c = text; *c != '\0'; ++c)
            letters += (static_cast<unsigned char>(*c) & 0xC0) != 0x80 ? 1 : 0;
        w.x0 = x, w.y0 = y, w.x1 = x + 20 * letters, w.y1 = y + 30;
        w.line = line;
        return w;
    };
    const std::vector<OcrWord> words = {
        word("ФАКТУРА", 900, 100, 0),    word("Доставчик:", 200, 300, 1),
        word("|", 1200, 300, 2),         word("|", 1300, 300, 3),
        word("Купувач:", 1340, 300, 3),  word("4", 2500, 300, 4),
        word("Бор", 200, 360, 5),        word("Строй", 290, 360, 5),
        word("АД", 420, 360, 5),         word("а", 1250, 360, 6),
        word("Демо", 1340, 360, 7),      word("Дизайн", 1440, 360, 7),
        word("ЕООД", 1590, 360, 7),      word("ЕИК:", 200, 420, 8),
        word("131071587|", 290, 420, 8), word("ЕИК:", 1340, 420, 9),
        word("131129282", 1430, 420, 9),
    };
    const DocFields boxed = extract_fields(layout_from_words(words), TODAY);
    EXPECT_EQ(boxed.supplier, "Бор Строй АД");
    EXPECT_EQ(boxed.eik, "131071587");
    EXPECT_EQ(boxed.recipient, "Демо Дизайн ЕООД");
    EXPECT_EQ(boxed.recipient_eik, "131129282");

    // A party label a letter off is still the label of its column.
    const DocFields misread = read_text(
        "ФАКТУРА\nДоставчик:                  Купува:\n"
        "Бор Строй АД                Демо Дизайн ЕООД\n"
        "ЕИК: 131071587              ЕИК: 131129282\n"
        "Фактура № 0000000017\nДата: 05.03.2026\n"
        "Данъчна основа: 100,00\nДДС 20%: 20,00\nСума за плащане: 120,00\n");
    EXPECT_EQ(misread.supplier, "Бор Строй АД");
    EXPECT_EQ(misread.recipient, "Демо Дизайн ЕООД");
    EXPECT_EQ(misread.recipient_eik, "131129282");
}

// A page that says why it charges no VAT has none, whatever number stands near the word "ДДС";
// and a zero VAT never lets one printed amount stand for both the base and the total.
TEST(EngineTotals, PagesThatChargeNoVat) {
    const std::string head =
        "ФАКТУРА\nДоставчик: Сакар Винарна ООД\nЕИК: 131071587\n"
        "Получател: Демо Дизайн ЕООД\nЕИК: 131129282\nФактура № 0000000089\nДата: 05.03.2026\n";
    const std::pair<const char*, std::string> cases[] = {
        {"the article number beside the word VAT",
         "Общо: 2866,34   За плащане: 2866,34 EUR\n"
         "Основание за неначисляване на ДДС: чл. 113, ал. 9 от ЗДДС\n"},
        {"a misread total beside the payable amount",
         "общо: 898,98   ДДС 0%: 0,00   За плащане: 898,90 EUR\n"},
    };
    for (const auto& [why, tail] : cases) {
        const DocFields f = read_text(head + tail);
        EXPECT_EQ(f.vat, 0.0) << why;
        EXPECT_NE(f.amount_total, std::optional<double>(898.98)) << why;
    }
    EXPECT_EQ(read_text(head + cases[0].second).amount_total, 2866.34);
    EXPECT_EQ(read_text(head + cases[1].second).amount_total, 898.90);
}

// Two rates on one invoice: the VAT is the document's, never one line's.
TEST(EngineTotals, TwoRatesGiveTheDocumentsVat) {
    const std::string head =
        "ФАКТУРА\nДоставчик: Бор Строй АД\nЕИК: 131071587\n"
        "Получател: Демо Дизайн ЕООД\nЕИК: 131129282\n"
        "Фактура № 0000000017\nДата: 05.03.2026\n"
        "Наименование               Количество   Стойност   ДДС\n"
        "Хляб                         10          100,00   ДДС 9%: 9,00\n"
        "Консултация                   1          200,00   ДДС 20%: 40,00\n";
    const std::pair<const char*, std::string> tails[] = {
        {"a base and a VAT line per rate",
         "Данъчна основа 9%: 100,00\nДДС 9%: 9,00\n"
         "Данъчна основа 20%: 200,00\nДДС 20%: 40,00\nСума за плащане: 349,00\n"},
        {"a total VAT row",
         "Данъчна основа: 300,00\nДДС 9%: 9,00\nДДС 20%: 40,00\n"
         "Общо ДДС: 49,00\nСума за плащане: 349,00\n"},
        {"rate lines only", "ДДС 9%: 9,00\nДДС 20%: 40,00\nСума за плащане: 349,00\n"},
        {"VAT in English",
         "Total net: 300.00\nVAT 9%: 9.00\nVAT 20%: 40.00\nTotal VAT: 49.00\n"
         "Amount due: 349.00\n"},
    };
    for (const auto& [why, tail] : tails) {
        const DocFields f = read_text(head + tail);
        EXPECT_EQ(f.amount_total, 349.0) << why;
        EXPECT_EQ(f.vat, 49.0) << why;
        EXPECT_GE(f.confidence, 0.6) << why << " " << doubts_of(f);
    }
}

// The total is the largest amount labelled as payable, not a smaller number near a total label
// nor a number OCR left without its decimals.
TEST(EngineTotals, TotalIsTheLargestPayableAmount) {
    testing::UserLocale bg;
    const std::string head =
        "ФАКТУРА\nДоставчик: Бор Строй АД\nЕИК: 131071587\n"
        "Фактура № 0000000017\nДата: 05.03.2026\n";
    const std::pair<const char*, std::string> tails[] = {
        {"remaining amount after the total",
         "Данъчна основа: 1 038,00\nДДС 20%: 207,60\nСума за плащане: 1 245,60\n"
         "Остатък за плащане: 0,00\n"},
        {"a small grand-total line before the amount due",
         "Всичко: 3,00\nДанъчна основа: 1 038,00\nДДС 20%: 207,60\n"
         "Сума за плащане: 1 245,60\n"},
        {"a plain total of a table column",
         "Total  12,40\nДанъчна основа: 1 038,00\nДДС 20%: 207,60\n"
         "Сума за плащане: 1 245,60\n"},
        {"a payable amount whose decimals OCR lost beside a readable one",
         "Сума за плащане: 1 245 6O\nДанъчна основа: 1 038,00\nДДС 20%: 207,60\n"
         "Общо с ДДС: 1 245,60\n"},
        {"the amount due restated in leva",
         "Данъчна основа: 1 038,00\nДДС 20%: 207,60\nСума за плащане: 1 245,60\n"
         "Сума за плащане в лева: 2 436,17\n"},
    };
    for (const auto& [why, tail] : tails) {
        const DocFields f = read_text(head + tail);
        EXPECT_EQ(f.amount_total, 1245.60) << why;
        EXPECT_EQ(f.vat, 207.60) << why;
    }
}

// Each check that fails sends the reading to review, and says which it was.
TEST(EngineConfidence, EachFailedCheckIsADoubt) {
    const std::string parties =
        "ФАКТУРА\nДоставчик: Бор Строй АД\nЕИК: 131071587\n"
        "Получател: Демо Дизайн ЕООД\nЕИК: 131129282\n";
    const std::string number = "Фактура № 0000000017\n";
    const std::string date = "Дата: 05.03.2026\n";
    const std::string good = "Данъчна основа: 100,00\nДДС 20%: 20,00\nСума за плащане: 120,00\n";
    const DocFields clean = read_text(parties + number + date + good);
    EXPECT_GE(clean.confidence, 0.9) << doubts_of(clean);
    EXPECT_TRUE(clean.doubts.empty()) << doubts_of(clean);

    // A title printed with spaced-out letters still names the type.
    EXPECT_EQ(read_text("Ф А К Т У Р А\n" + parties.substr(parties.find('\n') + 1) +
                        "№ 0000000017\n" + date + good)
                  .doc_type,
              "invoice");

    const std::pair<const char*, std::string> cases[] = {
        {"no recipient",
         "ФАКТУРА\nДоставчик: Бор Строй АД\nЕИК: 131071587\n" + number + date + good},
        {"no document type",
         parties.substr(parties.find('\n') + 1) + "Документ № 0000000017\n" + date + good},
        {"type from wording", parties.substr(parties.find('\n') + 1) + "№ 0000000017\n" + date +
                                  "Дата на данъчното събитие: 05.03.2026\n" + good},
        {"VAT is not base x rate",
         parties + number + date +
             "Данъчна основа: 100,00\nДДС 20%: 15,00\nСума за плащане: 115,00\n"},
        {"unknown rate", parties + number + date +
                             "Данъчна основа: 100,00\nДДС 15%: 15,00\nСума за плащане: 115,00\n"},
        {"unknown rate", parties + number + date +
                             "Данъчна основа 9%: 100,00\nДДС 9%: 9,00\n"
                             "Данъчна основа 14%: 200,00\nДДС 14%: 28,00\n"
                             "Сума за плащане: 337,00\n"},
        {"larger payable amount",
         parties + number + date + good + "Общо за плащане с лихва: 1 120,00\n"},
        {"date in the future", parties + number + "Дата: 20.04.2026\n" + good},
        {"date too old", parties + number + "Дата: 05.03.2020\n" + good},
        {"no number", parties + date + good},
        {"no supplier",
         "ФАКТУРА\nПолучател: Демо Дизайн ЕООД\nЕИК: 131129282\n" + number + date + good},
        {"bad EIK", "ФАКТУРА\nДоставчик: Бор Строй АД\nЕИК: 131071588\n" + number + date + good},
        {"one party on both sides",
         "ФАКТУРА\nДоставчик: Бор Строй АД\nЕИК: 131071587\n"
         "Получател: Бор Строй АД\nЕИК: 131071587\n" +
             number + date + good},
        {"no total", parties + number + date},
        {"name looks misread",
         "INVOICE\nSeller: Adriatic Tours 4.o.o.\nVAT No: HR12345678901\n" + number + date + good},
        {"name looks misread",
         "ФАКТУРА\nДоставчик: Витоша Софт ноод\nЕИК: 131071587\n"
         "Получател: Демо Дизайн ЕООД\nЕИК: 131129282\n" +
             number + date + good},
        {"name looks misread",
         "ФАКТУРА\nДоставчик: Горивна База Север 009\nЕИК: 131071587\n"
         "Получател: Демо Дизайн ЕООД\nЕИК: 131129282\n" +
             number + date + good},
        {"name looks misread",
         "ФАКТУРА\nДоставчик: EVK: 131071587\nЕИК: 131071587\n"
         "Получател: Демо Дизайн ЕООД\nЕИК: 131129282\n" +
             number + date + good},
        {"name looks misread",
         "ФАКТУРА\nДоставчик: Арда Инженеринг нОоОД\nЕИК: 131071587\n"
         "Получател: Демо Дизайн ЕООД\nЕИК: 131129282\n" +
             number + date + good},
        {"no VAT",
         "ФАКТУРА\nДоставчик: Бор Строй АД\nЕИК: 131071587, ДДС № BG131071587\n"
         "Получател: Демо Дизайн ЕООД\nЕИК: 131129282\n" +
             number + date + "Сума за плащане: 600,00\n"},
        {"no issuer number",
         "ФАКТУРА\nДоставчик: Бор Строй АД\nПолучател: Демо Дизайн ЕООД\nЕИК: 131129282\n" +
             number + date + good},
        {"another payable amount", parties + number + date + good + "Общо за плащане: 100,00\n"},
        {"VAT on a page that charges none",
         parties + number + date + good + "Основание за неначисляване на ДДС: чл. 113, ал. 9\n"},
        {"reverse charge without the buyer's number",
         "ФАКТУРА\nДоставчик: Бор Строй АД\nЕИК: 131071587\nПолучател: Alpenlicht Medien GmbH\n" +
             number + date + "Сума за плащане: 120,00\nОбратно начисляване, чл. 21, ал. 2\n"},
        {"name read two ways", "Бор Строй Инвест АД\nгр. Русе\n" + parties.substr(0, 8) +
                                   "Доставчик: Бор Стрей Инвест АД\nЕИК: 131071587\n"
                                   "Получател: Демо Дизайн ЕООД\nЕИК: 131129282\n" +
                                   number + date + good},
        {"payment unread", parties + number + date + good + "Начин на плащане: NOC терминал\n"},
        {"amount without decimals",
         parties + number + date + "Данъчна основа: 100\nДДС: 20\nСума за плащане: 120\n"},
    };
    for (const auto& [why, text] : cases) {
        const DocFields f = read_text(text);
        EXPECT_LT(f.confidence, 0.6) << why;
        EXPECT_TRUE(has_doubt(f, why)) << why << ": " << doubts_of(f);
    }
    // A page whose title was lost but which is worded as only an invoice is one.
    const std::string untitled = parties.substr(parties.find('\n') + 1) + "№ 0000000017\n" + date +
                                 "Дата на данъчното събитие: 05.03.2026\n" + good;
    EXPECT_EQ(read_text(untitled).doc_type, "invoice");
    // A date a few days ahead (an invoice written for tomorrow) is no doubt.
    EXPECT_GE(read_text(parties + number + "Дата: 03.04.2026\n" + good).confidence, 0.9);
    // Read by OCR, a zero-padded number whose first zeros came out as nines is a doubt; in a text
    // layer it is the number as printed.
    Layout scanned = layout_from_text(parties + "Фактура № 9000000316\n" + date + good);
    EXPECT_FALSE(has_doubt(extract_fields(scanned, TODAY), "number misread"));
    scanned.from_ocr = true;
    EXPECT_TRUE(has_doubt(extract_fields(scanned, TODAY), "number misread"));
    EXPECT_FALSE(has_doubt(extract_fields(scanned, TODAY), "no number"));
    // A difference in the legal form alone (OCR's "АШ" for "АД") is no second reading of a name.
    EXPECT_FALSE(has_doubt(read_text("Бор Строй Инвест АШ\n" + parties + number + date + good),
                           "name read two ways"));
    // Nor is a remaining balance another payable amount.
    EXPECT_GE(read_text(parties + number + date + good + "Остава за плащане: 20,00\n").confidence,
              0.9);
    // A foreign issuer's own rate is a known rate; a zero-rated foreign invoice is clean.
    EXPECT_GE(read_text("INVOICE\nSeller: Carpathia Trade SRL\nVAT No: RO18547290\n"
                        "Buyer: Demo Dizain EOOD\nInvoice No: 2026-77\nInvoice date: "
                        "2026-03-04\nSubtotal: 100.00\n"
                        "VAT 19%: 19.00\nTotal due: 119.00\n")
                  .confidence,
              0.9);
}

}  // namespace
}  // namespace tavrix::engine
