/*
 * Builds repeatable invoice-like test documents with their expected field values, and turns them
 * into a PDF, a simulated scan or a simulated phone photo. For each index, make_corpus fills a
 * DocData from fixed pools and a seeded generator, lets one layout function place text and lines
 * into a Builder, and stores the expected values next to the page. write_pdf and render_jpeg both
 * paint that page through draw, so the two outputs carry the same content at the same page
 * positions. pdf_text reads the text back from a PDF, and field_matches decides whether an
 * extracted value equals the expected one.
 */
#include "testkit/doc_corpus.h"

#include "common/amount.h"
#include "common/text.h"
#include "testkit/homography.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <leptonica/allheaders.h>
#include <mupdf/fitz.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace tavrix::testsupport {
namespace {

using common::Json;

// A4 in points, 72 to the inch. The layout functions place everything in this unit with y growing
// downwards, and render_jpeg scales it to pixels.
constexpr double PAGE_W = 595.0, PAGE_H = 842.0;

// ---------------------------------------------------------------------------------------------
// Data pools

struct Company {
    std::string name, eik, vat, city, street;
};

// Appends a ninth check digit to eight digits, which must all be '0' to '9'. The first pass
// weights them 1 to 8 and takes the sum modulo 11; a remainder of 10 is no digit, so a second pass
// uses weights 3 to 10, and a second 10 becomes 0. For 10000008 the first sum is 1 + 64 = 65,
// remainder 10; the second is 3 + 80 = 83, remainder 6, giving 100000086.
std::string eik_check(const std::string& eight) {
    int sum = 0;
    for (int i = 0; i < 8; ++i)
        sum += (eight[i] - '0') * (i + 1);
    int r = sum % 11;
    if (r == 10) {
        sum = 0;
        for (int i = 0; i < 8; ++i)
            sum += (eight[i] - '0') * (i + 3);
        r = sum % 11;
        if (r == 10) r = 0;
    }
    return eight + char('0' + r);
}

// Takes one draw for the leading 1 or 2, fixes the second digit at 0 and draws six more, so the
// check digit is computed over exactly eight digits.
std::string random_eik(std::mt19937& rng) {
    std::uniform_int_distribution<int> d(0, 9);
    std::string s = std::to_string(1 + rng() % 2) + "0";  // 1x or 2x like real company numbers
    while (s.size() < 8)
        s += char('0' + d(rng));
    return eik_check(s);
}

// make_corpus picks issuers with step 7 and recipients with step 5, both modulo the size of this
// list. Adding, removing or reordering a name therefore changes the parties of existing documents.
const std::vector<std::string>& bg_names() {
    static const std::vector<std::string> N = {
        "Орбита Принт ЕООД",   "Каскада Офис ООД",       "Тримонт Материали ООД",
        "Веланд Ойл ЕООД",     "Лазурит Медия ЕООД",     "Бор Строй АД",
        "Зора Електрик ЕООД",  "Родопа Фрут ООД",        "Мелник Вино ЕАД",
        "Стенли Консулт ЕООД", "Пирин Транс ООД",        "Марица Агро АД",
        "Дунав Софт ЕООД",     "Витоша Хотели ЕАД",      "Искър Принт ООД",
        "Арда Фарм ЕООД",      "Тунджа Мебел ООД",       "Странджа Газ ЕООД",
        "Камчия Турс ООД",     "Средец Инженеринг ЕООД", "Огоста Пласт ООД",
        "Янтра Данни ЕООД"};
    return N;
}

const std::vector<std::string>& cities() {
    static const std::vector<std::string> C = {"София", "Пловдив",      "Варна", "Бургас",
                                               "Русе",  "Стара Загора", "Плевен"};
    return C;
}

const std::vector<std::string>& streets() {
    static const std::vector<std::string> S = {
        "ул. Раковски 112",        "бул. България 51",   "ул. Шипка 7",
        "бул. Витоша 23",          "ул. Христо Ботев 4", "ул. Граф Игнатиев 15",
        "бул. Цариградско шосе 90"};
    return S;
}

struct Item {
    std::string name, unit;
    double qty, price;
};

// Quantities and unit prices are net of tax; make_corpus adds the VAT afterwards. Changing an
// entry changes the expected totals of each document that uses it.
const std::vector<Item>& item_pool() {
    static const std::vector<Item> I = {{"Хартия А4 80 г/м2", "пакет", 10, 5.40},
                                        {"Тонер HP 26A", "бр.", 2, 89.90},
                                        {"Дизелово гориво", "л", 45.5, 1.28},
                                        {"Абонамент интернет", "мес.", 1, 35.00},
                                        {"Консултантски услуги", "час", 6, 60.00},
                                        {"Транспортна услуга", "бр.", 1, 180.00},
                                        {"Офис стол Ергономик", "бр.", 3, 149.00},
                                        {"Папки класьор", "бр.", 20, 2.35},
                                        {"Поддръжка на уебсайт", "мес.", 1, 250.00},
                                        {"Нощувка двойна стая", "бр.", 2, 95.00},
                                        {"Цимент 25 кг", "бр.", 40, 8.90},
                                        {"Кабел NYM 3x2.5", "м", 100, 1.65},
                                        {"Реклама в социални мрежи", "услуга", 1, 400.00},
                                        {"Ремонт на климатик", "услуга", 1, 135.00},
                                        {"Кафе на зърна 1 кг", "бр.", 4, 24.50},
                                        {"Минерална вода 0.5 л", "бр.", 24, 0.80}};
    return I;
}

// An EU supplier with its own VAT rate as a fraction. A rate of 0 makes layout_foreign print the
// reverse charge wording.
struct Foreign {
    std::string name, vat, city, street;
    double rate;
};

const std::vector<Foreign>& foreign_pool() {
    static const std::vector<Foreign> F = {
        {"Rhein Bürotechnik GmbH", "DE287654321", "Köln", "Hohe Strasse 12", 0.0},
        {"Nordic Cloud AB", "SE556677889901", "Stockholm", "Sveavagen 44", 0.0},
        {"Adriatic Tours d.o.o.", "HR12345678901", "Split", "Obala 3", 0.13},
        {"Vltava Systems s.r.o.", "CZ27082440", "Praha", "Na Prikope 9", 0.0},
        {"Carpathia Trade SRL", "RO18547290", "Brasov", "Strada Lunga 5", 0.19},
        {"Wiener Software GmbH", "ATU63875847", "Wien", "Mariahilfer Strasse 8", 0.0},
        {"Hellas Foods S.A.", "EL094014201", "Athens", "Ermou 20", 0.24},
        {"Polska Logistyka Sp. z o.o.", "PL5261040828", "Warszawa", "Marszalkowska 1", 0.0}};
    return F;
}

// Indexed from 0, so callers holding a month from 1 to 12 subtract 1.
const char* MONTHS_BG[] = {"януари", "февруари", "март",      "април",    "май",     "юни",
                           "юли",    "август",   "септември", "октомври", "ноември", "декември"};
const char* MONTHS_EN[] = {"January", "February", "March",     "April",   "May",      "June",
                           "July",    "August",   "September", "October", "November", "December"};

// Pads to two digits and keeps only the last two, so 7 gives "07" and 107 would also give "07".
std::string two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return b;
}

