// Line items read from PDF files: the cell and label rules, the header map, lines from tables
// and text lines, and whole documents made with cairo (ruled tables, text-only invoices).

#include "common/text.h"
#include "lines/lines_private.h"
#include "testkit/doc_corpus.h"
#include "testkit/pdf_fixtures.h"
#include "testkit/ruled_pdf.h"
#include "testkit/temp_home.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

namespace tavrix::lines {
namespace {

namespace fs = std::filesystem;
using testing::RuledPage;
using testing::RuledTable;

// Turns lines into JSON text for failure messages, so a wrong count shows what was read.
std::string show(const std::vector<Line>& lines) {
    Json all = Json::array();
    for (const auto& l : lines)
        all.push_back(line_json(l));
    return all.dump();
}

// A directory for one test. Paths made with operator/ are good for as long as the object lives,
// because its destructor removes the directory with its contents; declare it ahead of what uses
// the files.
class TempDir {
  public:
    TempDir() : dir_(testing::make_temp_dir("lines_extract")) {}
    ~TempDir() { fs::remove_all(dir_); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

  private:
    fs::path dir_;
};

// ---- Cells, headings and labels ------------------------------------------------------------

void expect_numbers() {
    // Kept outside a test so that the same table runs under the default and the users' locale.
    // Blanks, no-break and thin spaces and line breaks may group digits, and either comma or point
    // may mark decimals. A text with both marks is refused, since which one groups cannot be told.
    // "+3" and "1e3" are refused although the C library would read them.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"1 234,56", 1234.56},
        {"1\u00a0234,56", 1234.56},
        {"1\u202f234.5", 1234.5},
        {"1\u2009234", 1234.0},
        {"12.", 12.0},
        {",5", 0.5},
        {"-12,50", -12.5},
        {"1 234\n,56", 1234.56},
        {"1.234,56", std::nullopt},
        {"1,234.56", std::nullopt},
        {"20%", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"+3", std::nullopt},
        {"1e3", std::nullopt},
        {"12 лв.", std::nullopt},
    };
    // The explicit string_view picks the text overload; a plain const char* could convert to Json
    // just as well.
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(_red_num(std::string_view(text)), want) << text;
    }
    EXPECT_EQ(_red_num(Json(12.5)), 12.5);
    EXPECT_EQ(_red_num(Json(3)), 3.0);
    EXPECT_EQ(_red_num(Json("12,50")), 12.5);
    EXPECT_EQ(_red_num(Json()), std::nullopt);
    // A JSON true must not count as the number 1.
    EXPECT_EQ(_red_num(Json(true)), std::nullopt);
}

TEST(LinesCells, NumbersFromCells) {
    expect_numbers();
}

TEST(LinesCells, NumbersFromCellsUnderTheUsersLocale) {
    // The guard has to be in place before the table runs; a parser that followed the locale would
    // read the decimal point differently here.
    testing::UserLocale bg;
    expect_numbers();
}

// A yes or no on the look of a cell. Up to six decimals pass, so 3,123456 is a number and
// 3,1234567 is not. A bare run of 16 digits is refused as well.
TEST(LinesCells, NumberCells) {
    const std::pair<const char*, bool> cases[] = {
        {"1 234,56", true}, {" 12 ", true}, {"-5", true},        {"1\n234", true},
        {"3,123456", true}, {"20%", false}, {"1.234,56", false}, {"3,1234567", false},
        {"", false},        {"   ", false}, {"бр.", false},      {"1234567890123456", false},
    };
    for (const auto& [cell, want] : cases)
        EXPECT_EQ(_red_e_chislo(cell), want) << cell;
}

// Headings are compared after folding: lower case for Cyrillic too, line breaks and runs of blanks
// as one space, ends trimmed.
TEST(LinesCells, HeadingText) {
    EXPECT_EQ(_red_norm("  Ед.\nЦЕНА   без  ДДС "), "ед. цена без ддс");
    EXPECT_EQ(_red_norm("ＡＭＯＵＮＴ"), "amount");  // full-width letters fold under NFKC
    EXPECT_EQ(_red_norm(""), "");
}

// Two checks work together. _red_sbor_ne_e_pozicia judges the label text alone, and _sbor_red
// judges a whole line, where a quantity or price can change the answer.
TEST(LinesLabels, TotalRows) {
    const char* sums[] = {"Общо",
                          "Общо за плащане:",
                          "ДДС 20%",
                          "Д.Д.С. 20 %",
                          "Данъчна основа",
                          "Междинна сума",
                          "Обща сума лв.",
                          "Сума с ДДС",
                          "Total",
                          "Carried forward",
                          "Пренос от предходна страница",
                          "  **ОБЩО:** "};
    for (const char* name : sums) {
        Line line;
        line.ime = name;
        line.stoinost = 10;
        EXPECT_TRUE(_red_sbor_ne_e_pozicia(name)) << name;
        EXPECT_TRUE(_sbor_red(line)) << name;
    }
    EXPECT_FALSE(_red_sbor_ne_e_pozicia("Стойност без ДДС - общо"));
    // An opening "Общо" is not enough to make a total, or the hall rental here would be lost.
    // "Сума" does count as a total on a line that has a value and nothing else.
    for (const char* name : {"Стойност", "Доставка", "Общо ползване на зала", "", "Сума"}) {
        Line line;
        line.ime = name;
        EXPECT_EQ(_sbor_red(line), std::string(name) == "Сума") << name;
    }
    EXPECT_FALSE(_red_sbor_ne_e_pozicia(std::string(41, 'x')));

    // A bare "Пренос" is also an item (transport) when it has a quantity or a price.
    Line prenos;
    prenos.ime = "Пренос";
    prenos.stoinost = 10;
    EXPECT_TRUE(_sbor_red(prenos));
    prenos.kolichestvo = 1;
    prenos.cena = 10;
    EXPECT_FALSE(_sbor_red(prenos));
    // The capitals show that case is ignored. With the quantity cleared below, the price of 10 is
    // left, and that alone keeps the line an item.
    prenos.ime = "ПРЕХВЪРЛЯНЕ";
    prenos.kolichestvo.reset();
    EXPECT_FALSE(_sbor_red(prenos));
    // The label check still says total here, as it sees no numbers. Code that has the whole line
    // should ask _sbor_red instead.
    EXPECT_TRUE(_red_sbor_ne_e_pozicia("Пренос"));
    // Only a bare carry-over word is an item; a longer carry-over label never is.
    prenos.ime = "Пренос към следваща страница";
    EXPECT_TRUE(_sbor_red(prenos));
}

// ---- Header map ------------------------------------------------------------------------------

TEST(LinesHeader, LongestWordWins) {
    // HeaderMap lists zero-based columns in the order name, unit, quantity, price, value, with -1
    // for a column that is absent. {0, -1, 1, 2, 3} therefore reads: name in column 0, no unit,
    // quantity in 1, price in 2, value in 3.
    struct Case {
        TableRow head;
        std::optional<HeaderMap> want;
    };
    const Case cases[] = {
        {{"№", "Наименование", "Мярка", "Количество", "Ед. цена", "Стойност"},
         HeaderMap{1, 2, 3, 4, 5}},
        // A heading with two name words counts by the longer; a unit column by "мерна единица".
        {{"Код", "Описание на услугата", "Мерна единица", "К-во", "Цена", "Сума"},
         HeaderMap{1, 2, 3, 4, 5}},
        {{"Артикул", "Quantity", "Unit", "Amount"}, HeaderMap{0, -1, 1, 2, 3}},
        {{"Стока", "Количество", "Единична цена", "Стойност"}, HeaderMap{0, -1, 1, 2, 3}},
        // "Стойност на услугата" is the value column (the longer word); its name word "услуга"
        // then goes to the column that has only that word.
        {{"Услуга", "Стойност на услугата"}, HeaderMap{0, -1, -1, -1, 1}},
        // Without a value column (or a name column) there is no map.
        {{"Наименование", "Количество", "Цена"}, std::nullopt},
        {{"Мярка", "Количество", "Стойност"}, std::nullopt},
        {{"", "", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = _red_po_zaglavie(Table{c.head, {}, {}});
        // Presence is compared first. After that a case without a map has nothing more to check,
        // and the members can be read without touching an empty optional.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << Json(c.head).dump();
        if (!got) continue;
        EXPECT_EQ(got->ime, c.want->ime) << Json(c.head).dump();
        EXPECT_EQ(got->mqrka, c.want->mqrka) << Json(c.head).dump();
        EXPECT_EQ(got->kolichestvo, c.want->kolichestvo) << Json(c.head).dump();
        EXPECT_EQ(got->cena, c.want->cena) << Json(c.head).dump();
        EXPECT_EQ(got->stoinost, c.want->stoinost) << Json(c.head).dump();
    }
}

// With a net and a gross value column the line's value is the net one, whatever their order:
// splits set line values against the document's base, which is net of VAT.
TEST(LinesHeader, NetValueColumnOverGross) {
    const TableRow heads[] = {
        {"Наименование", "К-во", "Цена", "Стойност без ДДС", "Стойност с ДДС"},
        {"Наименование", "К-во", "Цена", "Стойност с ДДС", "Стойност без ДДС"},
        {"Наименование", "К-во", "Цена", "Стойност", "Стойност с ДДС"},
    };
    // The expected zero-based column for each heading row. In the third row a plain "Стойност"
    // beside one marked with VAT is taken as the net column.
    const int net[] = {3, 4, 3};
    for (size_t i = 0; i < std::size(heads); ++i) {
        const auto map = _red_po_zaglavie(Table{heads[i]});
        ASSERT_TRUE(map);
        EXPECT_EQ(map->stoinost, net[i]) << i;
    }
    // A gross column alone is still the value column.
    const auto only_gross = _red_po_zaglavie(Table{{"Наименование", "Сума с ДДС"}});
    ASSERT_TRUE(only_gross);
    EXPECT_EQ(only_gross->stoinost, 1);

    // The values read have to be 10 and 40, the net ones. Taking 12 and 48 would give 60 against a
    // document base of 50.
    const Table table = {
        {"Наименование", "К-во", "Цена", "Стойност без ДДС", "Стойност с ДДС"},
        {"Хартия", "2", "5,00", "10,00", "12,00"},
        {"Тонер", "1", "40,00", "40,00", "48,00"},
    };
    const auto lines = _red_ot_tablici(std::vector<Table>{table});
    ASSERT_EQ(lines.size(), 2u) << show(lines);
    EXPECT_EQ(lines[0].stoinost, 10.0);
    EXPECT_EQ(lines[1].stoinost, 40.0);
}

// ---- The table finder ------------------------------------------------------------------------

// A page drawn by hand: rules and words whose characters are 5 points wide, 8 high.
struct Drawing {
    run::PdfPageLayout page;
    // A rule is stored as its direction, its fixed coordinate, and its start and end along the
    // other axis: y, then x from and to for a horizontal one, x, then y from and to for a vertical
    // one.
    void h(double y, double x0, double x1) { page.rules.push_back({true, y, x0, x1}); }
    void v(double x, double y0, double y1) { page.rules.push_back({false, x, y0, y1}); }
    void box(double x0, double y0, double x1, double y1) {
        h(y0, x0, x1);
        h(y1, x0, x1);
        v(x0, y0, y1);
        v(x1, y0, y1);
    }
    void word(double x, double top, const std::string& text) {
        // Walks code points and not bytes, so a two-byte Cyrillic letter becomes one character of
        // the page and advances x by 5 once.
        for (char32_t c : common::to_u32(text)) {
            run::PdfChar ch;
            ch.x0 = x;
            ch.x1 = x + 5;
            ch.top = top;
            ch.bottom = top + 8;
            ch.size = 8;
            ch.blank = c == U' ';
            ch.text = common::to_utf8(std::u32string(1, c));
            page.chars.push_back(ch);
            x += 5;
        }
    }
};

// Covers the finder's tolerance. Edges at 100.3 and 100, or 300.4 and 300, have to be taken as one
// grid line; otherwise slivers would appear as extra columns.
TEST(LinesGrid, CellsFromRules) {
    Drawing d;
    // Each cell framed on its own, a little off, as some writers draw them; a 0.4 pt double rule
    // under the heading; a last row whose first cell spans two columns.
    d.box(100.3, 100, 200, 120);
    d.box(200, 100.5, 300.4, 120);
    d.box(300, 100, 400, 120);
    // At 120.4 this lies right beside the rule at 120. Taken on its own it would add a row 0.4
    // high.
    d.h(120.4, 100, 400);
    d.box(100, 120, 200, 150);
    d.box(200, 120, 300, 150);
    d.box(300, 120, 400, 150);
    // Spans two columns. The row still comes out with three cells, the covered one empty, so
    // column numbers from the heading keep fitting.
    d.box(100, 150, 300, 170);
    d.box(300, 150, 400, 170);
    d.word(105, 105, "Име");
    d.word(205, 105, "К-во");
    d.word(305, 105, "Сума");
    d.word(105, 125, "Кабел");
    // Placed 12 points below "Кабел" inside the same frame, so the cell's text gets a line break
    // and not a new row.
    d.word(105, 137, "бял");  // a second line in the cell
    d.word(205, 125, "2");
    d.word(305, 125, "3,50");
    d.word(105, 155, "Общо");
    d.word(305, 155, "3,50");
    // Lies in no cell, so it must not turn up in a table.
    d.word(120, 300, "извън таблицата");
    // A second table lower on the page, and a frame of a single cell.
    d.box(100, 400, 200, 420);
    d.box(100, 420, 200, 440);
    d.word(105, 405, "Б");
    d.box(50, 600, 500, 700);
    const auto tables = _tables_on_page(d.page);
    // The gap between 170 and 400 separates the first two grids, and the lone frame makes a table
    // of one empty cell. Results are expected from the top of the page downwards.
    ASSERT_EQ(tables.size(), 3u);
    const Table want = {{"Име", "К-во", "Сума"}, {"Кабел\nбял", "2", "3,50"}, {"Общо", "", "3,50"}};
    EXPECT_EQ(Json(tables[0]).dump(), Json(want).dump());
    EXPECT_EQ(Json(tables[1]).dump(), Json(Table{{"Б"}, {""}}).dump());
    EXPECT_EQ(Json(tables[2]).dump(), Json(Table{{""}}).dump());
}

// A cell needs its four sides in full. The left rule covers 100 to 110 of a row that ends at 120,
// and the right one starts at 125 in a row that begins at 120.
TEST(LinesGrid, RulesThatDoNotCloseMakeNoCells) {
    Drawing d;
    // Horizontal rules, and verticals that stop short of the next rule.
    d.h(100, 100, 400);
    d.h(120, 100, 400);
    d.h(140, 100, 400);
    d.v(100, 100, 110);
    d.v(400, 125, 140);
    d.word(105, 105, "Име");
    EXPECT_TRUE(_tables_on_page(d.page).empty());
}

// ---- Lines from tables -----------------------------------------------------------------------

TEST(LinesTables, HeadedTableWithSumRowAndWrappedName) {
    const Table table = {
        {"№", "Наименование", "Мярка", "Количество", "Ед. цена", "Стойност"},
        {"1", "Кабел NYM\n3x2,5", "м", "100", "1,20", "120,00"},
        {"", "(бял)", "", "", "", ""},
        {"2", "Контакт шуко", "бр.", "10", "3,50", "35,00"},
        {"3", "Отстъпка", "", "", "", "-5,00"},
        {"", "", "", "", "", ""},
        {"", "Общо:", "", "", "", "150,00"},
        {"", "ДДС 20%", "", "", "", "30,00"},
    };
    const auto lines = _red_ot_tablici(std::vector<Table>{table});
    ASSERT_EQ(lines.size(), 3u) << show(lines);
    // The line break inside the cell becomes a space, and the continuation row is joined with
    // another.
    EXPECT_EQ(lines[0].ime, "Кабел NYM 3x2,5 (бял)");
    EXPECT_EQ(lines[0].mqrka, "м");
    EXPECT_EQ(lines[0].kolichestvo, 100.0);
    EXPECT_EQ(lines[0].cena, 1.2);
    EXPECT_EQ(lines[0].stoinost, 120.0);
    // The row number under "№" must not be taken for an article code.
    EXPECT_EQ(lines[0].kod, "");
    EXPECT_EQ(lines[1].ime, "Контакт шуко");
    EXPECT_EQ(lines[2].ime, "Отстъпка");
    EXPECT_EQ(lines[2].stoinost, -5.0);
    EXPECT_EQ(lines[2].kolichestvo, std::nullopt);
}

// "1.234,56" is refused as a number, so the row counts as one without a value. Its name joins the
// line above, whose 100 stays untouched.
TEST(LinesTables, ValueThatIsNoNumberContinuesTheLineAbove) {
    const Table table = {
        {"Наименование", "Стойност"},
        {"Услуга", "100,00"},
        {"по договор", "1.234,56"},
    };
    const auto lines = _red_ot_tablici(std::vector<Table>{table});
    ASSERT_EQ(lines.size(), 1u) << show(lines);
    EXPECT_EQ(lines[0].ime, "Услуга по договор");
    EXPECT_EQ(lines[0].stoinost, 100.0);
}

TEST(LinesTables, RowsByStructure) {
    // Ten number columns: the last three are quantity, price and value.
    const TableRow ten = {"1", "2", "3", "4", "5", "6", "7", "3", "2,50", "7,50"};
    const auto l = _red_po_stroezh(ten);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->kolichestvo, 3.0);
    EXPECT_EQ(l->cena, 2.5);
    EXPECT_EQ(l->stoinost, 7.5);
    EXPECT_EQ(l->ime, "1");  // the longest text left of the quantity, the leftmost of equals

    // A row with each part present: the row number is passed over, the code and the longer name
    // are told apart, and the word between quantity and price is the unit.
    const auto full =
        _red_po_stroezh({"1", "ABC-1234", "Тонер касета\nHP 26A", "2", "кутия", "89,90", "179,80"});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->kod, "ABC-1234");
    EXPECT_EQ(full->ime, "Тонер касета HP 26A");
    EXPECT_EQ(full->mqrka, "кутия");
    EXPECT_EQ(full->kolichestvo, 2.0);

    // A code that begins the name is part of the name, not a code.
    const auto in_name = _red_po_stroezh({"X100", "X100 Тонер", "1", "5,00", "5,00"});
    ASSERT_TRUE(in_name);
    EXPECT_EQ(in_name->kod, "");
    EXPECT_EQ(in_name->ime, "X100 Тонер");

    // Quantity, price and value need three number cells. These rows have two, because "20%" does
    // not count as a number.
    EXPECT_FALSE(_red_po_stroezh({"Кафе", "2", "3,00"}));
    EXPECT_FALSE(_red_po_stroezh({"Кафе", "20%", "2", "3,00"}));
}

TEST(LinesTables, WhichTablesCount) {
    // The blank last row matters: it brings the table to three rows. two_rows below has the same
    // heading and item without it and yields nothing.
    const Table headed_single = {{"Наименование", "Стойност"}, {"Абонамент", "30,00"}, {"", ""}};
    // One matching row under no heading is weak evidence, so nothing is read from it. headless_two
    // has two such rows and is accepted, less its total.
    const Table headless_single = {{"Абонамент", "1", "30,00", "30,00"}, {"a", "b"}, {"", ""}};
    const Table headless_two = {{"Абонамент", "1", "30,00", "30,00"},
                                {"Монтаж", "2", "10,00", "20,00"},
                                {"Общо", "", "", "50,00"}};
    const Table two_rows = {{"Наименование", "Стойност"}, {"Абонамент", "30,00"}};
    EXPECT_EQ(_red_ot_tablici(std::vector<Table>{headed_single}).size(), 1u);
    EXPECT_EQ(_red_ot_tablici(std::vector<Table>{headless_single}).size(), 0u);
    EXPECT_EQ(_red_ot_tablici(std::vector<Table>{headless_two}).size(), 2u);
    EXPECT_EQ(_red_ot_tablici(std::vector<Table>{two_rows}).size(), 0u);
    // A table of one row too many cannot be read as several: tables are read in order.
    const auto both = _red_ot_tablici(std::vector<Table>{headless_two, headed_single});
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[2].ime, "Абонамент");
}

