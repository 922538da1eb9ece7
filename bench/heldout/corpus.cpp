/*
 * Draws synthetic invoices, credit notes, pro-formas and receipts as placed text and rules, and
 * stores beside each the field values it was drawn from. make_corpus seeds a fresh Rng for each
 * document from its layout's place in the makers table and its index, then calls that layout's
 * maker. The maker draws parties, date and lines, prints them through the shared helpers and fills
 * truth from the same variables, so page and record agree. Money stays in whole cents until
 * as_amount converts it for the record. Adding, removing or moving a random draw changes what
 * later draws of that document give.
 */
#include "common/eik.h"
#include "heldout/document.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>

namespace tavrix::heldout {
namespace {

// ---------------------------------------------------------------------------------------------
// Values: amounts in cents, dates, company numbers and how they are printed.

enum class Num { SpaceComma, DotComma, CommaDot, PlainDot, PlainComma };
// 5 March 2026 prints as 05.03.2026, 05.03.2026 г., 5/3/2026 and 2026-03-05; Slash is the one
// style without leading zeros, and it puts the day first.
enum class DateStyle { Dots, DotsYear, Slash, Iso };

// The sign is taken off first, so that division and remainder work on a non-negative number, and
// put back in front at the end. -1234567 cents gives -12 345,67 with SpaceComma, -12.345,67 with
// DotComma, -12,345.67 with CommaDot and -12345.67 with PlainDot.
std::string money(long long cents, Num style) {
    const bool negative = cents < 0;
    cents = std::llabs(cents);
    const std::string whole = std::to_string(cents / 100);
    // The two Plain styles match none of these tests, so the separator stays empty and the loop
    // below groups nothing.
    std::string sep;
    if (style == Num::SpaceComma) sep = " ";
    if (style == Num::DotComma) sep = ".";
    if (style == Num::CommaDot) sep = ",";
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A separator goes in where the digits still to come are a multiple of three: 12345 is
        // split after 12. The test on i keeps a three-digit number from starting with one.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += sep;
        grouped += whole[i];
    }
    const char point = style == Num::CommaDot || style == Num::PlainDot ? '.' : ',';
    char frac[4];
    // Two digits with a leading zero, so 5 cents ends as 0,05 and not 0,5.
    std::snprintf(frac, sizeof frac, "%02lld", cents % 100);
    return (negative ? "-" : "") + grouped + point + frac;
}

// Meant for finished sums: adding and rounding happen in cents, so no binary fraction error builds
// up before the record is filled.
double as_amount(long long cents) {
    return static_cast<double>(cents) / 100.0;
}

// Month and day count from 1; days_later takes one off the month to index its table.
struct Date {
    int y = 2026, m = 1, d = 1;
};

// Pads to at least two digits and cuts nothing: 7 gives 07 and 123 gives 123. Dates, receipt times
// and document ids share it.
std::string two(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

std::string iso(const Date& d) {
    return std::to_string(d.y) + "-" + two(d.m) + "-" + two(d.d);
}

std::string date_text(const Date& d, DateStyle style) {
    switch (style) {
        case DateStyle::Dots:
            return two(d.d) + "." + two(d.m) + "." + std::to_string(d.y);
        case DateStyle::DotsYear:
            return two(d.d) + "." + two(d.m) + "." + std::to_string(d.y) + " г.";
        case DateStyle::Slash:
            return std::to_string(d.d) + "/" + std::to_string(d.m) + "/" + std::to_string(d.y);
        case DateStyle::Iso:
            return iso(d);
    }
    // Reached just by a value outside the enumerators, which the type itself does not rule out.
    return iso(d);
}

// In 2026 the months stop at November. The latest date, 28 November, plus the longest term used
// here, 30 days, is 28 December, so due dates stay within the year.
Date some_date(Rng& rng, int year) {
    // Up to the 28th: every month has it.
    return {year, rng.range(1, year == 2026 ? 11 : 12), rng.range(1, 28)};
}

// Carries surplus days over month by month: 20 January plus 30 is day 50, less 31 is 19 February.
// February has a fixed 28 days, which is right for 2025 and 2026, the years the makers use. The
// day count must not be negative, as nothing borrows from an earlier month.
Date days_later(Date d, int days) {
    static const int LEN[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    d.d += days;
    while (d.d > LEN[d.m - 1]) {
        d.d -= LEN[d.m - 1];
        if (++d.m > 12) {
            d.m = 1;
            ++d.y;
        }
    }
    return d;
}

// A 9-digit company number whose check digit is right.
std::string make_eik(Rng& rng) {
    // Eight digits are drawn, the first of them 1 or 2; the ninth is searched for below.
    std::string head = std::to_string(rng.range(1, 2));
    for (int i = 0; i < 7; ++i)
        head += static_cast<char>('0' + rng.below(10));
    // The check digit rule is not repeated here: up to ten candidates go to eik_valid and the
    // first it accepts is used. Should it accept none, the throw stops the corpus, so no number it
    // rejects reaches a page.
    for (char c = '0'; c <= '9'; ++c) {
        if (common::eik_valid(head + c)) return head + c;
    }
    throw std::logic_error("no check digit for " + head);
}

// Built as text, so leading zeros survive; a count of zero gives an empty string.
std::string digits(Rng& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>('0' + rng.below(10));
    return s;
}

// 147 at width 10 gives 0000000147. A number wider than the width is printed whole: the max with 0
// stops the negative difference from becoming a huge size_t.
std::string zero_padded(long long v, int width) {
    std::string s = std::to_string(v);
    return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') +
           s;
}

// ---------------------------------------------------------------------------------------------
// Made-up companies and what they sell.

struct Party {
    // The address is street and number without the city, because layouts join the two in different
    // orders.
    std::string name, eik, vat, city, address, manager, phone;
};

// Makers choose from these lists through the seeded Rng, so adding, removing or moving an entry
// can change documents for seeds already in use.
const std::vector<std::string> BG_SUPPLIERS = {
    "Родопа Трейд ООД",      "Витоша Софт ЕООД",      "Балкан Логистик АД", "Марица Агро ЕООД",
    "Странджа Билд ООД",     "Дунав Консулт ЕООД",    "Пирин Електрик ООД", "Черноморие Фуудс АД",
    "Тракия Пак ЕООД",       "Искър Мебел ООД",       "Осогово Принт ЕООД", "Рила Медикъл ООД",
    "Янтра Стийл ЕООД",      "Камчия Транс ООД",      "Средец Офис ЕООД",   "Огоста Енерджи АД",
    "Лудогорие Фарм ООД",    "Беласица Текстил ЕООД", "Сакар Винарна ООД",  "Арда Инженеринг ЕООД",
    "ЕТ Стоян Колев - Авто", "Тунджа Хидро ООД",      "Емине Клима ЕООД",   "Златица Метал АД"};

// The companies whose books are kept: they receive the purchase documents and issue the sales.
const std::vector<std::string> CLIENTS = {"Зорница Дизайн ЕООД", "Велес Строй ООД",
                                          "Калина Маркет ЕООД",  "Бистрица Ко ЕООД",
                                          "Сокол Експрес ООД",   "Мирослава Груп ООД"};

// Recipients for sale_by_client. No name here is also in CLIENTS, so a sale cannot show one
// company on both sides.
const std::vector<std::string> BG_BUYERS = {"Хемус Автоцентър ООД", "Ведрина Козметикс ЕООД",
                                            "Прилеп Консерви АД",   "Елит Фитнес Клуб ООД",
                                            "Орфей Туризъм ЕООД",   "Гранит Имоти ООД"};

const std::vector<std::string> CITIES = {"София", "Пловдив",      "Варна",  "Бургас",
                                         "Русе",  "Стара Загора", "Плевен", "Велико Търново"};
const std::vector<std::string> STREETS = {"ул. Опълченска",     "бул. България", "ул. Шипка",
                                          "бул. Цар Борис III", "ул. Раковска",  "ул. Гладстон",
                                          "бул. Христо Ботев",  "ул. Иван Вазов"};
const std::vector<std::string> PEOPLE = {"Иван Петров",      "Мария Георгиева", "Николай Димитров",
                                         "Петя Стоянова",    "Георги Иванов",   "Десислава Колева",
                                         "Красимир Тодоров", "Елена Маринова"};

// The name is given but the numbers are drawn, so one company carries different numbers from
// document to document and the name cannot be used to look them up. The VAT number is built from
// the EIK, which keeps the two printed numbers consistent. The phone is filled in even for layouts
// that do not print it.
Party bg_party(Rng& rng, const std::string& name) {
    Party p;
    p.name = name;
    p.eik = make_eik(rng);
    p.vat = "BG" + p.eik;
    p.city = rng.pick(CITIES);
    p.address = rng.pick(STREETS) + " " + std::to_string(rng.range(1, 140));
    p.manager = rng.pick(PEOPLE);
    // One draw decides among three phone shapes, and just one of the tests below matches it.
    const int style = rng.below(3);
    if (style == 0) p.phone = "0888 " + digits(rng, 3) + " " + digits(rng, 3);
    if (style == 1)
        p.phone = "+359 2 " + digits(rng, 3) + " " + digits(rng, 2) + " " + digits(rng, 2);
    if (style == 2)
        p.phone = "032 / " + digits(rng, 2) + " " + digits(rng, 2) + " " + digits(rng, 2);
    return p;
}

struct Bank {
    // The code is the four letters that stand inside the IBAN, and in each entry of BANKS it
    // equals the start of the BIC. Keep the two alike when adding a bank.
    std::string name, bic, code;
};
const std::vector<Bank> BANKS = {{"Банка Средец АД", "SRDCBGSF", "SRDC"},
                                 {"Първа Дунавска Банка АД", "PDBKBGSF", "PDBK"},
                                 {"Тракийска Търговска Банка ЕАД", "TTBKBGSF", "TTBK"},
                                 {"Инвест Банк Родина АД", "IBRDBGSF", "IBRD"}};

// Country, two digits, bank code and fourteen digits make 22 characters, printed as five groups of
// four and a last one of two. The two digits after BG are drawn at random, not computed from the
// rest, so the result has the shape of an IBAN but need not pass its checksum.
std::string bg_iban(Rng& rng, const Bank& bank) {
    const std::string raw = "BG" + digits(rng, 2) + bank.code + digits(rng, 14);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        out += raw[i];
    }
    return out;
}

const std::vector<std::string> GOODS = {
    "Хартия копирна А4, 80 г/м2", "Тонер касета, черна", "Химикалки сини, кутия",
    "Папка класьор 8 см",         "Монитор 27 инча IPS", "Клавиатура безжична",
    "Почистващ препарат, 5 л",    "Кафе на зърна, 1 кг", "Вода минерална, стек",
    "Цимент, чувал 25 кг",        "Арматура ф10",        "Кабел СВТ 3x2,5 мм2",
    "Боя латекс бяла, 15 л",      "Смесител за мивка",   "Офис стол с подлакътници",
    "Лаптоп 15,6 инча",           "Рутер двулентов",     "Етикети самозалепващи"};
const std::vector<std::string> SERVICES = {"Абонаментна поддръжка на софтуер",
                                           "Транспортна услуга София - Пловдив",
                                           "Консултантски услуги",
                                           "Ремонт на климатична система",
                                           "Уеб хостинг, годишен план",
                                           "Счетоводно обслужване",
                                           "Монтаж на осветление",
                                           "Почистване на офис",
                                           "Обучение на персонал",
                                           "Наем на техника"};
// The repeated entry gives "бр." two of the six places to be picked from.
const std::vector<std::string> UNITS = {"бр.", "бр.", "к-т", "пак.", "кг", "м"};

// Makers fill this in braces by position: name, unit, quantity, price, rate. The price is for one
// unit and without VAT, except that nothing is rounded in net: both factors are whole, so 3 pieces
// at 1.50 are exactly 450 cents.
struct Line {
    std::string name, unit;
    int qty = 1;
    long long price = 0;  // cents
    int rate = 20;        // VAT per cent
    long long net() const { return price * qty; }
};

// Gives n lines that share one VAT rate. Low and high bound the unit price in cents, by default
// 1.50 to 480.00, and have to fit an int because the draw takes ints. With services set, about
// seven lines in ten are services and the rest are goods.
std::vector<Line> make_lines(Rng& rng, int n, bool services, int rate, long long low = 150,
                             long long high = 48000) {
    std::vector<Line> lines;
    for (int i = 0; i < n; ++i) {
        Line l;
        // With services false the && stops before the draw, so a goods list uses up fewer random
        // numbers than a service list of the same length.
        if (services && rng.chance(0.7)) {
            l.name = rng.pick(SERVICES);
            l.unit = rng.chance(0.5) ? "бр." : "час";
            l.qty = rng.range(1, 6);
        } else {
            l.name = rng.pick(GOODS);
            l.unit = rng.pick(UNITS);
            l.qty = rng.range(1, 24);
        }
        l.price = rng.range(static_cast<int>(low), static_cast<int>(high));
        l.rate = rate;
        lines.push_back(l);
    }
    return lines;
}

struct Sums {
    long long net = 0, vat = 0;
    long long total() const { return net + vat; }
};

// VAT is rounded once per rate, on the summed base, and not line by line. Three lines of 1.02 at
// 20 % give 61.2 cents, so 0.61; rounded per line they would give 3 x 0.20 = 0.60. Lines at rate 0
// add to the net alone, so total equals net for the foreign invoices. An empty list gives zeros.
Sums sums(const std::vector<Line>& lines) {
    Sums s;
    std::map<int, long long> by_rate;
    for (const auto& l : lines)
        by_rate[l.rate] += l.net();
    for (const auto& [rate, net] : by_rate) {
        s.net += net;
        s.vat += std::llround(static_cast<double>(net) * rate / 100.0);
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Drawing helpers.

struct Col {
    // Widths are in the same units as the page coordinates. A table is as wide as its columns
    // together, so to end at the right margin they must add up to the space from its x.
    std::string head;
    double width;
    Align align;
};

// The meaning of x follows from the alignment: the left edge, the middle or the right edge of the
// text. The y value grows down the page, from titles near 60 to foot lines above 800.
void put(Page& p, double x, double y, const std::string& text, double size, Font font,
         Align align = Align::Left) {
    p.texts.push_back({x, y, text, size, font, align});
}

// The closing 0 and false mark a plain line; the shaded header in table passes 0.85 and true with
// no line width instead.
void hline(Page& p, double x0, double x1, double y, double width = 0.6) {
    p.rules.push_back({x0, y, x1, y, width, 0, false});
}

void box(Page& p, double x0, double y0, double x1, double y1, double width = 0.6) {
    hline(p, x0, x1, y0, width);
    hline(p, x0, x1, y1, width);
    p.rules.push_back({x0, y0, x0, y1, width, 0, false});
    p.rules.push_back({x1, y0, x1, y1, width, 0, false});
}

// A table with a shaded header row; returns the y under its last row.
double table(Page& p, double x, double y, const std::vector<Col>& cols,
             const std::vector<std::vector<std::string>>& rows, double size, Font body, Font head,
             bool grid) {
    // Row height follows the type size: size 8 gives rows of 14. Callers that place things by
    // fixed coordinates depend on this factor.
    const double rh = size * 1.75;
    double width = 0;
    for (const auto& c : cols)
        width += c.width;
    p.rules.push_back({x, y, x + width, y + rh, 0, 0.85, true});
    // Finds where a column's text is anchored: the widths before it are added up, then 3 is left
    // as padding at the aligned side, or the middle is taken. In the table of classic the second
    // column is left-aligned and starts at 45 + 22 + 3 = 70.
    auto cell_x = [&](size_t i) {
        double cx = x;
        for (size_t k = 0; k < i; ++k)
            cx += cols[k].width;
        if (cols[i].align == Align::Right) return cx + cols[i].width - 3;
        if (cols[i].align == Align::Centre) return cx + cols[i].width / 2;
        return cx + 3;
    };
    for (size_t i = 0; i < cols.size(); ++i)
        put(p, cell_x(i), y + rh - size * 0.55, cols[i].head, size, head, cols[i].align);
    double cy = y + rh;
    hline(p, x, x + width, y);
    hline(p, x, x + width, cy);
    for (const auto& row : rows) {
        // Stops at the shorter of the two, so a short row leaves empty cells and cells beyond the
        // last column are not drawn.
        for (size_t i = 0; i < cols.size() && i < row.size(); ++i)
            put(p, cell_x(i), cy + rh - size * 0.55, row[i], size, body, cols[i].align);
        // Moved on before the rule is drawn, so the rule falls under the row and cy ends at the
        // table's foot.
        cy += rh;
        if (grid) hline(p, x, x + width, cy, 0.3);
    }
    hline(p, x, x + width, cy);
    if (grid) {
        double cx = x;
        // One vertical more than there are columns, for the right edge. These come after the rows
        // because their length is known just then; the inner test keeps the last step from reading
        // past the columns.
        for (size_t i = 0; i <= cols.size(); ++i) {
            p.rules.push_back({cx, y, cx, cy, 0.3, 0, false});
            if (i < cols.size()) cx += cols[i].width;
        }
    }
    // Totals are placed relative to this value, which is how they follow tables of different
    // length.
    return cy;
}

// Quantities are whole, so the decimals are two zeros; the mark must agree with the one money
// picks for the same style: 12 gives 12.00 or 12,00.
std::string qty_text(int q, Num n) {
    return n == Num::CommaDot || n == Num::PlainDot ? std::to_string(q) + ".00"
                                                    : std::to_string(q) + ",00";
}

// Turns lines into text cells in a fixed order, which the columns of the caller's table must
// match: six cells, or eight when the rate and VAT are asked for. The sign changes the money cells
// but not the quantity, and rows are numbered from 1 over the whole list.
std::vector<std::vector<std::string>> line_rows(const std::vector<Line>& lines, Num n,
                                                bool with_rate = false, int sign = 1) {
    std::vector<std::vector<std::string>> rows;
    int i = 0;
    for (const auto& l : lines) {
        std::vector<std::string> r = {std::to_string(++i), l.name, l.unit, qty_text(l.qty, n),
                                      money(sign * l.price, n)};
        if (with_rate) {
            r.push_back(std::to_string(l.rate) + " %");
            // Rounded for this line alone, so the printed line VATs can differ by some cents from
            // the VAT per rate, which is rounded on the summed base.
            r.push_back(
                money(sign * std::llround(static_cast<double>(l.net()) * l.rate / 100.0), n));
        }
        r.push_back(money(sign * l.net(), n));
        rows.push_back(r);
    }
    return rows;
}

// The id counts from 1: index 0 of the receipt layout becomes receipt-01. One page is made here; a
// maker that needs more adds them itself.
Document start(const std::string& layout, int index) {
    Document d;
    d.layout = layout;
    d.id = layout + "-" + two(index + 1);
    d.pages.emplace_back();
    return d;
}

// The three lists have three wordings each, because some_payment indexes them with below(3).
const char* PAY_BANK[] = {"По банков път", "Банков превод", "по банка"};
const char* PAY_CASH[] = {"В брой", "в брой", "В БРОЙ"};
const char* PAY_CARD[] = {"С карта", "Дебитна карта", "ПОС терминал"};

// The payment way of a document: its record value and a printed wording.
struct Payment {
    // The value goes into the record and the printed wording onto the page. Both empty means that
    // the page states no payment way, and the record then says so too.
    std::string value, printed;
};

// With none allowed, two of five outcomes are bank, and one each is cash, card and nothing;
// otherwise bank takes two of four. The first texts are compared against in classic, so they must
// keep this spelling.
Payment some_payment(Rng& rng, bool allow_none = true) {
    const int k = rng.below(allow_none ? 5 : 4);
    if (k <= 1) return {"по банка", PAY_BANK[rng.below(3)]};
    if (k == 2) return {"в брой", PAY_CASH[rng.below(3)]};
    if (k == 3) return {"с карта", PAY_CARD[rng.below(3)]};
    return {"", ""};
}

// ---------------------------------------------------------------------------------------------
// The Bulgarian invoice family: title, two party blocks, a table of lines, totals at the right
// and payment details at the left. Options make the invoice, the credit note, the pro-forma, the
// sale issued by the client and the service invoice look as different programs print them.

struct Classic {
    // These three have no default, so each maker sets them; doc_type goes into the record
    // unchanged.
    std::string layout, title, doc_type;
    std::string issuer_label = "Доставчик:", recipient_label = "Получател:";
    bool issuer_left = true;
    bool letterhead = false;  // issuer's name printed large at the top as well
    Font body = Font::Sans, bold = Font::SansBold;
    std::string base_label = "Данъчна основа:", vat_label = "ДДС 20 %:",
                total_label = "Сума за плащане:";
    std::string number_label = "№";
    std::string date_label = "Дата на издаване:";
    std::string eik_label = "ЕИК:", vat_no_label = "ИН по ЗДДС:";
    Num num = Num::SpaceComma;
    DateStyle date_style = DateStyle::Dots;
    // For classic this decides the currency and nothing else. The date is passed in, so the maker
    // has to pick the year 2025 itself.
    bool leva = false;          // the currency is the lev ("лв."), the year 2025
    // When false, the currency appears once, in a small line under the total, and not beside the
    // amounts.
    bool currency_word = true;  // "EUR"/"лв." after the total
    bool services = false;
    int sign = 1;                    // -1: the note prints its amounts with a minus sign
    // Each entry moves the party blocks, and what hangs below them, 13 down.
    std::vector<std::string> extra;  // lines under the number and date
    bool phone_by_totals = false;
    bool force_bank = false;
};

// Works down the page with running heights: letterhead, title, extra lines, party blocks, table,
// totals, payment. Each part is placed from the one before, so a taller part moves the rest. The
// maker supplies the parties, number and date; the lines, the payment way and the bank are drawn
// here.
Document classic(const Classic& c, Party issuer, Party recipient, Rng& rng, int index,
                 const std::string& number, Date date) {
    Document d = start(c.layout, index);
    Page& p = d.pages[0];
    const double size = c.body == Font::Serif ? 8.5 : 9;
    double y = 60;
    if (c.letterhead) {
        put(p, 45, y, issuer.name, 17, c.bold);
        put(p, 45, y + 15, "гр. " + issuer.city + ", " + issuer.address, 8, c.body);
        put(p, 45, y + 26, "тел. " + issuer.phone, 8, c.body);
        hline(p, 45, 550, y + 34, 1.2);
        // The letterhead takes 70, so the title moves from 60 to 130 and the parts below follow.
        y += 70;
    }
    put(p, 297, y, c.title, 18, c.bold, Align::Centre);
    put(p, 297, y + 20, c.number_label + " " + number, 12, c.bold, Align::Centre);
    put(p, 297, y + 36, c.date_label + " " + date_text(date, c.date_style), 9.5, c.body,
        Align::Centre);
    double ey = y + 50;
    for (const auto& e : c.extra) {
        put(p, 297, ey, e, 9, c.body, Align::Centre);
        ey += 13;
    }
    put(p, 550, y - 20, rng.chance(0.5) ? "ОРИГИНАЛ" : "Оригинал", 8, c.bold, Align::Right);

    // Party blocks.
    const double by = ey + 10;
    // Two boxes of 245 at x 45 and 305 fill the width from 45 to 550 with a gap of 15. The text
    // offsets below count from the box's top and end at 78 of its 92.
    auto block = [&](double x, const std::string& label, const Party& party) {
        box(p, x, by, x + 245, by + 92, 0.5);
        put(p, x + 6, by + 13, label, 9, c.bold);
        put(p, x + 6, by + 28, party.name, 10, c.bold);
        put(p, x + 6, by + 42, c.eik_label + " " + party.eik, size, c.body);
        put(p, x + 6, by + 54, c.vat_no_label + " " + party.vat, size, c.body);
        put(p, x + 6, by + 66, "Адрес: гр. " + party.city + ", " + party.address, size - 1, c.body);
        put(p, x + 6, by + 78, "МОЛ: " + party.manager, size, c.body);
    };
    // Swapping changes the sides only: each party keeps its own label, so the label and not the
    // place tells who issued the document.
    block(c.issuer_left ? 45 : 305, c.issuer_label, issuer);
    block(c.issuer_left ? 305 : 45, c.recipient_label, recipient);

    // Lines.
    const auto lines = make_lines(rng, rng.range(1, 7), c.services, 20);
    // The sums stay positive; the sign is put on where amounts are printed.
    const Sums s = sums(lines);
    const std::vector<Col> cols = {
        {"№", 22, Align::Centre},       {"Наименование на стоката/услугата", 218, Align::Left},
        {"Мярка", 42, Align::Centre},   {"К-во", 48, Align::Right},
        {"Ед. цена", 75, Align::Right}, {"Стойност", 100, Align::Right}};
    double ty = table(p, 45, by + 112, cols, line_rows(lines, c.num, false, c.sign), size - 0.5,
                      c.body, c.bold, rng.chance(0.5));

    // Totals.
    const std::string cur = c.currency_word ? (c.leva ? " лв." : " EUR") : "";
    ty += 20;
    const double lx = 440, vx = 550;
    put(p, lx, ty, c.base_label, size, c.body, Align::Right);
    put(p, vx, ty, money(c.sign * s.net, c.num) + cur, size, c.body, Align::Right);
    put(p, lx, ty + 14, c.vat_label, size, c.body, Align::Right);
    put(p, vx, ty + 14, money(c.sign * s.vat, c.num) + cur, size, c.body, Align::Right);
    hline(p, 330, 550, ty + 20, 0.5);
    put(p, lx, ty + 33, c.total_label, size + 1.5, c.bold, Align::Right);
    put(p, vx, ty + 33, money(c.sign * s.total(), c.num) + cur, size + 1.5, c.bold, Align::Right);
    if (!c.currency_word)
        put(p, vx, ty + 47, c.leva ? "Валута: BGN" : "Валута: EUR", 8, c.body, Align::Right);

    // Payment at the left of the totals.
    Payment pay = some_payment(rng);
    // The payment way is drawn even when it is then replaced, so forcing the bank does not save
    // those draws.
    if (c.force_bank) pay = {"по банка", "Банков превод"};
    double py = ty;
    if (!pay.value.empty()) {
        put(p, 45, py, "Начин на плащане: " + pay.printed, size, c.body);
        py += 13;
    }
    // The bank details are printed just for payment by bank, so on cash, card and unstated
    // documents there is no IBAN to point to a transfer.
    if (pay.value == "по банка" || c.force_bank) {
        const Bank& bank = rng.pick(BANKS);
        put(p, 45, py, "IBAN: " + bg_iban(rng, bank), size, c.body);
        put(p, 45, py + 12, "BIC: " + bank.bic + "   " + bank.name, size, c.body);
        py += 25;
    }
    if (c.phone_by_totals) put(p, 45, py, "Тел. за връзка: " + issuer.phone, size, c.body);

    // Footer.
    const double fy = std::max(ty + 90, 640.0);
    // The footer begins at 640, or 90 under the first total if that is lower. With at most seven
    // lines the first total of the present makers lies no lower than about 450, so 640 applies
    // until a longer table is allowed.
    put(p, 45, fy, "Дата на данъчното събитие: " + date_text(date, c.date_style), 8, c.body);
    put(p, 45, fy + 12, "Място на сделката: гр. " + issuer.city, 8, c.body);
    put(p, 45, fy + 50, "Получил: ....................", 8.5, c.body);
    put(p, 330, fy + 50, "Съставил: " + issuer.manager, 8.5, c.body);
    put(p, 297, 812, "Документът е създаден с програма за фактуриране", 6.5, c.body, Align::Centre);

    // Filled by position: issuer and EIK, recipient and EIK, ISO date, number, type, currency,
    // payment, total, VAT. Total and VAT are positive even where the page prints them with a
    // minus.
    d.truth = {
        issuer.name,     issuer.eik, recipient.name,         recipient.eik, iso(date),
        number,          c.doc_type, c.leva ? "BGN" : "EUR", pay.value,     as_amount(s.total()),
        as_amount(s.vat)};
    return d;
}

// The index and not the Rng sets currency, number style and date style, so a run of six indices
// covers their combinations: index 0 is in euro with SpaceComma, 1 in leva with PlainDot and 3 in
// leva with SpaceComma.
Document bg_classic(Rng& rng, int index) {
    Classic c;
    c.layout = "bg_classic";
    c.title = "ФАКТУРА";
    c.doc_type = "invoice";
    c.issuer_left = rng.chance(0.4);  // many programs print the recipient on the left
    c.leva = index % 2 == 1;
    c.num = index % 3 == 0 ? Num::SpaceComma : Num::PlainDot;
    c.date_style = index % 2 == 0 ? DateStyle::Dots : DateStyle::DotsYear;
    c.recipient_label = rng.chance(0.5) ? "Получател:" : "Купувач:";
    c.issuer_label = rng.chance(0.5) ? "Доставчик:" : "Продавач:";
    const Party issuer = bg_party(rng, rng.pick(BG_SUPPLIERS));
    const Party recipient = bg_party(rng, rng.pick(CLIENTS));
    return classic(c, issuer, recipient, rng, index, zero_padded(rng.range(100, 9999), 10),
                   some_date(rng, c.leva ? 2025 : 2026));
}

// In leva and dated 2025 at every index; parity switches just the thousands separator, a space or
// a dot, before the decimal comma.
Document bg_leva(Rng& rng, int index) {
    Classic c;
    c.layout = "bg_leva";
    c.title = "ФАКТУРА";
    c.doc_type = "invoice";
    c.letterhead = true;
    c.body = Font::Serif;
    c.bold = Font::SerifBold;
    c.leva = true;
    c.num = index % 2 == 0 ? Num::SpaceComma : Num::DotComma;
    c.date_style = DateStyle::DotsYear;
    c.date_label = "Дата:";
    c.total_label = "Всичко за плащане:";
    c.recipient_label = "Купувач:";
    c.eik_label = "ЕИК/БУЛСТАТ:";
    c.vat_no_label = "ДДС №:";
    c.phone_by_totals = true;
    const Party issuer = bg_party(rng, rng.pick(BG_SUPPLIERS));
    const Party recipient = bg_party(rng, rng.pick(CLIENTS));
    return classic(c, issuer, recipient, rng, index, zero_padded(rng.range(2000, 40000), 10),
                   some_date(rng, 2025));
}

// The client is taken by index, so six documents in a row go through the six clients and index 6
// starts again with the first. About half the titles are set with spaces between the letters,
// where a search for the plain word finds nothing.
Document sale_by_client(Rng& rng, int index) {
    Classic c;
    c.layout = "sale_by_client";
    c.title = rng.chance(0.5) ? "ФАКТУРА" : "Ф А К Т У Р А";
    c.doc_type = "invoice";
    c.issuer_label = "Продавач:";
    c.recipient_label = "Купувач:";
    c.issuer_left = index % 2 == 0;
    c.body = Font::Cond;
    c.bold = Font::CondBold;
    c.num = Num::DotComma;
    c.date_style = DateStyle::Iso;
    c.number_label = "Номер:";
    c.vat_label = "Начислен ДДС 20%:";
    c.total_label = "Обща стойност:";
    c.services = true;
    // The client company itself issues this one: the issuer on the page is the supplier.
    const Party issuer = bg_party(rng, CLIENTS[static_cast<size_t>(index) % CLIENTS.size()]);
    const Party recipient = bg_party(rng, rng.pick(BG_BUYERS));
    return classic(c, issuer, recipient, rng, index, zero_padded(rng.range(1, 900), 10),
                   some_date(rng, 2026));
}

Document credit_note(Rng& rng, int index) {
    const Date date = some_date(rng, 2026);
    // The invoice falls on the same day a month earlier: a note of 12 May refers to 12 April. In
    // January the month cannot go lower, so both dates are equal. Adding 0 days changes nothing
    // here, as the day is at most 28.
    const Date invoice_date = days_later({date.y, std::max(1, date.m - 1), date.d}, 0);
    const std::string ref = zero_padded(rng.range(1000, 9000), 10);
    Classic c;
    c.layout = "credit_note";
    c.title = "КРЕДИТНО ИЗВЕСТИЕ";
    c.doc_type = "credit";
    c.issuer_left = rng.chance(0.5);
    c.num = index % 2 == 0 ? Num::SpaceComma : Num::PlainDot;
    c.date_style = index % 2 == 0 ? DateStyle::Dots : DateStyle::DotsYear;
    // Tied to the same parity as the styles above: even indices print a minus with spaced
    // thousands, odd ones print plain positive amounts, where the title alone marks the credit.
    c.sign = index % 2 == 0 ? -1 : 1;
    c.total_label = "Сума за възстановяване:";
    // This puts a second number and date on the page, those of the credited invoice. The record
    // holds the note's own.
    c.extra = {"към фактура № " + ref + " от " + date_text(invoice_date, c.date_style),
               rng.chance(0.5) ? "Основание: върната стока" : "Основание: отстъпка от цената"};
    const Party issuer = bg_party(rng, rng.pick(BG_SUPPLIERS));
    const Party recipient = bg_party(rng, rng.pick(CLIENTS));
    return classic(c, issuer, recipient, rng, index, zero_padded(rng.range(10, 400), 10), date);
}

// The date is drawn first because the validity line is worked out from it: 28 November plus 14
// days prints 12 December. Some titles lack the word for invoice, yet the record's type is
// proforma for both.
Document proforma(Rng& rng, int index) {
    const Date date = some_date(rng, 2026);
    Classic c;
    c.layout = "proforma";
    c.title = rng.chance(0.5) ? "ПРОФОРМА ФАКТУРА" : "ПРОФОРМА";
    c.doc_type = "proforma";
    c.letterhead = index % 2 == 1;
    c.body = Font::Serif;
    c.bold = Font::SerifBold;
    c.num = Num::SpaceComma;
    c.date_style = DateStyle::Dots;
    // Bank details are printed on each of these, and the record's payment value is accordingly "по
    // банка".
    c.force_bank = true;
    c.extra = {"Валидна до: " + date_text(days_later(date, 14), c.date_style)};
    const Party issuer = bg_party(rng, rng.pick(BG_SUPPLIERS));
    const Party recipient = bg_party(rng, rng.pick(CLIENTS));
    return classic(c, issuer, recipient, rng, index, zero_padded(rng.range(1, 300), 10), date);
}

// Dates print day first without zeros, so 5 March is 5/3/2026, and the currency stands just in the
// small line under the total.
Document bg_services(Rng& rng, int index) {
    Classic c;
    c.layout = "bg_services";
    c.title = "ФАКТУРА";
    c.doc_type = "invoice";
    c.issuer_label = "Изпълнител:";
    c.recipient_label = "Възложител:";
    c.issuer_left = rng.chance(0.5);
    c.letterhead = true;
    c.services = true;
    c.num = index % 2 == 0 ? Num::PlainComma : Num::SpaceComma;
    c.date_style = DateStyle::Slash;
    c.base_label = "Стойност без ДДС:";
    c.vat_label = "ДДС (20%):";
    c.total_label = "Всичко:";
    c.currency_word = false;
    c.phone_by_totals = true;
    const Party issuer = bg_party(rng, rng.pick(BG_SUPPLIERS));
    const Party recipient = bg_party(rng, rng.pick(CLIENTS));
    return classic(c, issuer, recipient, rng, index, zero_padded(rng.range(100, 3000), 10),
                   some_date(rng, 2026));
}

// ---------------------------------------------------------------------------------------------
// Foreign suppliers with reverse charge.

struct Foreign {
    // The VAT number starts with two country letters, which eu_english cuts off for the bank line,
    // so entries must keep that form.
    std::string name, vat, street, city;
};
const std::vector<Foreign> EN_SUPPLIERS = {
    {"Helix Cloud Services Ltd", "IE6388047V", "14 Harcourt Street", "Dublin 2, Ireland"},
    {"Northgate Software Ltd", "IE3451987KH", "Unit 5, Lapps Quay", "Cork, Ireland"},
    {"Brightwave Media B.V.", "NL859012345B01", "Keizersgracht 212", "1016 DX Amsterdam"},
    {"Larkspur Digital Ltd", "MT24681357", "Triq il-Kbira 33", "Sliema SLM 1549, Malta"},
    {"Corvid Analytics AB", "SE556677889901", "Sveavägen 41", "111 34 Stockholm"}};
const std::vector<Foreign> DE_SUPPLIERS = {
    {"Adler Maschinenbau GmbH", "DE284716530", "Industriestraße 12", "80939 München"},
    {"Nordwind Logistik GmbH", "DE312045876", "Am Sandtorkai 5", "20457 Hamburg"},
    {"Kessler & Sohn KG", "DE147258369", "Löwentorstraße 88", "70376 Stuttgart"},
    {"Tannenhof Elektrotechnik GmbH", "ATU57384921", "Annenstraße 19", "8020 Graz"},
    {"Weidemann Industriebedarf GmbH", "DE219876543", "Hafenweg 3", "48155 Münster"}};

// The page gives the buyer's VAT number but not the EIK, while the record holds the EIK: it has to
// be read as the VAT number without BG. The issuer has no EIK, so that field is empty in the
// record.
Document eu_english(Rng& rng, int index) {
    Document d = start("eu_en_reverse", index);
    Page& p = d.pages[0];
    const Foreign& s = EN_SUPPLIERS[static_cast<size_t>(index) % EN_SUPPLIERS.size()];
    const Party buyer = bg_party(rng, rng.pick(CLIENTS));
    const Date date = some_date(rng, 2026);
    const std::string number = "INV-2026-" + zero_padded(rng.range(10, 2400), 4);
    const Num n = Num::CommaDot;
    // Slash puts the day first here too, although the page is in English: 5 March is 5/3/2026.
    const DateStyle ds = index % 2 == 0 ? DateStyle::Iso : DateStyle::Slash;

    put(p, 45, 62, s.name, 15, Font::SansBold);
    put(p, 45, 76, s.street + ", " + s.city, 8, Font::Sans);
    put(p, 45, 87, "VAT ID: " + s.vat, 8, Font::Sans);
    put(p, 550, 62, "INVOICE", 22, Font::SansBold, Align::Right);
    put(p, 430, 90, "Invoice number:", 8.5, Font::Sans, Align::Right);
    put(p, 550, 90, number, 8.5, Font::SansBold, Align::Right);
    put(p, 430, 103, "Invoice date:", 8.5, Font::Sans, Align::Right);
    put(p, 550, 103, date_text(date, ds), 8.5, Font::Sans, Align::Right);
    put(p, 430, 116, "Due date:", 8.5, Font::Sans, Align::Right);
    // A second date under the first; the record keeps the invoice date.
    put(p, 550, 116, date_text(days_later(date, 30), ds), 8.5, Font::Sans, Align::Right);

    put(p, 45, 150, "Bill to:", 9, Font::SansBold);
    put(p, 45, 164, buyer.name, 10, Font::Sans);
    put(p, 45, 177, buyer.address + ", " + buyer.city + ", Bulgaria", 8.5, Font::Sans);
    put(p, 45, 189, "VAT number: " + buyer.vat, 8.5, Font::Sans);

    const std::vector<std::string> items = {
        "Cloud hosting plan, monthly", "Software licence (annual)", "Consulting services",
        "Premium support plan",        "API usage overage",         "Onboarding workshop"};
    std::vector<Line> lines;
    const int count = rng.range(1, 4);
    // Rate 0 in the last place makes sums return no VAT, so total equals net. Unit prices run from
    // 9.00 to 900.00.
    for (int i = 0; i < count; ++i)
        lines.push_back({rng.pick(items), "", rng.range(1, 10), rng.range(900, 90000), 0});
    const Sums sm = sums(lines);
    std::vector<std::vector<std::string>> rows;
    for (const auto& l : lines)
        rows.push_back({l.name, std::to_string(l.qty), money(l.price, n), "0%", money(l.net(), n)});
    double y = table(p, 45, 215,
                     {{"Description", 235, Align::Left},
                      {"Qty", 45, Align::Right},
                      {"Unit price", 85, Align::Right},
                      {"VAT", 45, Align::Right},
                      {"Amount (EUR)", 95, Align::Right}},
                     rows, 8.5, Font::Sans, Font::SansBold, false);
    y += 22;
    put(p, 440, y, "Subtotal", 9, Font::Sans, Align::Right);
    put(p, 550, y, money(sm.net, n), 9, Font::Sans, Align::Right);
    put(p, 440, y + 14, "VAT 0%", 9, Font::Sans, Align::Right);
    put(p, 550, y + 14, money(0, n), 9, Font::Sans, Align::Right);
    put(p, 440, y + 32, "Total due (EUR)", 11, Font::SansBold, Align::Right);
    put(p, 550, y + 32, money(sm.total(), n), 11, Font::SansBold, Align::Right);
    put(p, 45, y + 60, "Reverse charge: VAT to be accounted for by the recipient", 8.5,
        Font::SansBold);
    put(p, 45, y + 72, "under Article 196 of Council Directive 2006/112/EC.", 8.5, Font::Sans);
    put(p, 45, y + 100, "Payment by bank transfer within 30 days.", 8.5, Font::Sans);
    // The first two characters give the country: a VAT number starting with IE yields IE for both
    // the IBAN and the BIC.
    const std::string country = s.vat.substr(0, 2);
    put(p, 45, y + 112,
        "IBAN: " + country + digits(rng, 2) + " " + digits(rng, 4) + " " + digits(rng, 4) + " " +
            digits(rng, 4) + " " + digits(rng, 4) + "   BIC: " + "HLXC" + country + "2D",
        8.5, Font::Sans);
    put(p, 45, y + 124,
        "Questions? billing@" + std::string(index % 2 ? "helix.example" : "nw.example") +
            "  Phone +353 1 " + digits(rng, 3) + " " + digits(rng, 4),
        8.5, Font::Sans);

    // The VAT is a true 0.0, which the page states, and not a missing value. Payment is by bank
    // because the text below the totals asks for a transfer.
    d.truth = {s.name, "",        buyer.name, buyer.eik,  iso(date),
               number, "invoice", "EUR",      "по банка", as_amount(sm.total()),
               0.0};
    return d;
}

// Laid out at fixed heights down to the table, then relative to its end. Invoice date and service
// date are printed with the same value, so either gives the date in the record.
Document eu_german(Rng& rng, int index) {
    Document d = start("eu_de_reverse", index);
    Page& p = d.pages[0];
    const Foreign& s = DE_SUPPLIERS[static_cast<size_t>(index) % DE_SUPPLIERS.size()];
    const Party buyer = bg_party(rng, rng.pick(CLIENTS));
    const Date date = some_date(rng, 2026);
    const std::string number = "RE-2026-" + zero_padded(rng.range(100, 9000), 5);
    const Num n = Num::DotComma;

    put(p, 45, 40, s.name + " · " + s.street + " · " + s.city, 6.5, Font::Serif);
    put(p, 45, 70, buyer.name, 10, Font::Serif);
    put(p, 45, 83, buyer.address, 10, Font::Serif);
    put(p, 45, 96, buyer.city + ", Bulgarien", 10, Font::Serif);
    put(p, 45, 109, "USt-IdNr.: " + buyer.vat, 9, Font::Serif);
    put(p, 550, 60, s.name, 13, Font::SerifBold, Align::Right);
    put(p, 550, 74, s.street, 8.5, Font::Serif, Align::Right);
    put(p, 550, 86, s.city, 8.5, Font::Serif, Align::Right);
    put(p, 550, 98, "USt-IdNr.: " + s.vat, 8.5, Font::Serif, Align::Right);

    put(p, 45, 160, "Rechnung", 16, Font::SerifBold);
    put(p, 45, 180, "Rechnungsnummer: " + number, 9.5, Font::Serif);
    put(p, 45, 193, "Rechnungsdatum: " + date_text(date, DateStyle::Dots), 9.5, Font::Serif);
    put(p, 45, 206, "Leistungsdatum: " + date_text(date, DateStyle::Dots), 9.5, Font::Serif);
    // Five more digits on the same height as the invoice number; they are printed but do not enter
    // the record.
    put(p, 350, 180, "Kundennummer: " + digits(rng, 5), 9.5, Font::Serif);

    const std::vector<std::string> items = {"Hydraulikpumpe HP-200",  "Dichtungssatz DN50",
                                            "Wartung und Inspektion", "Frachtkosten",
                                            "Ersatzteil Lager 6204",  "Steuerplatine Typ B"};
    std::vector<Line> lines;
    const int count = rng.range(2, 5);
    // The lines carry rate 0 for the same reason as in eu_english; here prices go from 15.00 to
    // 1,200.00.
    for (int i = 0; i < count; ++i)
        lines.push_back({rng.pick(items), "Stk.", rng.range(1, 8), rng.range(1500, 120000), 0});
    const Sums sm = sums(lines);
    std::vector<std::vector<std::string>> rows;
    int pos = 0;
    for (const auto& l : lines)
        rows.push_back({std::to_string(++pos), l.name, std::to_string(l.qty) + " Stk.",
                        money(l.price, n) + " €", money(l.net(), n) + " €"});
    double y = table(p, 45, 230,
                     {{"Pos.", 35, Align::Centre},
                      {"Bezeichnung", 215, Align::Left},
                      {"Menge", 60, Align::Right},
                      {"Einzelpreis", 95, Align::Right},
                      {"Gesamt", 100, Align::Right}},
                     rows, 9, Font::Serif, Font::SerifBold, true);
    y += 22;
    put(p, 440, y, "Nettobetrag", 9.5, Font::Serif, Align::Right);
    put(p, 550, y, money(sm.net, n) + " €", 9.5, Font::Serif, Align::Right);
    put(p, 440, y + 14, "USt. 0 %", 9.5, Font::Serif, Align::Right);
    put(p, 550, y + 14, money(0, n) + " €", 9.5, Font::Serif, Align::Right);
    hline(p, 330, 550, y + 20);
    put(p, 440, y + 34, "Rechnungsbetrag", 11, Font::SerifBold, Align::Right);
    put(p, 550, y + 34, money(sm.total(), n) + " €", 11, Font::SerifBold, Align::Right);
    put(p, 45, y + 64, "Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge).", 9,
        Font::SerifBold);
    put(p, 45, y + 77, "Innergemeinschaftliche Leistung, Art. 196 MwStSystRL.", 9, Font::Serif);
    put(p, 45, y + 100, "Zahlbar innerhalb von 14 Tagen ohne Abzug per Überweisung.", 9,
        Font::Serif);
    // The bank and the phone in the footer, as German letters have them.
    hline(p, 45, 550, 770, 0.4);
    // Fixed at the foot of the page. The body stays well above: five lines and the header end at
    // 230 + 6 x 15.75 = 324.5, and the last sentence stands 122 lower, near 447.
    put(p, 45, 782,
        "Sparkasse Nordtal · IBAN DE" + digits(rng, 2) + " " + digits(rng, 4) + " " +
            digits(rng, 4) + " " + digits(rng, 4) + " " + digits(rng, 4) + " " + digits(rng, 2) +
            " · BIC NORDDEFFXXX",
        7, Font::Serif);
    put(p, 45, 792,
        "Tel. +49 89 " + digits(rng, 4) + "-" + digits(rng, 2) +
            " · Geschäftsführer: Klaus Brenner · Amtsgericht München HRB " + digits(rng, 6),
        7, Font::Serif);

    d.truth = {s.name, "",        buyer.name, buyer.eik,  iso(date),
               number, "invoice", "EUR",      "по банка", as_amount(sm.total()),
               0.0};
    return d;
}

// ---------------------------------------------------------------------------------------------
// Two VAT rates: accommodation at 9 %, the rest at 20 %, VAT per line and per rate.

Document two_rates(Rng& rng, int index) {
    // Even indices use decimal commas, plain dates and payment by card; odd ones use decimal
    // points, dates with "г." and cash.
    Document d = start("two_rates", index);
    Page& p = d.pages[0];
    const std::vector<std::string> hotels = {"Бяла Лилия Хотели ЕООД", "Боровец Резорт АД",
                                             "Морска Звезда Хотел ООД", "Панорама Банско ЕООД",
                                             "Старият Дъб Хотели ООД"};
    const Party issuer = bg_party(rng, hotels[static_cast<size_t>(index) % hotels.size()]);
    const Party buyer = bg_party(rng, rng.pick(CLIENTS));
    const Date date = some_date(rng, 2026);
    const std::string number = zero_padded(rng.range(10000, 99999), 10);
    const Num n = index % 2 == 0 ? Num::PlainComma : Num::PlainDot;
    const DateStyle ds = index % 2 == 0 ? DateStyle::Dots : DateStyle::DotsYear;

    put(p, 45, 55, issuer.name, 14, Font::SansBold);
    put(p, 45, 69, "гр. " + issuer.city + ", " + issuer.address + ", тел. " + issuer.phone, 8,
        Font::Sans);
    put(p, 45, 81, "ЕИК " + issuer.eik + ", ИН по ДДС " + issuer.vat, 8, Font::Sans);
    p.rules.push_back({45, 100, 550, 124, 0, 0.88, true});
    put(p, 297, 117, "ФАКТУРА № " + number, 13, Font::SansBold, Align::Centre);
    put(p, 45, 145, "Дата: " + date_text(date, ds), 9.5, Font::Sans);
    put(p, 45, 170, "Получател: " + buyer.name, 9.5, Font::SansBold);
    put(p, 45, 183, "ЕИК: " + buyer.eik + "    ДДС №: " + buyer.vat, 9, Font::Sans);
    put(p, 45, 196, "Адрес: гр. " + buyer.city + ", " + buyer.address, 9, Font::Sans);
    put(p, 45, 209, "Получил: " + buyer.manager, 9, Font::Sans);

    std::vector<Line> lines;
    // One draw serves both rooms and the parking, so their quantities agree with one stay.
    const int nights = rng.range(1, 5);
    lines.push_back({"Нощувка, двойна стая", "нощ", nights, rng.range(6000, 16000), 9});
    lines.push_back({"Нощувка, единична стая", "нощ", nights, rng.range(4500, 9000), 9});
    if (rng.chance(0.6)) lines.push_back({"Мини бар", "бр.", 1, rng.range(400, 4000), 20});
    // This line is added unconditionally, as are the rooms at 9 %, so both rates have a base and
    // neither block of totals below is ever empty.
    lines.push_back(
        {"Наем на конферентна зала", "час", rng.range(2, 8), rng.range(2500, 9000), 20});
    if (rng.chance(0.5)) lines.push_back({"Паркинг", "ден", nights, rng.range(500, 1500), 20});
    // Kept per rate here, where sums would return just the two totals, because the page prints
    // base and VAT for each rate. The rounding is the same as in sums, once per rate, so 123.45 at
    // 9 % is 1111.05 cents and becomes 11.11.
    std::map<int, long long> net_by_rate, vat_by_rate;
    for (const auto& l : lines)
        net_by_rate[l.rate] += l.net();
    long long vat_total = 0, net_total = 0;
    for (const auto& [rate, net] : net_by_rate) {
        vat_by_rate[rate] = std::llround(static_cast<double>(net) * rate / 100.0);
        vat_total += vat_by_rate[rate];
        net_total += net;
    }
    double y = table(p, 45, 235,
                     {{"№", 20, Align::Centre},
                      {"Услуга", 170, Align::Left},
                      {"Мярка", 35, Align::Centre},
                      {"К-во", 40, Align::Right},
                      {"Цена", 55, Align::Right},
                      {"ДДС %", 40, Align::Right},
                      {"ДДС", 60, Align::Right},
                      {"Стойност", 85, Align::Right}},
                     line_rows(lines, n, true), 8, Font::Sans, Font::SansBold, true);
    y += 20;
    const double lx = 450, vx = 550;
    // Each rate takes two lines and 26 of height, so y ends under the second block, where the
    // overall VAT goes.
    for (const int rate : {9, 20}) {
        put(p, lx, y, "Данъчна основа " + std::to_string(rate) + " %:", 8.5, Font::Sans,
            Align::Right);
        put(p, vx, y, money(net_by_rate[rate], n), 8.5, Font::Sans, Align::Right);
        put(p, lx, y + 12, "ДДС " + std::to_string(rate) + " %:", 8.5, Font::Sans, Align::Right);
        put(p, vx, y + 12, money(vat_by_rate[rate], n), 8.5, Font::Sans, Align::Right);
        y += 26;
    }
    put(p, lx, y, "Общо ДДС:", 9, Font::SansBold, Align::Right);
    put(p, vx, y, money(vat_total, n), 9, Font::SansBold, Align::Right);
    put(p, lx, y + 18, "Сума за плащане (EUR):", 10.5, Font::SansBold, Align::Right);
    put(p, vx, y + 18, money(net_total + vat_total, n), 10.5, Font::SansBold, Align::Right);
    // Chosen by parity and not by some_payment, so these invoices always state how they were paid.
    const Payment pay = index % 2 == 0 ? Payment{"с карта", "Платено с карта (ПОС)"}
                                       : Payment{"в брой", "Платено в брой"};
    // Counted back from the end of the rate blocks, which puts it level with the base at 20 %.
    put(p, 45, y - 26, pay.printed, 9, Font::Sans);
    put(p, 45, y - 14, "Рецепция: " + issuer.phone, 9, Font::Sans);
    put(p, 45, 760, "Туристическият данък не е включен в стойността на услугите.", 7.5, Font::Sans);

    // The record has one VAT figure, the sum over both rates.
    d.truth = {issuer.name,         issuer.eik,
               buyer.name,          buyer.eik,
               iso(date),           number,
               "invoice",           "EUR",
               pay.value,           as_amount(net_total + vat_total),
               as_amount(vat_total)};
    return d;
}

// ---------------------------------------------------------------------------------------------
// A long invoice: lines run over to a second page, the totals are only on the second page.

Document multipage(Rng& rng, int index) {
    Document d = start("multipage", index);
    // Both pages are made before a reference to one is taken: adding a page later could move the
    // first in memory and leave p1 pointing at nothing.
    d.pages.emplace_back();
    const Party issuer = bg_party(rng, rng.pick(BG_SUPPLIERS));
    const Party buyer = bg_party(rng, rng.pick(CLIENTS));
    const Date date = some_date(rng, 2026);
    const std::string number = zero_padded(rng.range(1000, 60000), 10);
    const Num n = index % 2 == 0 ? Num::SpaceComma : Num::DotComma;
    const Font body = index % 2 == 0 ? Font::Sans : Font::Cond;
    const Font bold = index % 2 == 0 ? Font::SansBold : Font::CondBold;

    Page& p1 = d.pages[0];
    put(p1, 297, 55, "ФАКТУРА", 18, bold, Align::Centre);
    put(p1, 297, 74, "№ " + number + " / " + date_text(date, DateStyle::Dots), 11, bold,
        Align::Centre);
    put(p1, 45, 105, "Получател:", 9, bold);
    put(p1, 45, 118, buyer.name, 9.5, bold);
    put(p1, 45, 130, "ЕИК " + buyer.eik + ", ДДС № " + buyer.vat, 8.5, body);
    put(p1, 45, 142, "гр. " + buyer.city + ", " + buyer.address, 8.5, body);
    put(p1, 310, 105, "Доставчик:", 9, bold);
    put(p1, 310, 118, issuer.name, 9.5, bold);
    put(p1, 310, 130, "ЕИК " + issuer.eik + ", ДДС № " + issuer.vat, 8.5, body);
    put(p1, 310, 142, "гр. " + issuer.city + ", " + issuer.address, 8.5, body);

    // 44 to 56 lines are more than the first page takes, so both tables have rows. Prices are kept
    // between 0.80 and 60.00.
    const auto lines = make_lines(rng, rng.range(44, 56), false, 20, 80, 6000);
    const auto rows = line_rows(lines, n);
    const std::vector<Col> cols = {{"№", 25, Align::Centre},     {"Артикул", 230, Align::Left},
                                   {"Мярка", 40, Align::Centre}, {"К-во", 50, Align::Right},
                                   {"Цена", 70, Align::Right},   {"Сума", 90, Align::Right}};
    // Page one takes 38 rows, leaving 6 to 18 for page two. With the header they reach 160 + 39 x
    // 14 = 706, above the carried sum at 720 and the page number at 815. The split below needs at
    // least this many rows.
    const size_t first = 38;
    // The rows were numbered before the split, so the second page goes on with 39.
    std::vector<std::vector<std::string>> a(rows.begin(), rows.begin() + first),
        b(rows.begin() + first, rows.end());
    // The net of the first page's lines, printed under its table as the amount carried over. It is
    // neither the base nor the total of the invoice, though it is the one sum on that page.
    long long page_sum = 0;
    for (size_t i = 0; i < first; ++i)
        page_sum += lines[i].net();
    double y = table(p1, 45, 160, cols, a, 8, body, bold, false);
    put(p1, 450, y + 14, "Пренос:", 8.5, body, Align::Right);
    put(p1, 550, y + 14, money(page_sum, n), 8.5, body, Align::Right);
    put(p1, 297, 815, "стр. 1 от 2", 7.5, body, Align::Centre);

    Page& p2 = d.pages[1];
    put(p2, 45, 50, "Фактура № " + number + " (продължение)", 9, bold);
    y = table(p2, 45, 65, cols, b, 8, body, bold, false);
    // Taken over the lines of both pages, so it includes what page one carried over.
    const Sums s = sums(lines);
    y += 22;
    put(p2, 450, y, "Данъчна основа:", 9, body, Align::Right);
    put(p2, 550, y, money(s.net, n), 9, body, Align::Right);
    put(p2, 450, y + 14, "ДДС 20 %:", 9, body, Align::Right);
    put(p2, 550, y + 14, money(s.vat, n), 9, body, Align::Right);
    put(p2, 450, y + 32, "Всичко за плащане:", 10.5, bold, Align::Right);
    put(p2, 550, y + 32, money(s.total(), n) + " EUR", 10.5, bold, Align::Right);
    const Bank& bank = rng.pick(BANKS);
    put(p2, 45, y, "Плащане: по банков път", 8.5, body);
    put(p2, 45, y + 12, "IBAN " + bg_iban(rng, bank), 8.5, body);
    put(p2, 45, y + 24, "BIC " + bank.bic, 8.5, body);
    put(p2, 45, y + 36, "Тел.: " + issuer.phone, 8.5, body);
    put(p2, 45, y + 90, "Съставил: " + issuer.manager, 8.5, body);
    put(p2, 297, 815, "стр. 2 от 2", 7.5, body, Align::Centre);

    d.truth = {issuer.name,     issuer.eik, buyer.name, buyer.eik,  iso(date),
               number,          "invoice",  "EUR",      "по банка", as_amount(s.total()),
               as_amount(s.vat)};
    return d;
}

// ---------------------------------------------------------------------------------------------
// A fiscal cash receipt on 80 mm paper, in the printer's monospaced type.

Document receipt(Rng& rng, int index) {
    Document d = start("receipt", index);
    const std::vector<std::string> shops = {"Мегамаркет Родина ЕООД", "Горивна База Север ООД",
                                            "Аптеки Здраве 7 ЕООД", "Техномаркет Плюс АД",
                                            "Пекарна Житен Клас ООД"};
    const Party issuer = bg_party(rng, shops[static_cast<size_t>(index) % shops.size()]);
    // Every third receipt is in leva and dated 2025. Payment goes by parity further down, so six
    // indices cover currency and payment together.
    const bool leva = index % 3 == 2;
    const Date date = some_date(rng, leva ? 2025 : 2026);
    const std::string number = zero_padded(rng.range(100, 99999), 7);
    const std::string device = "DT" + digits(rng, 6);
    const std::vector<std::string> goods = {
        "ХЛЯБ ДОБРУДЖА 500Г", "КИСЕЛО МЛЯКО 3,6%", "СИРЕНЕ 400Г",
        "КАФЕ ЕСПРЕСО",       "ВОДА 1,5Л",         "БАТЕРИИ AA 4БР",
        "ХАРТИЕНИ КЪРПИ",     "ПАРАЦЕТАМОЛ 500МГ", "ДИЗЕЛ",
        "ПРЕПАРАТ СЪДОВЕ"};
    const int count = rng.range(2, 7);
    std::vector<std::pair<std::string, long long>> items;
    // A gross sum: shelf prices contain the VAT, and its share is 20/120. A total of 24.00 holds
    // 4.00 of VAT, where 20 % of the total would wrongly give 4.80.
    long long total = 0;
    for (int i = 0; i < count; ++i) {
        const long long v = rng.range(59, 2899);
        items.push_back({rng.pick(goods), v});
        total += v;
    }
    // Prices include VAT at 20 %; the receipt states the VAT in the sum.
    const long long vat = std::llround(static_cast<double>(total) * 20.0 / 120.0);
    const bool card = index % 2 == 1;

    const double w = 226.8;  // 80 mm
    d.width = w;
    const double size = 8;
    const double left = 12, right = w - 12;
    // Rows are gathered first and drawn later, because the height of the paper depends on how many
    // there are.
    std::vector<std::pair<std::string, std::string>> rows;  // left text, right text
    // A leading \x01 marks a row as centred; the drawing loop tests for it and cuts it off before
    // printing.
    auto centre = [&](const std::string& s) { rows.push_back({"\x01" + s, ""}); };
    const std::string sep(42, '-');
    centre(issuer.name);
    centre("гр. " + issuer.city);
    centre(issuer.address);
    centre("ЕИК: " + issuer.eik);
    centre("ЗДДС № " + issuer.vat);
    centre("Обект: магазин №" + std::to_string(rng.range(1, 40)));
    rows.push_back({sep, ""});
    for (const auto& [name, v] : items)
        rows.push_back({name, money(v, Num::PlainDot) + " Б"});
    rows.push_back({sep, ""});
    rows.push_back({"МЕЖДИННА СУМА", money(total, Num::PlainDot)});
    rows.push_back({"ДДС Б = 20,00%", money(vat, Num::PlainDot)});
    rows.push_back({"ОБЩА СУМА", money(total, Num::PlainDot) + (leva ? " лв." : " EUR")});
    long long tendered = total;
    if (card) {
        rows.push_back({"КАРТА", money(total, Num::PlainDot)});
    } else {
        // The customer hands over the next multiple of 5.00 above the total: 12.34 is paid with
        // 15.00 and gets 2.66 back. An exact 10.00 is paid with 15.00 too, so the change is at
        // least a cent and the cash given exceeds the total.
        tendered = ((total / 500) + 1) * 500;
        rows.push_back({"В БРОЙ", money(tendered, Num::PlainDot)});
        rows.push_back({"РЕСТО", money(tendered - total, Num::PlainDot)});
    }
    rows.push_back({sep, ""});
    rows.push_back({std::to_string(count) + " АРТИКУЛА", ""});
    rows.push_back({"№ " + number + "   " + date_text(date, DateStyle::Dots) + " " +
                        two(rng.range(8, 21)) + ":" + two(rng.range(0, 59)) + ":" +
                        two(rng.range(0, 59)),
                    ""});
    // The receipt number appears again inside this longer code, after the device number and four
    // more digits.
    rows.push_back({"УНП: " + device + "-0" + digits(rng, 3) + "-" + number, ""});
    centre("ФУ № " + device + "   ФП № 50" + digits(rng, 6));
    centre("ФИСКАЛЕН БОН");

    const double line_h = size * 1.45;
    // 40 at top and bottom plus 11.6 for each row. Three articles paid in cash make 22 rows, so
    // the paper is 335.2 high.
    d.height = 40 + line_h * static_cast<double>(rows.size()) + 40;
    Page& p = d.pages[0];
    double y = 36;
    for (const auto& [l, r] : rows) {
        if (!l.empty() && l[0] == '\x01') {
            put(p, w / 2, y, l.substr(1), size, Font::Mono, Align::Centre);
        } else {
            // The total is found by its text, so the label here must stay the same as in the row
            // pushed above, or it loses its bold type.
            put(p, left, y, l, size, l == "ОБЩА СУМА" ? Font::MonoBold : Font::Mono);
            if (!r.empty())
                put(p, right, y, r, size, l == "ОБЩА СУМА" ? Font::MonoBold : Font::Mono,
                    Align::Right);
        }
        y += line_h;
    }
    // A receipt names no buyer, hence the two empty fields. The total is the price of the goods,
    // not the cash handed over.
    d.truth = {issuer.name,
               issuer.eik,
               "",
               "",
               iso(date),
               number,
               "receipt",
               leva ? "BGN" : "EUR",
               card ? "с карта" : "в брой",
               as_amount(total),
               as_amount(vat)};
    return d;
}

// ---------------------------------------------------------------------------------------------
// A compact invoice of a small trader, in one column, as a spreadsheet template prints it;
// some issuers are not registered for VAT and charge none.

Document compact(Rng& rng, int index) {
    Document d = start("compact", index);
    Page& p = d.pages[0];
    const Party issuer = bg_party(rng, rng.pick(BG_SUPPLIERS));
    const Party buyer = bg_party(rng, rng.pick(CLIENTS));
    const Date date = some_date(rng, 2026);
    const std::string number = zero_padded(rng.range(1, 500), 10);
    // Several places depend on this together: the issuer's VAT number is left out, the lines get
    // rate 0, the VAT is 0 and the legal ground is printed. Changing one without the others would
    // make the page contradict itself.
    const bool no_vat = index % 2 == 1;
    const Num n = index % 3 == 0 ? Num::PlainComma : Num::DotComma;
    const DateStyle ds = index % 2 == 0 ? DateStyle::Slash : DateStyle::Iso;
    const Font f = Font::Mono, fb = Font::MonoBold;

    put(p, 60, 70, "Фактура No " + number + " / " + date_text(date, ds), 11, fb);
    put(p, 60, 100, "Доставчик: " + issuer.name, 9, f);
    put(p, 60, 112, "           ЕИК " + issuer.eik + (no_vat ? "" : ", ДДС " + issuer.vat), 9, f);
    put(p, 60, 124, "           " + issuer.city + ", " + issuer.address, 9, f);
    put(p, 60, 144, "Получател: " + buyer.name, 9, f);
    put(p, 60, 156, "           ЕИК " + buyer.eik + ", ДДС " + buyer.vat, 9, f);
    put(p, 60, 168, "           " + buyer.city + ", " + buyer.address, 9, f);

    // Mostly services, at 10.00 to 300.00 a unit.
    const auto lines = make_lines(rng, rng.range(1, 4), true, no_vat ? 0 : 20, 1000, 30000);
    long long net = 0;
    double y = 200;
    put(p, 60, y, "Описание", 8.5, fb);
    put(p, 330, y, "К-во", 8.5, fb, Align::Right);
    put(p, 430, y, "Цена", 8.5, fb, Align::Right);
    put(p, 540, y, "Сума", 8.5, fb, Align::Right);
    hline(p, 60, 540, y + 4, 0.4);
    y += 16;
    for (const auto& l : lines) {
        put(p, 60, y, l.name, 8.5, f);
        put(p, 330, y, std::to_string(l.qty), 8.5, f, Align::Right);
        put(p, 430, y, money(l.price, n), 8.5, f, Align::Right);
        put(p, 540, y, money(l.net(), n), 8.5, f, Align::Right);
        net += l.net();
        y += 13;
    }
    hline(p, 60, 540, y - 6, 0.4);
    // One rate applies to all lines, so rounding once on the net gives what sums would give.
    const long long vat = no_vat ? 0 : std::llround(static_cast<double>(net) * 0.2);
    y += 10;
    // Net, VAT and amount due share one line of text, so the labels and not the position tell them
    // apart. The record takes the last two.
    put(p, 60, y,
        "Общо: " + money(net, n) + "   ДДС" + (no_vat ? " 0%: " : " 20%: ") + money(vat, n) +
            "   За плащане: " + money(net + vat, n) + " EUR",
        9, fb);
    if (no_vat) {
        put(p, 60, y + 16, "Основание за неначисляване на ДДС: чл. 113, ал. 9 от ЗДДС", 8.5, f);
    }
    const Payment pay = some_payment(rng);
    // When no payment way was drawn, nothing is printed and the record's field stays empty.
    if (!pay.value.empty()) put(p, 60, y + 32, "Плащане: " + pay.printed, 8.5, f);
    put(p, 60, y + 70, "Съставил: " + issuer.manager + "      тел. " + issuer.phone, 8.5, f);

    d.truth = {issuer.name,   issuer.eik, buyer.name, buyer.eik, iso(date),
               number,        "invoice",  "EUR",      pay.value, as_amount(net + vat),
               as_amount(vat)};
    return d;
}

// ---------------------------------------------------------------------------------------------

using Maker = std::function<Document(Rng&, int)>;

// Built on the first call and then shared. The order counts, because the position of a layout
// enters its seeds: put new layouts at the end, as one in the middle would change the documents of
// those after it. The names must equal the layout name that each maker sets.
const std::vector<std::pair<std::string, Maker>>& makers() {
    static const std::vector<std::pair<std::string, Maker>> all = {
        {"bg_classic", bg_classic},    {"bg_leva", bg_leva},
        {"eu_en_reverse", eu_english}, {"eu_de_reverse", eu_german},
        {"two_rates", two_rates},      {"multipage", multipage},
        {"receipt", receipt},          {"sale_by_client", sale_by_client},
        {"credit_note", credit_note},  {"proforma", proforma},
        {"bg_services", bg_services},  {"compact", compact}};
    return all;
}

}  // namespace

// In table order; these are the names that the filter of make_corpus accepts.
std::vector<std::string> layout_names() {
    std::vector<std::string> names;
    for (const auto& [name, make] : makers())
        names.push_back(name);
    return names;
}

// Makes per_layout documents for each layout, with indices from first on: first 12 and per_layout
// 3 give 12, 13 and 14. An empty filter takes every layout, and a name not in the table gives an
// empty result without an error.
std::vector<Document> make_corpus(int per_layout, const std::string& only, int first) {
    std::vector<Document> docs;
    std::uint32_t layout_no = 0;
    for (const auto& [name, make] : makers()) {
        // Counted before the filter, so a layout asked for alone yields the same seeds as in the
        // whole corpus.
        ++layout_no;
        if (!only.empty() && only != name) continue;
        for (int i = first; i < first + per_layout; ++i) {
            // Layout 3 with index 5 is seeded with 20263005. The step of 1000 keeps the layouts
            // apart for indices from 0 to 999; index 1000 of one layout would share its seed with
            // index 0 of the next.
            Rng rng(20260000u + layout_no * 1000u + static_cast<std::uint32_t>(i));
            docs.push_back(make(rng, i));
        }
    }
    return docs;
}

}  // namespace tavrix::heldout