// Prints one date in five forms, chosen by style modulo 5 so that a running index can be passed
// directly. The month must be 1 to 12 because form 3 uses it as an array index. For 3 November
// 2025, form 0 gives 03.11.2025 and form 2 gives 2025-11-03.
std::string date_text(int y, int m, int d, int style) {
    switch (style % 5) {
        case 0:
            return two(d) + "." + two(m) + "." + std::to_string(y);
        case 1:
            return two(d) + "." + two(m) + "." + std::to_string(y) + " г.";
        case 2:
            return std::to_string(y) + "-" + two(m) + "-" + two(d);
        case 3:
            return std::to_string(d) + " " + MONTHS_BG[m - 1] + " " + std::to_string(y) + " г.";
        default:
            return two(d) + "/" + two(m) + "/" + std::to_string(y);
    }
}

// An amount in one of the printed forms: 0 "1 234,56", 1 "1234.56", 2 "1234,56", 3 "1.234,56".
std::string amount_text(double v, int style) {
    // The sign is removed here and put back at the end, so that it is not counted as a digit when
    // grouping. The split below relies on exactly two decimals: "1234.50" becomes whole "1234" and
    // frac "50".
    std::string plain = common::fixed(std::fabs(v), 2);
    std::string whole = plain.substr(0, plain.size() - 3), frac = plain.substr(plain.size() - 2);
    std::string sep = style == 0 ? " " : style == 3 ? "." : "";
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A separator goes in wherever the number of digits still to come is a multiple of three.
        // For "1234" that happens at i = 1, giving "1 234" in style 0; the test i > 0 keeps "123"
        // from starting with a separator.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += sep;
        grouped += whole[i];
    }
    std::string dec = style == 1 ? "." : ",";
    return (v < 0 ? "-" : "") + grouped + dec + frac;
}

// Collects the page while a layout function runs. For text, y is the baseline, a size of 0 means
// the default size, and right = true makes x the right edge of the text, which draw resolves once
// the font can be measured.
struct Builder {
    CorpusDoc doc;
    double size = 10;
    void text(double x, double y, const std::string& t, double sz = 0, bool bold = false,
              bool right = false) {
        doc.items.push_back({x, y, sz > 0 ? sz : size, bold, right, t});
    }
    void rule(double x0, double y0, double x1, double y1) { doc.rules.push_back({x0, y0, x1, y1}); }
};

// The facts behind one document, shared by the layout functions and the expected values. Several
// empty strings carry meaning: no ref_number means no reference line, no payment_print means no
// payment line in the layouts that test for it, and no currency_mark means bare amounts.
// payment_print is the wording on the page, while payment_value is the answer expected from a
// reader.
struct DocData {
    std::string type;  // invoice credit debit receipt proforma
    Company sup, rec;
    bool foreign = false;
    std::string number, ref_number, date_iso, date_print, ref_date_print, currency_mark, currency,
        payment_print, payment_value;
    std::vector<Item> items;
    double rate = 0.2, base = 0, vat = 0, total = 0;
    int amount_style = 0;
};

// Any type not listed, "invoice" included, gets the invoice title.
std::string type_title(const std::string& type) {
    if (type == "credit") return "КРЕДИТНО ИЗВЕСТИЕ";
    if (type == "debit") return "ДЕБИТНО ИЗВЕСТИЕ";
    if (type == "proforma") return "ПРОФОРМА ФАКТУРА";
    if (type == "receipt") return "КАСОВА БЕЛЕЖКА";
    return "ФАКТУРА";
}

// Without a currency mark the amount stands alone, with no trailing space.
std::string money(const DocData& d, double v) {
    std::string a = amount_text(v, d.amount_style);
    return d.currency_mark.empty() ? a : a + " " + d.currency_mark;
}

// Draws the header and one row per item, 16 points apart, starting 20 points below top.
// table_bottom repeats these two distances, so they must be changed together.
void items_table(Builder& b, const DocData& d, double top, bool english) {
    // Left edges of the first five columns; the last value is the right edge of the amounts and is
    // also where the rules end.
    const double x[] = {50, 72, 330, 380, 450, 545};
    b.rule(50, top - 12, 545, top - 12);
    if (english) {
        b.text(x[0], top, "#", 9, true);
        b.text(x[1], top, "Description", 9, true);
        b.text(x[2], top, "Unit", 9, true);
        b.text(x[3], top, "Qty", 9, true);
        b.text(x[4], top, "Price", 9, true);
        b.text(x[5], top, "Amount", 9, true, true);
    } else {
        b.text(x[0], top, "№", 9, true);
        b.text(x[1], top, "Наименование", 9, true);
        b.text(x[2], top, "Мярка", 9, true);
        b.text(x[3], top, "К-во", 9, true);
        b.text(x[4], top, "Ед. цена", 9, true);
        b.text(x[5], top, "Стойност", 9, true, true);
    }
    b.rule(50, top + 5, 545, top + 5);
    double y = top + 20;
    int n = 1;
    for (const auto& it : d.items) {
        b.text(x[0], y, std::to_string(n++), 9);
        b.text(x[1], y, it.name, 9);
        b.text(x[2], y, it.unit, 9);
        // Quantities skip the thousands separator and follow only the decimal sign of the
        // document: a point for style 1, a comma for the others.
        b.text(x[3], y, amount_text(it.qty, d.amount_style == 1 ? 1 : 2).substr(0), 9);
        b.text(x[4], y, amount_text(it.price, d.amount_style), 9);
        // Each row is rounded to cents before printing, the same way make_corpus sums them, so the
        // printed rows add up to the printed base.
        b.text(x[5], y, amount_text(common::round2(it.qty * it.price), d.amount_style), 9, false,
               true);
        y += 16;
    }
    b.rule(50, y - 8, 545, y - 8);
}