// ---- Lines from text -------------------------------------------------------------------------

TEST(LinesText, ItemLines) {
    struct Case {
        const char* text;
        std::optional<Line> want;  // n and ok not compared
    };
    auto line = [](std::string kod, std::string ime, std::string mqrka, double q, double p,
                   double v) {
        Line l;
        l.kod = std::move(kod);
        l.ime = std::move(ime);
        l.mqrka = std::move(mqrka);
        l.kolichestvo = q;
        l.cena = p;
        l.stoinost = v;
        return l;
    };
    const Case cases[] = {
        {"Кабел NYM 3x2,5 100 м 1,20 120,00", line("", "Кабел NYM 3x2,5", "м", 100, 1.2, 120)},
        {"Услуга по поддръжка бр. 1 250,00 250,00",
         line("", "Услуга по поддръжка", "бр.", 1, 250, 250)},
        {"Лаптоп Dell 2 бр 1 250,00 2 500,00", line("", "Лаптоп Dell", "бр", 2, 1250, 2500)},
        {"ABC-123456 Тонер касета HP 2 бр. 45,50 91,00",
         line("ABC-123456", "Тонер касета HP", "бр.", 2, 45.5, 91)},
        {"  - Почистване 3 ЧАСА 25,00 75,00 ", line("", "Почистване", "ЧАСА", 3, 25, 75)},
        {"Отстъпка за лоялност 1 бр. -10,00 -10,00",
         line("", "Отстъпка за лоялност", "бр.", 1, -10, -10)},
        // Three numbers that do not multiply are no item.
        {"Фактура 0000001234 1 бр 12,00 99,00", std::nullopt},
        {"Сметка IBAN BG12 3 м 4 5", std::nullopt},
        // The name must keep at least 4 characters.
        {"... Абв 2 бр. 1,00 2,00", std::nullopt},
        // Missing by 2 % is too far; by 0.04 on 3.00 is within 0.05.
        {"Материали 1 бр. 100,00 102,00", std::nullopt},
        {"Материали 1 бр. 3,04 3,00", line("", "Материали", "бр.", 1, 3.04, 3)},
        // 1 % of a large value is the allowance.
        {"Материали 1 бр. 10 000,00 10 090,00", line("", "Материали", "бр.", 1, 10000, 10090)},
    };
    // The last rows test the allowance, which is the larger of 0.05 and 1 % of the value. 100
    // against 102 misses by 2 and fails, 3.04 against 3.00 misses by 0.04 and passes, and 10000
    // against 10090 misses by 90 and passes.
    for (const auto& c : cases) {
        const auto got = _red_ot_tekst(c.text);
        // A case without an expected line demands an empty result, not a line with blank members.
        if (!c.want) {
            EXPECT_TRUE(got.empty()) << c.text << " " << show(got);
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.text;
        EXPECT_EQ(got[0].kod, c.want->kod) << c.text;
        EXPECT_EQ(got[0].ime, c.want->ime) << c.text;
        EXPECT_EQ(got[0].mqrka, c.want->mqrka) << c.text;
        EXPECT_EQ(got[0].kolichestvo, c.want->kolichestvo) << c.text;
        EXPECT_EQ(got[0].cena, c.want->cena) << c.text;
        EXPECT_EQ(got[0].stoinost, c.want->stoinost) << c.text;
    }
}

// The ok flag is a tighter test than the one that lets a line in. The heading and the total row
// are dropped before numbering, so the numbers run 1 to 3 without gaps.
TEST(LinesText, OkFlagAndNumbering) {
    const auto got =
        _izberi_redove({},
                       "Заглавие на фактура\nМатериали 1 бр. 3,04 3,00\nМатериали 1 бр. 3,02 3,00\n"
                       "Общо 1 бр. 5,00 5,00\nДоставка 1 бр. 5,00 5,00");
    EXPECT_EQ(got.kak, "текст");
    ASSERT_EQ(got.lines.size(), 3u) << show(got.lines);
    EXPECT_EQ(got.lines[0].n, 1);
    EXPECT_EQ(got.lines[0].ok, false);  // 0.04 off: kept, but flagged
    EXPECT_EQ(got.lines[1].ok, true);   // 0.02 off is within
    EXPECT_EQ(got.lines[2].ime, "Доставка");
    EXPECT_EQ(got.lines[2].n, 3);
}

TEST(LinesText, TablesOrText) {
    // Makes lines with a name and a value but no quantity or price, so the product check has
    // nothing to work on.
    auto table_lines = [](int n) {
        std::vector<Line> lines(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            lines[size_t(i)].ime = "Ред от таблица " + std::to_string(i + 1);
            lines[size_t(i)].stoinost = 10;
        }
        return lines;
    };
    std::string five;
    for (int i = 1; i <= 5; ++i)
        five += "Стока номер " + std::to_string(i) + " 2 бр. 5,00 10,00\n";
    // One line from tables against five from text: the text wins, as a single table line may be a
    // chance match.
    const auto one = _izberi_redove(table_lines(1), five);
    EXPECT_EQ(one.kak, "текст");
    EXPECT_EQ(one.lines.size(), 5u);
    EXPECT_EQ(one.lines[0].ok, true);
    // Two table lines are enough to be believed, even though the text offers five.
    const auto two = _izberi_redove(table_lines(2), five);
    EXPECT_EQ(two.kak, "таблица");
    ASSERT_EQ(two.lines.size(), 2u);
    EXPECT_EQ(two.lines[1].n, 2);
    // Unset, not false: without quantity and price the line was not checked.
    EXPECT_EQ(two.lines[1].ok, std::nullopt);
    // One table line and one text line: the table's line stays.
    const auto tie = _izberi_redove(table_lines(1), "Стока номер 1 2 бр. 5,00 10,00");
    EXPECT_EQ(tie.kak, "таблица");
    EXPECT_EQ(tie.lines.size(), 1u);
    const auto none = _izberi_redove({}, "нищо тук");
    // Finding nothing is reported under the table name with no lines, so callers have to look at
    // the lines and not just at kak.
    EXPECT_EQ(none.kak, "таблица");
    EXPECT_TRUE(none.lines.empty());
}

// ---- Whole documents -------------------------------------------------------------------------

const std::vector<double> SIX = {25, 215, 45, 60, 70, 80};
// Goes with SIX: six headings for six widths. Rows of a table that uses these widths need six
// cells as well, with empty strings for blanks.
const std::vector<std::string> HEAD = {"№",          "Наименование", "Мярка",
                                       "Количество", "Ед. цена",     "Стойност"};

TEST(LinesPdf, RuledTableWithWrappedNameAndSumRow) {
    TempDir dir;
    // The same table is drawn twice, with stroked and with filled rules, because the finder has to
    // recognise both ways of drawing a line.
    for (bool filled : {false, true}) {
        RuledTable t;
        t.widths = SIX;
        t.filled = filled;
        t.rows = {HEAD,
                  {"1", "Кабел NYM 3x2,5 мм2,\nмедни жила, бял", "м", "100", "1,20", "120,00"},
                  {"2", "Контакт шуко", "бр.", "10", "3,50", "35,00"},
                  {"3", "Лампа LED 10W", "бр.", "4", "1 250,00", "5 000,00"},
                  {"", "Общо:", "", "", "", "5 155,00"}};
        RuledPage page;
        page.texts = {{40, 60, "ФАКТУРА № 0000000042 / 01.03.2026", 12},
                      {40, 90, "Доставчик: Пример ООД, ЕИК 123456789", 9}};
        page.tables = {t};
        const auto pdf = dir / (filled ? "filled.pdf" : "stroked.pdf");
        testing::write_ruled_pdf(pdf, {page});
        const auto got = izvleki_redove(pdf);
        EXPECT_EQ(got.kak, "таблица") << filled;
        // Three items; the sum row is dropped although its 5 155,00 sits in the value column like
        // the others.
        ASSERT_EQ(got.lines.size(), 3u) << filled << show(got.lines);
        EXPECT_EQ(got.lines[0].ime, "Кабел NYM 3x2,5 мм2, медни жила, бял");
        EXPECT_EQ(got.lines[0].mqrka, "м");
        EXPECT_EQ(got.lines[0].kolichestvo, 100.0);
        EXPECT_EQ(got.lines[0].cena, 1.2);
        EXPECT_EQ(got.lines[0].stoinost, 120.0);
        // 100 × 1.20 = 120, so the product check passes on a line taken from a table.
        EXPECT_EQ(got.lines[0].ok, true);
        // The grouped "1 250,00" has to survive as one number: 4 × 1250 = 5000.
        EXPECT_EQ(got.lines[2].cena, 1250.0);
        EXPECT_EQ(got.lines[2].stoinost, 5000.0);
        EXPECT_EQ(got.lines[2].n, 3);
    }
}

// The five number columns between name and quantity are there to mislead. Reading from the right
// gives 200 × 0.05 = 10 for the second row.
TEST(LinesPdf, TenColumnTableWithoutHeadings) {
    TempDir dir;
    RuledTable t;
    t.widths = {30, 150, 35, 35, 35, 35, 35, 40, 50, 60};
    t.rows = {{"1", "Болт M8", "10", "20", "30", "40", "50", "100", "0,15", "15,00"},
              {"2", "Шайба M8", "10", "20", "30", "40", "50", "200", "0,05", "10,00"},
              {"3", "Гайка M8", "10", "20", "30", "40", "50", "100", "0,10", "10,00"}};
    const auto pdf = dir / "ten.pdf";
    testing::write_ruled_pdf(pdf, {RuledPage{{}, {t}}});
    const auto got = izvleki_redove(pdf);
    EXPECT_EQ(got.kak, "таблица");
    ASSERT_EQ(got.lines.size(), 3u) << show(got.lines);
    EXPECT_EQ(got.lines[1].ime, "Шайба M8");
    EXPECT_EQ(got.lines[1].kolichestvo, 200.0);
    EXPECT_EQ(got.lines[1].cena, 0.05);
    EXPECT_EQ(got.lines[1].stoinost, 10.0);
}

TEST(LinesPdf, TableOverTwoPages) {
    TempDir dir;
    RuledTable first, second;
    first.widths = second.widths = SIX;
    first.rows = {HEAD};
    for (int i = 1; i <= 3; ++i) {
        first.rows.push_back(
            {std::to_string(i), "Артикул " + std::to_string(i), "бр.", "1", "10,00", "10,00"});
    }
    // The carry-over row repeats the sum of the page. Counting it as an item would add those 30 a
    // second time.
    first.rows.push_back({"", "Пренос към следваща страница", "", "", "", "30,00"});
    second.top = 60;
    // The second page has no heading row and opens with a bare carry-over, which has neither
    // quantity nor price and is dropped.
    second.rows = {{"", "Пренос", "", "", "", "30,00"}};
    for (int i = 4; i <= 6; ++i) {
        second.rows.push_back(
            {std::to_string(i), "Артикул " + std::to_string(i), "бр.", "2", "5,00", "10,00"});
    }
    second.rows.push_back({"", "Пренос", "бр.", "1", "8,00", "8,00"});
    const auto pdf = dir / "two_pages.pdf";
    testing::write_ruled_pdf(pdf, {RuledPage{{}, {first}}, RuledPage{{}, {second}}});
    const auto got = izvleki_redove(pdf);
    EXPECT_EQ(got.kak, "таблица");
    // Three items from the first page, three from the second, and the transport row; both
    // carry-over rows are gone.
    ASSERT_EQ(got.lines.size(), 7u) << show(got.lines);
    // Numbering runs on over the page break instead of starting again at 1.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(got.lines[size_t(i)].ime, "Артикул " + std::to_string(i + 1));
        EXPECT_EQ(got.lines[size_t(i)].n, i + 1);
    }
    EXPECT_EQ(got.lines[3].kolichestvo, 2.0);
    // The transport item "Пренос" with a quantity and a price stays.
    EXPECT_EQ(got.lines[6].ime, "Пренос");
    EXPECT_EQ(got.lines[6].stoinost, 8.0);
}

