// Chart file readers against real workbooks (LibreOffice-made fixtures, libxlsxwriter output,
// hand-built packages) and hostile files.

#include "accounts/accounts_private.h"
#include "common/cp1251.h"
#include "testkit/temp_home.h"
#include "testkit/user_locale.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <xlsxwriter.h>
#include <zip.h>
#include <cstring>

namespace tavrix::accounts {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::write_file;

const fs::path FIXTURES = fs::path(TAVRIX_SOURCE_DIR) / "tests/fixtures/charts";

std::string open_msg(const std::string& reason) {
    std::string m(MSG_CHART_OPEN);
    return m.replace(m.find("%s"), 2, reason);
}

class TempDir {
  public:
    TempDir() : dir_(make_temp_dir("tavrix-charts")) {}
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

  private:
    fs::path dir_;
};

// Writes a ZIP package with the given members (name, content).
void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& parts) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, content] : parts) {
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        ASSERT_NE(src, nullptr);
        const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        // The fastest deflate level keeps the large parts quick to write.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(z), 0);
}

const std::vector<ChartRow> ROWS_401 = {{"401", "Доставчици"},
                                        {"401/1", "Енел Строй ЕООД"},
                                        {"401/2", "Мега Груп, ООД"},
                                        {"401/6", "Алфа АД"}};

TEST(ChartRead, LibreOfficeXlsAndXlsxTurnoverSheets) {
    for (const char* name : {"401.xls", "401.xlsx"}) {
        SCOPED_TRACE(name);
        const auto parsed = chart_parse(FIXTURES / name);
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        // Heading lines and the "Общо" total row are skipped; balances are ignored.
        EXPECT_EQ(parsed.rows, ROWS_401);
        // The label wins over the telephone number on the same line.
        EXPECT_EQ(_chart_file_eik(FIXTURES / name), "123456789");
    }
    EXPECT_EQ(_chart_file_eik(FIXTURES / "other_company.xls"), "999888777");
}

TEST(ChartRead, XlsWholeNumbersReadAsDigits) {
    // LibreOffice stores the numeric account column as floating values; a whole one is an account.
    const auto sheet = _read_xls(FIXTURES / "numbers.xls");
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    ASSERT_FALSE(sheet.grid.empty());
    EXPECT_EQ(sheet.grid[0][0], "602");
    const auto parsed = chart_parse(FIXTURES / "numbers.xls");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const std::vector<ChartRow> expected = {{"602", "Разходи за външни услуги"},
                                            {"703", "Приходи от продажби"},
                                            {"4531", "ДДС за покупките"}};
    EXPECT_EQ(parsed.rows, expected);
}

TEST(ChartRead, XlsFormulaCellsGiveTheirSavedResults) {
    // Accounts, names and the heading's company number made by formulas (text and number
    // results); a fractional number and a boolean result are no accounts.
    const auto sheet = _read_xls(FIXTURES / "formulas.xls");
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    ASSERT_GE(sheet.grid.size(), 7u);
    EXPECT_EQ(sheet.grid[5][0], "703.5");
    EXPECT_EQ(sheet.grid[6][0], "TRUE");
    const auto parsed = chart_parse(FIXTURES / "formulas.xls");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const std::vector<ChartRow> expected = {
        {"401", "Доставчици"}, {"401/1", "Енел Строй ЕООД"}, {"602", "РАЗХОДИ ЗА УСЛУГИ"}};
    EXPECT_EQ(parsed.rows, expected);
    EXPECT_EQ(_chart_file_eik(FIXTURES / "formulas.xls"), "123456789");
}

