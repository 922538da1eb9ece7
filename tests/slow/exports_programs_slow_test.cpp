// The Microinvest workbook read back by real consumers: python3-xlrd (cell kinds, formats, bold
// headings) and LibreOffice (the values as a spreadsheet shows them).
#include "exports/exports.h"

#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace tavrix::exports {
namespace {

namespace fs = std::filesystem;
using tavrix::testing::make_temp_dir;
using tavrix::testing::read_file;
using tavrix::testing::write_file;

// Stands on both sides of the test documents: as the recipient it makes a purchase, as the
// supplier a sale, and the expected accounts follow from that.
constexpr const char* CLIENT = "900000999";

// Builds a purchase by the client unless the caller swaps the parties afterwards. The date is
// passed as text and not checked, which lets the tests hand in other formats or none.
run::FileResult doc(std::string src, std::string date, double total, std::optional<double> vat,
                    std::string number, std::string type = "invoice") {
    run::FileResult r;
    r.src = fs::path("/docs") / src;
    r.fields.supplier = "Орбита Принт ЕООД";
    r.fields.eik = "900000110";
    r.fields.vat_number = "BG900000110";
    r.fields.recipient = "Клиент ЕООД";
    r.fields.recipient_eik = CLIENT;
    r.fields.date = std::move(date);
    r.fields.amount_total = total;
    r.fields.vat = vat;
    r.fields.invoice_number = std::move(number);
    r.fields.doc_type = std::move(type);
    return r;
}

// The fields of one CSV line as LibreOffice writes them (text in double quotes).
std::vector<std::string> csv_fields(const std::string& line) {
    // Starts with one empty field and adds one for each comma outside quotes, so "a,,b" gives
    // three fields and an empty line gives one. The input is a single line, so a value with a line
    // break inside its quotes is not supported.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one character: "a""b" in the file becomes
            // a"b. The second quote is skipped so that it does not close the field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Writes both workbooks anew for each test, in a directory of its own. The tests address the rows
// by position, so the order of the documents in SetUp is part of what they expect.
class MicroinvestWorkbook : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("tavrix-mi-xls");
        std::vector<run::FileResult> rs;
        // Becomes row 1. A credit note has to come out with its sign turned, 66.26 as -66.26, and
        // its number 55 filled up to 0000000055.
        rs.push_back(doc("credit.pdf", "2026-03-05", 66.26, 11.04, "55", "credit"));
        // Becomes row 2, a sale: the client is now the supplier, so the other party's name and
        // number are the recipient's. The ampersand in the name has to come back unchanged.
        auto s = doc("sale.pdf", "2026-03-06", 100.0, 0.0, "0000012345");
        s.fields.supplier = "Клиент ЕООД";
        s.fields.eik = CLIENT;
        s.fields.recipient = "Иванов & син";
        s.fields.recipient_eik = "201234567";
        rs.push_back(s);
        // Becomes row 3. Its date is not in the year-first form of the others and is expected to
        // stay a text cell.
        rs.push_back(doc("text_date.pdf", "02.03.2026", 24.0, 4.0, "7", "receipt"));
        // The only document without a date, and the one the count of skipped rows below stands
        // for: four go in, three are written.
        rs.push_back(doc("nodate.pdf", "", 24.0, 4.0, "8"));
        const Written w = export_microinvest_xls(rs, dir_ / "mi.xls", CLIENT, std::nullopt);
        EXPECT_EQ(w.written, 3u);
        EXPECT_EQ(w.skipped, 1u);
        // No documents at all must still give a readable workbook with its heading row.
        const Written e = export_microinvest_xls({}, dir_ / "empty.xls", CLIENT, std::nullopt);
        EXPECT_EQ(e.written, 0u);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Runs a Python script over both files. Its check function takes the expected row count and the
// last row named on the settings sheet: 4 and 4 for the heading with three documents, 1 and 2 for
// the empty workbook.
TEST_F(MicroinvestWorkbook, CellKindsAsXlrdReadsThem) {
    write_file(dir_ / "check.py", R"PY(
import sys, xlrd
def check(path, rows_expected, last_row):
    book = xlrd.open_workbook(path, formatting_info=True)
    assert book.sheet_names() == ["Операции", "Настройка Операции"], book.sheet_names()
    ops = book.sheet_by_index(0)
    assert ops.nrows == rows_expected, ops.nrows
    assert ops.ncols == 27, ops.ncols
    for c in range(27):
        xf = book.xf_list[ops.cell_xf_index(0, c)]
        assert book.font_list[xf.font_index].weight >= 700, c
    assert ops.cell_value(0, 0) == "Сума*" and ops.cell_value(0, 26) == "Сметка за разход"
    for r in range(1, ops.nrows):
        for c in (2, 9, 15):
            cell = ops.cell(r, c)
            fmt = book.format_map[book.xf_list[ops.cell_xf_index(r, c)].format_key].format_str
            assert fmt.upper() == "DD.MM.YYYY", (r, c, fmt)
        assert ops.cell(r, 14).ctype == xlrd.XL_CELL_NUMBER and ops.cell_value(r, 14) == 1
        assert ops.cell(r, 13).ctype == xlrd.XL_CELL_TEXT, (r, ops.cell(r, 13))
        assert ops.cell(r, 0).ctype == xlrd.XL_CELL_NUMBER
    setup = book.sheet_by_index(1)
    assert setup.cell_value(0, 0) == "Настройка" and setup.cell_value(0, 2) == "Описание"
    assert setup.cell_value(1, 1) == "Операции"
    assert setup.cell_value(2, 1) == 2
    assert setup.cell_value(3, 0) == "Краен ред" and setup.cell_value(3, 1) == last_row
    assert setup.cell_value(8, 0) == "Колона за Булстат\\ЕИК" and setup.cell_value(8, 1) == "E"
    assert setup.nrows == 31 and setup.cell_value(30, 1) == "AA"
    return book, ops

book, ops = check(sys.argv[1], 4, 4)
credit = ops.row_values(1)
assert credit[0] == -66.26 and credit[1] == "602%-401" and credit[8] == "КИ" and credit[13] == "2"
assert credit[10] == "Кредитно известие 0000000055"
assert ops.cell(1, 2).ctype == xlrd.XL_CELL_DATE
assert xlrd.xldate_as_tuple(ops.cell_value(1, 2), book.datemode)[:3] == (2026, 3, 5)
assert ops.cell(1, 6).ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK)
sale = ops.row_values(2)
assert sale[1] == "411-703" and sale[13] == "3" and sale[3] == "Иванов & син" and sale[5] == "BG201234567"
assert ops.cell(3, 2).ctype == xlrd.XL_CELL_TEXT and ops.cell_value(3, 2) == "02.03.2026"
assert ops.row_values(3)[8] == "Ф-ра"
check(sys.argv[2], 1, 2)
print("OK")
)PY");
    // Debian's interpreter, which has python3-xlrd, whatever else is first on PATH.
    const std::string cmd = "/usr/bin/python3 '" + (dir_ / "check.py").string() + "' '" +
                            (dir_ / "mi.xls").string() + "' '" + (dir_ / "empty.xls").string() +
                            "' > '" + (dir_ / "out.txt").string() + "' 2>&1";
    // NOLINTNEXTLINE(cert-env33-c): a real consumer of the file, run through the shell
    const int rc = std::system(cmd.c_str());
    // The script's errors are sent to the same file as its output, so a failed assertion in Python
    // appears in this message.
    EXPECT_EQ(rc, 0) << read_file(dir_ / "out.txt");
}

// Looks at the values after LibreOffice has formatted them, where the xlrd test looks at the kinds
// of the cells.
TEST_F(MicroinvestWorkbook, ValuesAsLibreOfficeShowsThem) {
    const fs::path out = dir_ / "csv";
    // LibreOffice gets a profile inside the test's directory, so the user's own settings stay out
    // of it and TearDown removes it. In the filter options, 44 and 34 are the character codes of
    // the comma and the double quote that csv_fields expects.
    const std::string cmd =
        "cd '" + dir_.string() + "' && soffice -env:UserInstallation=file://" + dir_.string() +
        "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' "
        "--outdir '" +
        out.string() + "' mi.xls empty.xls >/dev/null 2>&1";
    // NOLINTNEXTLINE(cert-env33-c): a real consumer of the file, run through the shell
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::istringstream csv(read_file(out / "mi.csv"));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(csv, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        rows.push_back(csv_fields(line));
    }
    // Fatal, like the width check below it, because the lines after them index straight into the
    // rows.
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(rows[0].size(), 27u);
    EXPECT_EQ(rows[0][0], "Сума*");
    EXPECT_EQ(rows[0][26], "Сметка за разход");
    using Row = std::vector<std::string>;
    // Covers the first 16 of the 27 columns. The empty texts are cells with no value for this
    // document, and the last date repeats the document's own.
    EXPECT_EQ(Row(rows[1].begin(), rows[1].begin() + 16),
              (Row{"-66.26", "602%-401", "05.03.2026", "Орбита Принт ЕООД", "900000110",
                   "BG900000110", "", "0000000055", "КИ", "05.03.2026",
                   "Кредитно известие 0000000055", "", "", "2", "1", "05.03.2026"}));
    EXPECT_EQ(Row(rows[2].begin(), rows[2].begin() + 6),
              (Row{"100", "411-703", "06.03.2026", "Иванов & син", "201234567", "BG201234567"}));
    // A text date looks just like a real one here; only the xlrd test can tell the two apart.
    EXPECT_EQ(rows[3][2], "02.03.2026");
    EXPECT_EQ(rows[3][8], "Ф-ра");
    const std::string empty = read_file(out / "empty.csv");
    // One line break means the heading is the only row.
    EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 1) << empty;
}

}  // namespace
}  // namespace tavrix::exports