TEST(LinesPdf, TextOnlyInvoice) {
    TempDir dir;
    const auto pdf = dir / "text.pdf";
    // Items laid out in columns on one baseline, as invoice programs print them.
    const double y0 = 200;
    std::vector<testing::PdfText> texts = {
        {40, 60, "ФАКТУРА № 0000000077 от 02.03.2026", 12},
        {40, 180, "Наименование", 9},
        {300, 180, "Кол.", 9},
        {400, 180, "Цена", 9},
        {480, 180, "Стойност", 9},
    };
    // The last row is a trap: 1 × 2711 = 2711 passes the product check, so its label alone keeps
    // it out. 2711 is also the sum of the items, 120 + 91 + 2500.
    const std::vector<std::vector<std::string>> items = {
        {"Кабел NYM 3x2,5", "100 м", "1,20", "120,00"},
        {"ABC-123456 Тонер касета HP", "2 бр.", "45,50", "91,00"},
        {"Лаптоп Dell", "2 бр", "1 250,00", "2 500,00"},
        {"Общо", "1 бр.", "2 711,00", "2 711,00"},
    };
    // Each item is written as four separate texts at different x on one baseline. They have to be
    // joined into one line again before the item pattern can match.
    for (size_t i = 0; i < items.size(); ++i) {
        const double y = y0 + 14 * double(i);
        texts.push_back({40, y, items[i][0], 9});
        texts.push_back({300, y, items[i][1], 9});
        texts.push_back({400, y, items[i][2], 9});
        texts.push_back({480, y, items[i][3], 9});
    }
    texts.push_back({40, 300, "ДДС 20%: 542,20     Сума за плащане: 3 253,20", 9});
    testing::write_ruled_pdf(pdf, {RuledPage{texts, {}}});
    // With no rules on the page there are no table lines, so the reading falls through to the
    // text.
    const auto got = izvleki_redove(pdf);
    EXPECT_EQ(got.kak, "текст");
    ASSERT_EQ(got.lines.size(), 3u) << show(got.lines);
    EXPECT_EQ(got.lines[0].ime, "Кабел NYM 3x2,5");
    EXPECT_EQ(got.lines[1].kod, "ABC-123456");
    EXPECT_EQ(got.lines[1].ime, "Тонер касета HP");
    EXPECT_EQ(got.lines[2].stoinost, 2500.0);
    EXPECT_EQ(got.lines[2].ok, true);

    // Set up after the first reading, so the same file is read once under each locale and must
    // give the same numbers.
    testing::UserLocale bg;
    const auto again = izvleki_redove(pdf);
    ASSERT_EQ(again.lines.size(), 3u);
    EXPECT_EQ(again.lines[2].cena, 1250.0);
}