TEST(ChartRead, DamagedWorkbooksAreAMessageForOurOwnReader) {
    // Every cut and a spread of flipped bytes of real workbooks: the reader answers a reason or a
    // sheet, never reads out of bounds (the sanitizer build checks that).
    for (const char* name : {"formulas.xls", "401.xls", "numbers.xls"}) {
        SCOPED_TRACE(name);
        const std::string bytes = testing::read_file(FIXTURES / name);
        for (size_t cut = 0; cut < bytes.size(); cut += 97) {
            bool supported = false;
            const auto sheet = _read_biff8_bytes(std::string_view(bytes).substr(0, cut), supported);
            if (cut < 512) {
                EXPECT_FALSE(sheet.error.empty()) << cut;
            }
        }
        for (size_t at = 0; at < bytes.size(); at += 13) {
            std::string broken = bytes;
            broken[at] = static_cast<char>(broken[at] ^ 0xFF);
            bool supported = false;
            (void)_read_biff8_bytes(broken, supported);
        }
    }
    // A sector chain that points at itself is a damaged file, not an endless loop.
    std::string looped = testing::read_file(FIXTURES / "numbers.xls");
    const auto u32_at = [&](size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, looped.data() + at, 4);  // little-endian file on a little-endian machine
        return v;
    };
    const std::uint32_t first_dir = u32_at(48);
    const size_t fat_entry = (size_t{u32_at(76)} + 1) * 512 + 4 * size_t{first_dir};
    ASSERT_GT(looped.size(), fat_entry + 4);
    std::memcpy(looped.data() + fat_entry, &first_dir, 4);
    bool supported = true;
    const auto sheet = _read_biff8_bytes(looped, supported);
    EXPECT_FALSE(sheet.error.empty());
}

TEST(ChartRead, XlsxFromLibxlsxwriterKeepsWholeNumbersAsDigits) {
    TempDir dir;
    const fs::path path = dir / "Chart.XLSM";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Сметки");
    worksheet_write_string(ws, 0, 0, "ЕИК", nullptr);
    worksheet_write_number(ws, 0, 2, 2034567891234, nullptr);
    worksheet_write_string(ws, 2, 0, "НОМЕР", nullptr);
    worksheet_write_string(ws, 2, 1, "Име", nullptr);
    worksheet_write_number(ws, 3, 0, 602, nullptr);
    worksheet_write_string(ws, 3, 1, "  Разходи за външни услуги ", nullptr);
    worksheet_write_number(ws, 4, 0, 1.5, nullptr);
    worksheet_write_string(ws, 4, 1, "дробно", nullptr);
    worksheet_write_string(ws, 5, 0, "453/1", nullptr);
    worksheet_write_boolean(ws, 5, 1, 1, nullptr);
    worksheet_write_formula_num(ws, 6, 0, "=700+3", nullptr, 703);
    worksheet_write_string(ws, 6, 1, "Приходи от продажби", nullptr);
    worksheet_write_string(ws, 8, 0, "602", nullptr);  // a repeat: the first name wins
    worksheet_write_string(ws, 8, 1, "друго име", nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    const auto sheet = _read_xlsx_bytes(testing::read_file(path));
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    EXPECT_EQ(sheet.grid[4][0], "1.5");
    EXPECT_EQ(sheet.grid[5][1], "TRUE");
    const auto parsed = chart_parse(path);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const std::vector<ChartRow> expected = {
        {"602", "Разходи за външни услуги"}, {"453/1", "TRUE"}, {"703", "Приходи от продажби"}};
    EXPECT_EQ(parsed.rows, expected);
    EXPECT_EQ(_chart_file_eik(path), "2034567891234");
}

// A package as other writers make it: absolute sheet target, a chart sheet before the
// worksheet, prefixed element names, inline and rich-text strings, rows and cells that skip.
TEST(ChartRead, XlsxPackageVariants) {
    TempDir dir;
    const std::string rels_ns =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string workbook =
        R"(<?xml version="1.0" encoding="UTF-8"?><x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:rel=")" +
        rels_ns +
        R"("><x:sheets><x:sheet name="Графика" sheetId="1" rel:id="c1"/><x:sheet name="Лист" sheetId="2" rel:id="w1"/></x:sheets></x:workbook>)";
    const std::string wb_rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="c1" Type=")" +
        rels_ns +
        R"(/chartsheet" Target="chartsheets/sheet1.xml"/>)"
        R"(<Relationship Id="w1" Type=")" +
        rels_ns +
        R"(/worksheet" Target="/xl/data/../worksheets/list.xml"/>)"
        R"(<Relationship Id="s1" Type=")" +
        rels_ns +
        R"(/sharedStrings" Target="strings.xml"/>)"
        R"(</Relationships>)";
    const std::string strings =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>Номер</t></si><si><t>Име</t></si>)"
        R"(<si><r><t>Енел</t></r><r><t xml:space="preserve"> </t></r><r><t>Строй</t></r><rPh><t>фонетика</t></rPh></si></sst>)";
    const std::string sheet =
        R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
        R"(<x:row r="2"><x:c r="A2" t="inlineStr"><x:is><x:t>Булстат: 175074752</x:t></x:is></x:c></x:row>)"
        R"(<x:row r="5"><x:c r="A5" t="s"><x:v>0</x:v></x:c><x:c r="B5" t="s"><x:v>1</x:v></x:c></x:row>)"
        R"(<x:row><x:c t="inlineStr"><x:is><x:t>401/6</x:t></x:is></x:c><x:c t="s"><x:v>2</x:v></x:c></x:row>)"
        R"(<x:row r="900000"><x:c r="B900000" t="str"><x:v>без номер</x:v></x:c>)"
        R"(<x:c r="A900000" t="inlineStr"><x:is><x:t>411/2</x:t></x:is></x:c></x:row>)"
        R"(<x:row r="900001"><x:c r="A900001" t="s"><x:v>77</x:v></x:c><x:c r="B900001" t="s"><x:v>2</x:v></x:c></x:row>)"
        R"(</x:sheetData></x:worksheet>)";
    const fs::path path = dir / "variants.xlsx";
    write_zip(path, {{"xl/workbook.xml", workbook},
                     {"xl/_rels/workbook.xml.rels", wb_rels},
                     {"xl/strings.xml", strings},
                     {"xl/worksheets/list.xml", sheet}});
    const auto parsed = chart_parse(path);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // Cells out of column order still land in their columns; an out-of-range shared string
    // index reads as an empty cell.
    const std::vector<ChartRow> expected = {{"401/6", "Енел Строй"}, {"411/2", "без номер"}};
    EXPECT_EQ(parsed.rows, expected);
    EXPECT_EQ(_chart_file_eik(path), "175074752");
}