// The y just after the last row, from which layouts place their totals. With top 260 and four
// items it is 260 + 20 + 64 = 344.
double table_bottom(const DocData& d, double top) {
    return top + 20 + 16.0 * d.items.size();
}

// Layout "sample": the one-column form of the application's own sample documents.
void layout_sample(Builder& b, const DocData& d) {
    b.text(70, 62, d.type == "invoice" ? "ФАКТУРА / INVOICE" : type_title(d.type), 16, true);
    b.text(70, 112, "Доставчик: " + d.sup.name + "   ЕИК: " + d.sup.eik, 12);
    b.text(70, 140, "Получател: " + d.rec.name + "   ЕИК: " + d.rec.eik, 12);
    b.text(70, 168, "Дата: " + d.date_print, 12);
    std::string num = type_title(d.type) + " № " + d.number;
    if (d.type == "invoice") num = "Фактура № " + d.number;
    if (!d.ref_number.empty()) num += " към фактура " + d.ref_number;
    b.text(70, 196, num, 12);
    // Alternates the label of the total by the last digit of the number. The character code has
    // the same parity as the digit, since '0' is 48, so an odd last digit gives the first wording.
    b.text(70, 224, (d.number.back() % 2 ? "Сума за плащане: " : "Обща сума: ") + money(d, d.total),
           12);
    // Rounded rather than truncated, because a fraction times 100 can land just below the whole
    // percentage.
    b.text(70, 252,
           "ДДС " + std::to_string(int(std::lround(d.rate * 100))) + "%: " + money(d, d.vat), 12);
    if (!d.payment_print.empty()) b.text(70, 280, "Начин на плащане: " + d.payment_print, 12);
}

// Stacks one party downwards from y. When the VAT line is left out, the address and the line after
// it move up by 14 points, so no gap shows.
void party_column(Builder& b, double x, double y, const std::string& label, const Company& c,
                  bool vat_line) {
    b.text(x, y, label, 10, true);
    b.text(x, y + 16, c.name, 10);
    b.text(x, y + 30, "ЕИК: " + c.eik, 9);
    double yy = y + 44;
    if (vat_line && !c.vat.empty()) {
        b.text(x, yy, "ИН по ДДС: " + c.vat, 9);
        yy += 14;
    }
    b.text(x, yy, "Адрес: гр. " + c.city + ", " + c.street, 9);
    b.text(x, yy + 14, "МОЛ: Иван Петров", 9);
}

// Base, VAT and total, with labels starting at 330 and amounts ending at 545, level with the
// amount column of the table. The variant changes only the wording: columns and inline use 0,
// blocks uses 1.
void totals_block(Builder& b, const DocData& d, double y, int variant) {
    const double lx = 330, rx = 545;
    const std::string rate = std::to_string(int(std::lround(d.rate * 100)));
    const std::string base_label = variant == 0 ? "Данъчна основа:" : "Общо:";
    b.text(lx, y, base_label, 10);
    b.text(rx, y, money(d, d.base), 10, false, true);
    b.text(lx, y + 16, variant == 0 ? "ДДС " + rate + "%:" : "ДДС (" + rate + " %):", 10);
    b.text(rx, y + 16, money(d, d.vat), 10, false, true);
    b.text(lx, y + 34, variant == 0 ? "Сума за плащане:" : "Всичко за плащане:", 11, true);
    b.text(rx, y + 34, money(d, d.total), 11, true, true);
}

// Prints nothing unless the document refers to another one; make_corpus sets ref_number only for
// credit and debit notes.
void note_reference(Builder& b, const DocData& d, double x, double y) {
    if (!d.ref_number.empty()) {
        b.text(x, y, "към фактура № " + d.ref_number + " от " + d.ref_date_print, 10);
    }
}

// Layout "columns": issuer and recipient side by side under their labels.
void layout_columns(Builder& b, const DocData& d) {
    b.text(297, 60, type_title(d.type), 18, true);
    // Centres the title by moving the item just added, so this must directly follow its text call.
    // Half the width is estimated at 5.5 points per letter: seven letters start at 297 - 38.5 =
    // 258.5.
    b.doc.items.back().x = 297 - 5.5 * common::length_cp(type_title(d.type));
    b.text(250, 78, "ОРИГИНАЛ", 9);
    b.text(50, 104, "№ " + d.number, 11, true);
    b.text(330, 104, "Дата на издаване: " + d.date_print, 10);
    note_reference(b, d, 50, 120);
    party_column(b, 50, 148, "ДОСТАВЧИК", d.sup, true);
    party_column(b, 320, 148, "ПОЛУЧАТЕЛ", d.rec, true);
    const double top = 260;
    items_table(b, d, top, false);
    const double y = table_bottom(d, top) + 18;
    totals_block(b, d, y, 0);
    if (!d.payment_print.empty()) b.text(50, y + 70, "Начин на плащане: " + d.payment_print, 10);
    b.text(50, y + 86, "IBAN: BG80BNBG96611020345678, BIC: BNBGBGSD", 9);
    b.text(50, y + 140, "Съставил: ..................", 9);
    b.text(330, y + 140, "Получил: ..................", 9);
}