// Invoices of every layout that prints items, as text PDFs: their lines add up to the base, so
// no item was lost and no sum row was taken for one.
TEST(LinesPdf, CorpusInvoicesAddUpToTheirBase) {
    TempDir dir;
    std::set<std::string> seen;
    for (const auto& doc : testsupport::make_corpus(44)) {
        if (doc.layout == "sample" || doc.layout == "receipt") continue;  // no item table
        // Takes the first document for each pair of layout and document type; insert reports false
        // for a pair already seen.
        if (!seen.insert(doc.layout + doc.truth["doc_type"].get<std::string>()).second) continue;
        const auto pdf = dir / (doc.id + ".pdf");
        ASSERT_TRUE(testsupport::write_pdf(doc, pdf));
        const auto got = izvleki_redove(pdf);
        ASSERT_FALSE(got.lines.empty()) << doc.id << " " << doc.layout;
        double sum = 0;
        for (const auto& line : got.lines) {
            sum += line.stoinost;
            EXPECT_EQ(line.ok, true) << doc.id << " " << show(got.lines);
        }
        // Item values are net, so they are held against the total less VAT, not against the total.
        const double base =
            doc.truth["amount_total"].get<double>() - doc.truth["vat"].get<double>();
        // Half a cent absorbs the floating point error of the additions but not a lost cent.
        EXPECT_NEAR(sum, base, 0.005) << doc.id << " " << doc.layout << " " << show(got.lines);
    }
    // Guards the loop itself: if the corpus shrank or the filters skipped too much, the checks
    // above would pass without having tested anything.
    EXPECT_GE(seen.size(), 10u);
}