const std::string MINIMAL_WORKBOOK =
    R"(<workbook xmlns:r="r"><sheets><sheet name="A" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const std::string MINIMAL_RELS =
    R"(<Relationships><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/)"
    R"(officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";

TEST(ChartRead, BadWorkbooksGiveTheOpenMessage) {
    TempDir dir;
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const std::string big(80u * 1024u * 1024u, ' ');
    const std::vector<Case> cases = {
        {"nosheet.xlsx",
         [](const fs::path& p) {
             write_zip(p, {{"xl/workbook.xml", "<workbook><sheets/></workbook>"},
                           {"xl/worksheets/sheet1.xml", "<worksheet/>"}});
         },
         "в книгата няма работен лист"},
        {"bomb.xlsx",
         [&](const fs::path& p) {
             write_zip(p, {{"xl/workbook.xml", MINIMAL_WORKBOOK},
                           {"xl/_rels/workbook.xml.rels", MINIMAL_RELS},
                           {"xl/worksheets/sheet1.xml", big}});
         },
         "частта xl/worksheets/sheet1.xml е твърде голяма след разархивиране"},
        {"text.xlsx", [](const fs::path& p) { write_file(p, "not a zip at all"); },
         "не е книга на Excel (.xlsx)"},
        {"page.xls",
         [](const fs::path& p) {
             write_file(p, "<html><body><table><tr><td>401/1</td></tr></table></body></html>");
         },
         "това е уеб страница (HTML), а не книга на Excel"},
        {"zip.xls",
         [](const fs::path& p) {
             write_zip(p, {{"a", "b"}});
         },
         "това е книга .xlsx с разширение .xls"},
        {"garbage.xls",
         [](const fs::path& p) {
             write_file(p,
                        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, 'x'));
         },
         ""},
        {"huge.csv",
         [](const fs::path& p) {
             write_file(p, "");
             fs::resize_file(p, 50u * 1024u * 1024u);
         },
         "файлът е по-голям от 20 MB"},
        {"huge.xls",
         [](const fs::path& p) {
             write_file(p, "");
             fs::resize_file(p, 50u * 1024u * 1024u);
         },
         "файлът е по-голям от 20 MB"},
        {"missing.csv", [](const fs::path&) {}, "файлът не може да се прочете"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        c.make(path);
        const auto parsed = chart_parse(path);
        EXPECT_TRUE(parsed.rows.empty());
        if (!c.reason.empty()) {
            EXPECT_EQ(parsed.error, open_msg(c.reason));
        } else {
            EXPECT_EQ(parsed.error.rfind("Файлът не се отваря (", 0), 0u) << parsed.error;
        }
        EXPECT_EQ(_chart_file_eik(path), "");
    }
}