// Layout "blocks": seller above buyer, each block under its label, title with number and date.
void layout_blocks(Builder& b, const DocData& d) {
    b.text(50, 60, "Продавач:", 10, true);
    b.text(50, 76, d.sup.name, 11, true);
    b.text(50, 90, "гр. " + d.sup.city + ", " + d.sup.street, 9);
    b.text(50, 104, "ЕИК/Булстат: " + d.sup.eik, 9);
    if (!d.sup.vat.empty()) b.text(50, 118, "ДДС №: " + d.sup.vat, 9);
    b.text(50, 146, "Купувач:", 10, true);
    b.text(50, 162, d.rec.name, 11);
    b.text(50, 176, "гр. " + d.rec.city + ", " + d.rec.street, 9);
    b.text(50, 190, "ЕИК/Булстат: " + d.rec.eik, 9);
    std::string title = type_title(d.type);
    // Keeps the first letter as a capital and lowers the rest. The cut is at 2 because a Cyrillic
    // letter takes two bytes in UTF-8; a cut at 1 would split the letter.
    title = title.substr(0, 2) + common::to_lower(title.substr(2));
    b.text(50, 226, title + " № " + d.number + " от " + d.date_print, 14, true);
    note_reference(b, d, 50, 242);
    const double top = 270;
    items_table(b, d, top, false);
    const double y = table_bottom(d, top) + 18;
    totals_block(b, d, y, 1);
    if (!d.payment_print.empty()) b.text(50, y + 64, "Плащане: " + d.payment_print, 10);
    b.text(50, y + 110, "Дата на данъчното събитие: " + d.date_print, 9);
}

// Layout "inline": labels with their values on one line, two columns side by side.
void layout_inline(Builder& b, const DocData& d) {
    b.text(50, 60, type_title(d.type) + " № " + d.number, 15, true);
    b.text(380, 60, "Дата: " + d.date_print, 11);
    note_reference(b, d, 50, 78);
    b.text(50, 110, "Доставчик: " + d.sup.name, 10);
    b.text(320, 110, "Получател: " + d.rec.name, 10);
    b.text(50, 126, "ЕИК: " + d.sup.eik, 9);
    b.text(320, 126, "ЕИК: " + d.rec.eik, 9);
    if (!d.sup.vat.empty()) b.text(50, 140, "ИН по ДДС: " + d.sup.vat, 9);
    if (!d.rec.vat.empty()) b.text(320, 140, "ИН по ДДС: " + d.rec.vat, 9);
    b.text(50, 154, "Град: " + d.sup.city, 9);
    b.text(320, 154, "Град: " + d.rec.city, 9);
    const double top = 190;
    items_table(b, d, top, false);
    const double y = table_bottom(d, top) + 18;
    totals_block(b, d, y, 0);
    // Sits to the left of the totals, level with their VAT line at first sight but two points
    // lower, so a reader meets two unrelated facts in almost one line.
    if (!d.payment_print.empty()) b.text(50, y + 18, "Плащане: " + d.payment_print, 10);
}

// Layout "receipt": a narrow till receipt in a monospaced font.
void layout_receipt(Builder& b, const DocData& d) {
    // Left and right edges of the narrow strip. Amounts are right-aligned to r, and numbers use
    // style 1 whatever amount_style says.
    const double l = 200, r = 395;
    b.text(l + 20, 60, d.sup.name, 10, true);
    b.text(l, 74, "гр. " + d.sup.city + ", " + d.sup.street, 8);
    b.text(l, 88, "ЕИК: " + d.sup.eik, 8);
    b.text(l, 100, "ЗДДС №: " + d.sup.vat, 8);
    double y = 124;
    // Each item takes two lines and 26 points: name with amount, then quantity times price. The
    // rest of the receipt is placed relative to the y reached here.
    for (const auto& it : d.items) {
        b.text(l, y, it.name, 8);
        b.text(r, y, amount_text(common::round2(it.qty * it.price), 1) + " Б", 8, false, true);
        y += 12;
        b.text(l + 10, y, amount_text(it.qty, 1) + " x " + amount_text(it.price, 1), 8);
        y += 14;
    }
    b.rule(l, y - 6, r, y - 6);
    b.text(l, y + 6, "ОБЩА СУМА", 10, true);
    b.text(r, y + 6, amount_text(d.total, 1) + " " + (d.currency == "BGN" ? "лв." : "EUR"), 10,
           true, true);
    b.text(l, y + 22, "ДДС Б = 20,00%", 8);
    b.text(r, y + 22, amount_text(d.vat, 1), 8, false, true);
    // Decided by the expected value and not by payment_print, which this layout does not show.
    // make_corpus must therefore settle payment_value before calling it.
    b.text(l, y + 38, d.payment_value == "с карта" ? "КАРТА" : "В БРОЙ", 9);
    b.text(r, y + 38, amount_text(d.total, 1), 9, false, true);
    b.text(l, y + 62, "КАСОВА БЕЛЕЖКА № " + d.number, 8);
    b.text(l, y + 76, d.date_print + " 14:22:05", 8);
    b.text(l + 30, y + 96, "ФИСКАЛЕН БОН", 8, true);
}