TEST(LinesPdf, FilesThatAreNoTextPdf) {
    TempDir dir;
    // The upper-case extension shows that the file type is recognised without regard to case.
    const auto png = dir / "scan.PNG";
    testing::write_file(png, testing::make_png(20, 20));
    EXPECT_EQ(izvleki_redove(png).kak, "скан");
    const auto broken = dir / "broken.pdf";
    // Has the right extension and a PDF signature but no usable content. It is reported as an
    // error with no lines, as is the missing file below, and nothing is thrown.
    testing::write_file(broken, "%PDF-1.4\nnot really a pdf at all");
    const auto b = izvleki_redove(broken);
    EXPECT_EQ(b.kak, "грешка");
    EXPECT_TRUE(b.lines.empty());
    EXPECT_EQ(izvleki_redove(dir / "missing.pdf").kak, "грешка");
    // A scanned PDF opens but has neither tables nor text lines.
    const auto scanned = dir / "scanned.Pdf";
    // Differs from the broken file: the document opens, so this is no error but an empty result.
    testing::write_scanned_pdf(scanned);
    const auto s = izvleki_redove(scanned);
    EXPECT_EQ(s.kak, "таблица");
    EXPECT_TRUE(s.lines.empty());
}

}  // namespace
}  // namespace tavrix::lines