TEST(ChartRead, DamagedXlsDoesNotTakeTheProcessDown) {
    // FreeXL reads past its buffers on this file; the reading happens in a child process, so
    // whatever it does there, this process answers with one of the reader's messages.
    const auto parsed = chart_parse(FIXTURES / "damaged.xls");
    const bool known = parsed.error.rfind("Файлът не се отваря (", 0) == 0 ||
                       parsed.error == MSG_CHART_EMPTY || parsed.ok();
    EXPECT_TRUE(known) << parsed.error;
    const auto eik_size = _chart_file_eik(FIXTURES / "damaged.xls").size();
    EXPECT_TRUE(eik_size == 0 || eik_size == 9 || eik_size == 13) << eik_size;
}

TEST(ChartRead, OtherExtensionsAreRefused) {
    TempDir dir;
    write_file(dir / "chart.ods", "401/1;Енел");
    EXPECT_EQ(chart_parse(dir / "chart.ods").error, MSG_CHART_EXTENSION);
    EXPECT_EQ(chart_parse(dir / "chart").error, MSG_CHART_EXTENSION);
}

TEST(ChartRead, CsvEncodingsAndSeparators) {
    TempDir dir;
    const std::string text =
        "Фирма „Енел“; ЕИК: 123456789\r\n"
        "Номер;Име;Салдо\r\n"
        "401/1;\"Енел Строй; ЕООД\";1,20\r\n"
        "401/2;\"Мега \"\"Груп\"\" ООД\";3,40\n"
        "401/2;повторение\r"
        "60;две цифри\n"
        "60201;пет цифри\n"
        "602/1/3;Дълбока\n";
    const std::vector<ChartRow> expected = {
        {"401/1", "Енел Строй; ЕООД"}, {"401/2", "Мега \"Груп\" ООД"}, {"602/1/3", "Дълбока"}};
    const std::vector<std::pair<std::string, std::string>> files = {
        {"utf8.csv", text},
        {"bom.CSV", "\xEF\xBB\xBF" + text},
        {"cp1251.txt", common::cp1251_encode(text)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        write_file(dir / name, bytes);
        const auto parsed = chart_parse(dir / name);
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        EXPECT_EQ(parsed.rows, expected);
        EXPECT_EQ(_chart_file_eik(dir / name), "123456789");
    }

    // More commas than semicolons: split on commas.
    write_file(dir / "comma.csv", "401/1,\"Енел, Строй\",1;2\n401/3,Трети,0\n");
    const std::vector<ChartRow> commas = {{"401/1", "Енел, Строй"}, {"401/3", "Трети"}};
    EXPECT_EQ(chart_parse(dir / "comma.csv").rows, commas);

    // Excel's "Text (Tab delimited)" .txt (Windows-1251): TAB wins over the ";" and "," that the
    // names and amounts hold; a line of TABs only is an empty row.
    write_file(dir / "excel_tabs.txt",
               common::cp1251_encode("Оборотна ведомост\tЕИК 123456789\t\t\r\n"
                                     "Номер\tИме\tДебит\tКредит\r\n"
                                     "\t\t\t\r\n"
                                     "401/1\t\"Енел; Строй\"\t1,20\t0,00\r\n"
                                     "401/2\tМега, ООД\t3,40\t1,10\r\n"));
    const std::vector<ChartRow> tabs = {{"401/1", "Енел; Строй"}, {"401/2", "Мега, ООД"}};
    EXPECT_EQ(chart_parse(dir / "excel_tabs.txt").rows, tabs);
    EXPECT_EQ(_chart_file_eik(dir / "excel_tabs.txt"), "123456789");
    // A TAB inside one line of a ";" file does not make it a tab-separated file.
    write_file(dir / "one_tab.csv", "401/1;Енел\tСтрой\n401/2;Мега\n");
    const std::vector<ChartRow> one_tab = {{"401/1", "Енел\tСтрой"}, {"401/2", "Мега"}};
    EXPECT_EQ(chart_parse(dir / "one_tab.csv").rows, one_tab);

    // Neither UTF-8 nor Windows-1251 (0x98 has no character there): empty text, no accounts.
    write_file(dir / "bad.csv", "401/1;\x98\xFF\xFE\n");
    EXPECT_EQ(_csv_text("401/1;\x98\xFF\xFE\n"), "");
    EXPECT_EQ(chart_parse(dir / "bad.csv").error, MSG_CHART_EMPTY);
    // UTF-16 text decodes as Windows-1251 garbage with NULs between the characters.
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("401/1;Enel\r\n"))
        utf16 += std::string{c, '\0'};
    write_file(dir / "utf16.csv", utf16);
    EXPECT_EQ(chart_parse(dir / "utf16.csv").error, MSG_CHART_EMPTY);
}