// Layout "foreign": an English invoice of an EU supplier.
void layout_foreign(Builder& b, const DocData& d, const Foreign& f) {
    // The supplier comes from f here; the issuer held in d.sup does not appear on this page.
    b.text(50, 60, f.name, 14, true);
    b.text(50, 76, f.street + ", " + f.city, 9);
    b.text(50, 90, "VAT No: " + f.vat, 9);
    b.text(420, 60, "INVOICE", 20, true);
    b.text(330, 100, "Invoice No: " + d.number, 10);
    b.text(330, 116, "Invoice date: " + d.date_print, 10);
    b.text(330, 132, "Due date: " + d.ref_date_print, 10);
    b.text(50, 156, "Bill to:", 10, true);
    b.text(50, 172, d.rec.name, 10);
    b.text(50, 186, d.rec.street + ", " + d.rec.city + ", Bulgaria", 9);
    b.text(50, 200, "VAT: " + d.rec.vat, 9);
    const double top = 236;
    items_table(b, d, top, true);
    const double y = table_bottom(d, top) + 18;
    const double lx = 330, rx = 545;
    const std::string rate = std::to_string(int(std::lround(d.rate * 100)));
    b.text(lx, y, "Subtotal:", 10);
    b.text(rx, y, money(d, d.base), 10, false, true);
    // A zero rate is explained as reverse charge instead of being shown as a bare percentage.
    b.text(lx, y + 16, d.rate == 0 ? "VAT 0% (reverse charge):" : "VAT " + rate + "%:", 10);
    b.text(rx, y + 16, money(d, d.vat), 10, false, true);
    b.text(lx, y + 34, "Total due:", 11, true);
    b.text(rx, y + 34, money(d, d.total), 11, true, true);
    b.text(50, y + 70, "Payment: " + d.payment_print, 10);
    b.text(50, y + 86, "IBAN: DE89370400440532013000", 9);
}

// Layout "dual": issuer and recipient side by side under "Издател" and "Получател" with a
// Bulstat line, the total in euro and in leva, and a date with the month in words.
void layout_dual(Builder& b, const DocData& d) {
    b.text(50, 58, type_title(d.type) + " №: " + d.number, 14, true);
    b.text(50, 76, "Дата: " + d.date_print, 10);
    note_reference(b, d, 50, 92);
    b.text(50, 124, "Издател:", 10, true);
    b.text(320, 124, "Получател:", 10, true);
    b.text(50, 140, d.sup.name, 10);
    b.text(320, 140, d.rec.name, 10);
    b.text(50, 154, "Булстат: " + d.sup.eik, 9);
    b.text(320, 154, "Булстат: " + d.rec.eik, 9);
    b.text(50, 168, "ДДС номер: " + d.sup.vat, 9);
    b.text(320, 168, "ДДС номер: " + d.rec.vat, 9);
    b.text(50, 182, d.sup.street + ", " + d.sup.city, 9);
    b.text(320, 182, d.rec.street + ", " + d.rec.city, 9);
    const double top = 216;
    items_table(b, d, top, false);
    double y = table_bottom(d, top) + 18;
    const std::string rate = std::to_string(int(std::lround(d.rate * 100)));
    b.text(300, y, "Стойност без ДДС:", 10);
    b.text(545, y, money(d, d.base), 10, false, true);
    b.text(300, y + 16, "Начислен ДДС " + rate + "%:", 10);
    b.text(545, y + 16, money(d, d.vat), 10, false, true);
    std::string total = money(d, d.total);
    // Euro totals also get their value in leva at the fixed rate of 1.95583, so a reader must pick
    // the right one of two amounts. A total of 120.00 gives 234.6996, printed as 234,70 in style
    // 2.
    if (d.currency == "EUR")
        total += " (" + amount_text(d.total * 1.95583, d.amount_style) + " лв.)";
    b.text(300, y + 34, "Общо за плащане: " + total, 11, true);
    if (!d.payment_print.empty()) b.text(50, y + 64, "Начин на плащане: " + d.payment_print, 10);
}

}  // namespace

// The keys make_corpus writes into the expected values. A field added or renamed here needs the
// same change there.
const std::vector<std::string>& corpus_fields() {
    static const std::vector<std::string> F = {
        "supplier",      "eik",  "vat_full",       "recipient",
        "recipient_eik", "date", "invoice_number", "doc_type",
        "amount_total",  "vat",  "currency",       "payment_method"};
    return F;
}

// Document i depends only on i, not on count, so a smaller corpus is a prefix of a larger one. A
// count of zero or less gives an empty list. Most properties come from i by remainders, which
// mixes layouts, types, dates, currencies and number styles without chance gaps.
std::vector<CorpusDoc> make_corpus(int count) {
    static const std::vector<std::string> LAYOUTS = {"columns", "blocks",  "inline", "sample",
                                                     "receipt", "foreign", "dual"};
    static const std::vector<std::string> FONTS = {"DejaVu Sans", "DejaVu Serif",
                                                   "DejaVu Sans Condensed", "DejaVu Sans Mono"};
    static const std::vector<std::pair<std::string, std::string>> PAYMENTS = {
        {"по банков път", "по банка"},
        {"в брой", "в брой"},
        {"с карта", "с карта"},
        {"банков превод", "по банка"},
        {"в брой и с карта", "смесено"},
        {"По банка", "по банка"},
        {"", ""}};
    std::vector<CorpusDoc> out;
    for (int i = 0; i < count; ++i) {
        // A fresh generator per document keeps documents independent. The order of draws matters:
        // issuer number, recipient number, document number, reference number for notes, then item
        // count. A new draw in between shifts all later ones of that document.
        std::mt19937 rng(1000 + i);
        DocData d;
        const std::string layout = LAYOUTS[i % LAYOUTS.size()];
        // Types: notes and pro-formas spread over the bill-like layouts.
        d.type = "invoice";
        if (layout == "receipt") {
            d.type = "receipt";
        } else if (layout != "foreign") {
            // k counts full rounds through the seven layouts. Rounds 1, 4, 7 and so on hold the
            // notes, credit for odd i and debit for even i, and round 5 holds the pro-formas.
            // Document 7 is thus a credit note and document 8 a debit note.
            const int k = i / int(LAYOUTS.size());
            if (k % 3 == 1) d.type = i % 2 ? "credit" : "debit";
            if (k == 5) d.type = "proforma";
        }
        d.foreign = layout == "foreign";
        const auto& names = bg_names();
        d.sup = {names[(i * 7) % names.size()], random_eik(rng), "", cities()[i % cities().size()],
                 streets()[i % streets().size()]};
        d.sup.vat = "BG" + d.sup.eik;
        // Every third document has the same fixed recipient; the others take one from the pool.
        d.rec = {i % 3 == 0 ? "Демо Дизайн ЕООД" : names[(i * 5 + 3) % names.size()],
                 random_eik(rng), "", cities()[(i + 2) % cities().size()],
                 streets()[(i + 3) % streets().size()]};
        if (d.rec.name == d.sup.name) d.rec.name = "Демо Дизайн ЕООД";
        d.rec.vat = "BG" + d.rec.eik;
        // Date: March 2026 mostly, some 2025 documents in leva.
        const bool leva = i % 7 == 3;
        // Euro and dollar documents run through March, April and May. The day stays within 1 to
        // 28, which exists in any month. For i = 10 this gives 2025-11-03, a leva document.
        const int year = leva ? 2025 : 2026, month = leva ? 11 : 3 + i % 3, day = 1 + (i * 3) % 28;
        d.date_iso = std::to_string(year) + "-" + two(month) + "-" + two(day);
        d.date_print = date_text(year, month, day, i);
        // Five days earlier but not before the first of the month, so day 3 gives day 1. The style
        // is shifted by one so that both dates on a page look different.
        d.ref_date_print = date_text(year, month, std::max(1, day - 5), i + 1);
        if (layout == "foreign") {
            // Foreign documents replace the Bulgarian date forms with one of three, changing each
            // round: document 5 prints 16 May 2026, document 12 March 9, 2026 and document 19
            // 2026-04-02.
            const int style = (i / int(LAYOUTS.size())) % 3;
            if (style == 0) {
                d.date_print =
                    std::to_string(day) + " " + MONTHS_EN[month - 1] + " " + std::to_string(year);
            } else if (style == 1) {
                d.date_print = std::string(MONTHS_EN[month - 1]) + " " + std::to_string(day) +
                               ", " + std::to_string(year);
            } else {
                d.date_print = d.date_iso;
            }
        }
        d.currency = leva ? "BGN" : (layout == "foreign" && i % 4 == 1 ? "USD" : "EUR");
        // Euro documents show the code, the sign or no mark in turn. The expected currency stays
        // EUR even when money prints no mark.
        d.currency_mark = d.currency == "BGN"   ? "лв."
                          : d.currency == "USD" ? "USD"
                                                : (i % 3 == 0   ? "EUR"
                                                   : i % 3 == 1 ? "€"
                                                                : "");
        d.amount_style = i % 4;
        // Number.
        std::uniform_int_distribution<int> num(1, 99999);
        // Ten digits with leading zeros, so 4821 becomes 0000004821. The expected value keeps the
        // zeros, because the number is stored as text.
        char nb[32];
        std::snprintf(nb, sizeof nb, "%010d", num(rng));
        d.number = nb;
        if (layout == "foreign") d.number = "INV-2026-" + std::to_string(100 + i);
        if (d.type == "credit" || d.type == "debit") {
            std::snprintf(nb, sizeof nb, "%010d", num(rng));
            d.ref_number = nb;
        }
        // Items and amounts.
        const auto& pool = item_pool();
        const int n_items = 1 + int(rng() % 4);
        // Steps of 5 through the 16 pool entries cannot repeat within four items. Document 2 would
        // take entries 6, 11, 0 and 5 in that order.
        for (int k = 0; k < n_items; ++k)
            d.items.push_back(pool[(i * 3 + k * 5) % pool.size()]);
        d.rate = (i % 5 == 2) ? 0.09 : 0.2;
        // Filled only for foreign documents; later uses are limited to that case.
        Foreign f;
        if (d.foreign) {
            f = foreign_pool()[(i / int(LAYOUTS.size())) % foreign_pool().size()];
            d.rate = f.rate;
        }
        // Sums the rounded rows, then rounds again to remove binary residue, and derives VAT and
        // total from that. Rows of 54.00 and 179.80 give a base of 233.80, VAT of 46.76 at 20% and
        // a total of 280.56.
        for (const auto& it : d.items)
            d.base += common::round2(it.qty * it.price);
        d.base = common::round2(d.base);
        d.vat = common::round2(d.base * d.rate);
        d.total = common::round2(d.base + d.vat);
        // A receipt shows the tax contained in its total. At 20% that is 0.2 / 1.2, one sixth, so
        // a total of 120.00 holds 20.00. This must follow the computation of the total, which
        // stays as it is.
        if (layout == "receipt") d.rate = 0.2, d.vat = common::round2(d.total / 6.0);
        const auto& pay = PAYMENTS[i % PAYMENTS.size()];
        d.payment_print = pay.first;
        d.payment_value = pay.second;
        if (layout == "receipt") {
            d.payment_value = i % 2 ? "с карта" : "в брой";
        } else if (d.foreign) {
            d.payment_print = "bank transfer";
            d.payment_value = "по банка";
        }

        Builder b;
        b.doc.id = "doc" + two(i);
        b.doc.layout = layout;
        // The remainder 3 reaches only the first three fonts, which leaves the monospaced one to
        // receipts.
        b.doc.font = layout == "receipt" ? "DejaVu Sans Mono" : FONTS[i % 3];
        // Exactly one of these runs. A new layout name needs a call here and a decision below on
        // which fields its page shows.
        if (layout == "sample") layout_sample(b, d);
        if (layout == "columns") layout_columns(b, d);
        if (layout == "blocks") layout_blocks(b, d);
        if (layout == "inline") layout_inline(b, d);
        if (layout == "receipt") layout_receipt(b, d);
        if (layout == "foreign") layout_foreign(b, d, f);
        if (layout == "dual") layout_dual(b, d);

        // Expected values describe what the page shows: a field the layout does not print is an
        // empty string, such as the recipient on a receipt or the VAT number in the sample layout.
        // The date is in ISO form however it was printed.
        Json t;
        t["supplier"] = d.foreign ? f.name : d.sup.name;
        t["eik"] = d.foreign ? "" : d.sup.eik;
        // Must match the layout functions: a layout that gains or loses the issuer's VAT line has
        // to be added or removed here.
        const bool shows_vat = layout == "columns" || layout == "blocks" || layout == "inline" ||
                               layout == "receipt" || layout == "dual";
        t["vat_full"] = d.foreign ? f.vat : shows_vat ? d.sup.vat : "";
        t["recipient"] = layout == "receipt" ? "" : d.rec.name;
        t["recipient_eik"] = layout == "receipt" ? "" : d.rec.eik;
        t["date"] = d.date_iso;
        t["invoice_number"] = d.number;
        t["doc_type"] = d.type;
        t["amount_total"] = d.total;
        t["vat"] = d.vat;
        t["currency"] = d.currency;
        t["payment_method"] = d.payment_value;
        b.doc.truth = t;
        out.push_back(std::move(b.doc));
    }
    return out;
}