TEST(Cp1251, TableAgreesWithTheSystemConverter) {
    // The C library's converter is an independent source for the 127 assigned upper bytes.
    const iconv_t cd = iconv_open("UTF-8", "CP1251");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0x80; b < 0x100; ++b) {
        if (b == 0x98) continue;
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* inp = in;
        char* outp = out;
        size_t inleft = 1, outleft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<size_t>(-1)) << b;
        EXPECT_EQ(*common::cp1251_decode(std::string(1, static_cast<char>(b))),
                  std::string(out, sizeof out - outleft))
            << b;
    }
    iconv_close(cd);
}

TEST(Cp1251, TableAgreesWithTheCodePage) {
    // Every assigned byte decodes and encodes back to itself; 0x98 never decodes.
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const auto text = common::cp1251_decode(byte);
        if (b == 0x98) {
            EXPECT_FALSE(text);
            continue;
        }
        ASSERT_TRUE(text) << b;
        EXPECT_EQ(common::cp1251_encode(*text), byte) << b;
    }
    EXPECT_EQ(*common::cp1251_decode("\xC0\xFF\xB9\xA8"), "Ая№Ё");
    // Characters outside the code page, an invisible one and U+0098 become "?", one each.
    EXPECT_EQ(common::cp1251_encode("a€😀\u200B\u0098ж"), std::string("a\x88???\xE6"));
}

// Under the users' locale the C library reads "602.50" as 602; number cells must not change.
TEST(ChartRead, XlsxNumbersUnderTheUsersLocale) {
    TempDir dir;
    const fs::path path = dir / "bg.xlsx";
    write_zip(
        path,
        {{"xl/workbook.xml", MINIMAL_WORKBOOK},
         {"xl/_rels/workbook.xml.rels", MINIMAL_RELS},
         {"xl/worksheets/sheet1.xml",
          R"(<worksheet><sheetData><row r="1"><c r="A1"><v>602.50</v></c>)"
          R"(<c r="B1"><v>1.25E+2</v></c><c r="C1"><v>7.0</v></c></row></sheetData></worksheet>)"}});
    testing::UserLocale bg;
    const auto sheet = _read_xlsx_bytes(testing::read_file(path));
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    ASSERT_FALSE(sheet.grid.empty());
    EXPECT_EQ(sheet.grid[0][0], "602.5");
    EXPECT_EQ(sheet.grid[0][1], "125.0");
    EXPECT_EQ(sheet.grid[0][2], "7.0");
}

// Inputs on which the .xls fuzz target once failed: each still reads to a result or a message,
// and the process stays up.
TEST(ChartRead, FuzzFindingsReplay) {
    const fs::path folder = fs::path(TAVRIX_SOURCE_DIR) / "tests/fixtures/fuzz/chart_xls";
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.path().filename().string().starts_with("crash-")) continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++replayed;
        const auto sheet = _read_xls(entry.path());
        EXPECT_TRUE(sheet.error.empty() || sheet.grid.empty());
        const auto parsed = chart_parse(entry.path());
        EXPECT_TRUE(parsed.ok() || !parsed.error.empty());
        if (parsed.ok()) (void)chart_index(parsed.rows);
        (void)_chart_file_eik(entry.path());
    }
    EXPECT_GT(replayed, 0) << folder;
}

}  // namespace
}  // namespace tavrix::accounts