namespace {

// Cairo's toy font faces keep fontconfig patterns in caches for the life of the process; they
// are released at exit so that leak checking sees only our own allocations.
void release_font_caches() {
    // Cairo goes first because its cached faces still hold fontconfig patterns, which must be
    // given up before fontconfig itself shuts down.
    cairo_debug_reset_static_data();
    FcFini();
}

// Paints in page points under whatever transformation the caller has set, which lets the PDF and
// the images share it. The exit handler is registered once per process, on the first call, even
// when several threads draw.
void draw(cairo_t* cr, const CorpusDoc& doc) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(release_font_caches); });
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.6);
    for (const auto& r : doc.rules) {
        cairo_move_to(cr, r[0], r[1]);
        cairo_line_to(cr, r[2], r[3]);
        cairo_stroke(cr);
    }
    for (const auto& it : doc.items) {
        cairo_select_font_face(cr, doc.font.c_str(), CAIRO_FONT_SLANT_NORMAL,
                               it.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, it.size);
        double x = it.x;
        // The width can be measured only after face and size are set above. With x = 545 and an
        // advance of 42.3 the text starts at 502.7, so its end meets the right edge.
        if (it.right) {
            cairo_text_extents_t ext;
            cairo_text_extents(cr, it.text.c_str(), &ext);
            x -= ext.x_advance;
        }
        cairo_move_to(cr, x, it.y);
        cairo_show_text(cr, it.text.c_str());
    }
}

// pixDestroy wants the address of a pointer and clears it; the parameter is a local copy that can
// serve for this.
struct PixDel {
    void operator()(Pix* p) const { pixDestroy(&p); }
};

}  // namespace

bool write_pdf(const CorpusDoc& doc, const std::filesystem::path& path) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), PAGE_W, PAGE_H);
    // Cairo returns an object even when creation fails, so it still has to be destroyed here.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    draw(cr, doc);
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the file, so write errors may appear only now. The status
    // is therefore read after this call and before the surface is destroyed.
    cairo_surface_finish(surface);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// Draws the page at 150 dpi, 1239 by 1754 pixels, then degrades it as a scan or a photo and
// returns JPEG bytes, or an empty string when encoding fails.
std::string render_jpeg(const CorpusDoc& doc, ImageKind kind) {
    const double dpi = 150, scale = dpi / 72.0;
    const int w = int(PAGE_W * scale), h = int(PAGE_H * scale);
    // The same id and kind give the same distortion within a run, while scan and photo of one
    // document differ. std::hash promises no equal values across library implementations.
    std::mt19937 rng(std::hash<std::string>{}(doc.id) ^ (kind == ImageKind::photo ? 77 : 13));
    std::uniform_real_distribution<double> uni(-1, 1);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Cairo applies these to the drawing from last to first: the page centre moves to the origin,
    // is scaled, turned by at most 1.2 degrees for a scan, and moved to the image centre. Without
    // the centring the page would turn about its corner.
    cairo_translate(cr, w / 2.0, h / 2.0);
    if (kind == ImageKind::scan) cairo_rotate(cr, uni(rng) * 1.2 * M_PI / 180.0);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -PAGE_W / 2, -PAGE_H / 2);
    draw(cr, doc);
    cairo_destroy(cr);
    // Pending drawing must reach memory before the pixels are read directly. src belongs to the
    // surface, which therefore stays alive until both branches are done.
    cairo_surface_flush(surface);
    const unsigned char* src = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Brightness of one pixel, with anything outside the image counted as white. Cairo stores the
    // pixel as a 32-bit word, which on a little-endian machine puts blue first and red at p[2].
    auto grey_at = [&](int x, int y) -> double {
        if (x < 0 || y < 0 || x >= w || y >= h) return 255;
        const unsigned char* p = src + y * stride + x * 4;
        return 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
    };
    std::unique_ptr<Pix, PixDel> pix(pixCreate(w, h, 8));
    l_uint32* data = pixGetData(pix.get());
    // Leptonica counts its rows in 32-bit words and orders bytes inside each word its own way, so
    // pixels are written through SET_DATA_BYTE and not through a byte pointer.
    const int wpl = pixGetWpl(pix.get());
    std::normal_distribution<double> noise(0, kind == ImageKind::scan ? 14 : 9);
    if (kind == ImageKind::scan) {
        for (int y = 0; y < h; ++y) {
            l_uint32* line = data + y * wpl;
            for (int x = 0; x < w; ++x) {
                // Flattens the contrast before adding grain: white 255 becomes about 245 and black
                // becomes 8. The noise can leave the byte range, hence the clamp.
                double v = grey_at(x, y) * 0.93 + 8 + noise(rng);
                SET_DATA_BYTE(line, x, int(std::clamp(v, 0.0, 255.0)));
            }
        }
    } else {
        // The page seen from slightly off-axis on a darker desk, with light falling from one
        // side and the softness of a phone lens.
        const double m = 0.06;
        // Corners as x, y pairs from top left clockwise, in the same order as page below. The
        // inset of 6% exceeds the largest shift of 4%, so the whole sheet stays in view.
        std::array<double, 8> corners = {
            w * (m + 0.03 * uni(rng)), h * (m + 0.02 * uni(rng)),     w * (1 - m + 0.03 * uni(rng)),
            h * (m + 0.02 * uni(rng)), w * (1 - m + 0.04 * uni(rng)), h * (1 - m + 0.02 * uni(rng)),
            w * (m + 0.04 * uni(rng)), h * (1 - m + 0.02 * uni(rng))};
        const std::array<double, 8> page = {0, 0, double(w), 0, double(w), double(h), 0, double(h)};
        // Maps from photo to page so that each photo pixel finds its source; mapping the other way
        // would leave holes.
        const auto hm = testing::homography(corners, page);  // photo pixel -> page pixel
        const double lx = uni(rng), ly = uni(rng);
        // Kept as doubles so that rounding happens once, after blur and noise.
        std::vector<double> img(size_t(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Division by this term produces the perspective, making the far side of the page
                // smaller.
                const double den = hm[6] * x + hm[7] * y + 1;
                const double u = (hm[0] * x + hm[1] * y + hm[2]) / den;
                const double v = (hm[3] * x + hm[4] * y + hm[5]) / den;
                double val;
                // Pixels off the page get the grey of the desk. The upper limits stop one short
                // because the blend below also reads x0 + 1 and y0 + 1.
                if (u < 0 || v < 0 || u >= w - 1 || v >= h - 1) {
                    val = 70;
                } else {
                    const int x0 = int(u), y0 = int(v);
                    const double fx = u - x0, fy = v - y0;
                    // Blends the four neighbouring page pixels by distance. For fx = 0.25 and fy =
                    // 0.5 the weights are 0.375, 0.125, 0.375 and 0.125, which sum to 1.
                    val = grey_at(x0, y0) * (1 - fx) * (1 - fy) +
                          grey_at(x0 + 1, y0) * fx * (1 - fy) +
                          grey_at(x0, y0 + 1) * (1 - fx) * fy + grey_at(x0 + 1, y0 + 1) * fx * fy;
                }
                // The bracket stays within -1 and 1, so brightness runs from 0.73 to 0.97 and
                // falls off evenly in a random direction.
                const double light =
                    0.85 + 0.12 * ((x / double(w) - 0.5) * lx + (y / double(h) - 0.5) * ly);
                img[size_t(y) * w + x] = val * light;
            }
        }
        // A separate pass, since the blur must read neighbours that have not been blurred yet.
        for (int y = 0; y < h; ++y) {
            l_uint32* line = data + y * wpl;
            for (int x = 0; x < w; ++x) {
                double s = 0;
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                        s += img[size_t(yy) * w + xx] * (dx == 0 && dy == 0 ? 4 : 1);
                        // Counts the weights actually used: 12 inside, 9 along an edge and 7 in a
                        // corner. Dividing by this count keeps the border from turning darker.
                        n += dx == 0 && dy == 0 ? 4 : 1;
                    }
                }
                // Noise is added after the blur, so the grain stays sharp while the letters are
                // soft.
                SET_DATA_BYTE(line, x, int(std::clamp(s / n + noise(rng), 0.0, 255.0)));
            }
        }
    }
    cairo_surface_destroy(surface);
    l_uint8* bytes = nullptr;
    size_t size = 0;
    // A nonzero result means failure. The surface is already gone by now, and the unique_ptr frees
    // the image on either return.
    if (pixWriteMemJpeg(&bytes, &size, pix.get(), kind == ImageKind::scan ? 85 : 80, 0) != 0) {
        return {};
    }
    std::string out(reinterpret_cast<char*>(bytes), size);
    // The buffer was allocated by Leptonica, so its own release function is used once the bytes
    // are copied.
    lept_free(bytes);
    return out;
}

// Returns the text of all pages, with a line break after each line and one more between pages. A
// failure also gives an empty string, so callers cannot tell it from a document without text.
std::string pdf_text(const std::filesystem::path& path) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return {};
    fz_document* doc = nullptr;
    fz_buffer* buf = nullptr;
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    // MuPDF reports errors by a long jump, after which locals changed inside the try block may
    // hold stale values. fz_var keeps these four reliable for the clean-up below.
    fz_var(doc);
    fz_var(buf);
    fz_var(page);
    fz_var(text);
    // Built before the try block because a long jump out of it would skip the destructor.
    const std::string p = path.string();
    bool ok = true;
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, p.c_str());
        buf = fz_new_buffer(ctx, 4096);
        const int pages = fz_count_pages(ctx, doc);
        for (int i = 0; i < pages; ++i) {
            if (i > 0) fz_append_byte(ctx, buf, '\n');
            page = fz_load_page(ctx, doc, i);
            text = fz_new_stext_page_from_page(ctx, page, nullptr);
            for (fz_stext_block* b = text->first_block; b; b = b->next) {
                if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
                for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
                    for (fz_stext_char* c = l->first_char; c; c = c->next) {
                        fz_append_rune(ctx, buf, c->c);
                    }
                    fz_append_byte(ctx, buf, '\n');
                }
            }
            fz_drop_stext_page(ctx, text);
            // Cleared after each drop so that an error on a later page does not make the final
            // clean-up drop the same object twice.
            text = nullptr;
            fz_drop_page(ctx, page);
            page = nullptr;
        }
    }
    fz_catch(ctx) {
        ok = false;
    }
    std::string out;
    // Text gathered before an error is discarded rather than returned in part.
    if (ok && buf) {
        unsigned char* data = nullptr;
        const size_t n = fz_buffer_storage(ctx, buf, &data);
        // Copies the bytes, because data points into the buffer that is dropped below.
        out.assign(reinterpret_cast<char*>(data), n);
    }
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
    fz_drop_buffer(ctx, buf);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return out;
}

// Compares by the type of the expected value. Numbers must be numbers on both sides and differ by
// less than half a cent: 280.56 accepts 280.564 but not 280.57, nor the text "280.56". Other
// values are compared as trimmed text, with case significant.
bool field_matches(const Json& truth, const Json& read) {
    auto as_text = [](const Json& v) -> std::string {
        // A null reading counts as empty, so it matches a field expected to be absent from the
        // page.
        if (v.is_null()) return "";
        if (v.is_string()) return common::trim(v.get<std::string>());
        return v.dump();
    };
    if (truth.is_number()) {
        if (!read.is_number()) return false;
        return std::fabs(truth.get<double>() - read.get<double>()) < 0.005;
    }
    return as_text(truth) == as_text(read);
}

}  // namespace tavrix::testsupport
