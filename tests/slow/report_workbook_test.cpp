/*
 * Builds a made-up run, has write_report turn it into an .xlsx file and checks the result from two
 * sides. The values are read back as CSV after a LibreOffice conversion, while styles, widths and
 * cell types are read straight from the XML inside the file. The fixture writes one workbook with
 * results and one without before each test, in a folder of its own, so a test may overwrite them
 * freely. Each test first checks the stored write errors it depends on, since the later checks
 * mean nothing if the write failed.
 */
#include "run/run.h"

#include "testkit/temp_home.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace tavrix::run {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::read_file;

// Supplier, number and type are moved out of their parameters, but name is only copied, because
// new_name still needs it at the end.
FileResult result(std::string name, std::string supplier, std::string number,
                  std::optional<double> total, std::string type, double confidence) {
    FileResult r{.src = fs::path("/docs/sub") / name};
    r.fields.supplier = std::move(supplier);
    r.fields.invoice_number = std::move(number);
    r.fields.amount_total = total;
    r.fields.doc_type = std::move(type);
    r.fields.confidence = confidence;
    r.fields.date = "2026-03-05";
    r.new_name = "new_" + name;
    r.target_folder = "2026-03";
    return r;
}

// The order matters: result n (from 1) becomes CSV row n and sheet row n + 1, below the header.
// c.pdf is the third result, so the tests look for it in rows[3] and in cells such as L4. A result
// added or moved here shifts those references and may change the total and the counts.
RunReport sample_run() {
    RunReport run;
    run.results.push_back(result("a.pdf", "Алфа ООД", "17", 120.1, "invoice", 0.95));
    run.results.push_back(result("b.pdf", "Бета", "18", 48.0, "credit", 0.9));
    FileResult dup = result("c.pdf", "Алфа ООД", "17", 120.1, "invoice", 0.3);
    // Both flags are set by hand, so this row also shows which one wins in the report when a
    // result is a duplicate and needs review.
    dup.is_duplicate = true;
    dup.needs_review = true;
    dup.note = "дубликат на a.pdf";
    dup.target_folder = "_duplicates";
    run.results.push_back(dup);
    FileResult scan = result("d.pdf", "", "", std::nullopt, "", 0.0);
    // result() gives every document a date, so the unread scan has to drop it again.
    scan.fields.date.clear();
    scan.needs_review = true;
    scan.note = "сканиран PDF — не можах да го конвертирам";
    run.results.push_back(scan);
    // The amount is large enough to show up if a pro-forma were ever summed: the total would be
    // 582.1 instead of 82.1.
    run.results.push_back(result("e.pdf", "Гама", "19", 500.0, "proforma", 0.9));
    FileResult usd = result("f.pdf", "Delta Inc", "20", 77.0, "invoice", 0.9);
    usd.fields.currency = "USD";
    run.results.push_back(usd);
    // Values that a spreadsheet would take for formulas must stay text.
    run.results.push_back(result("=g.pdf", "=SUM(1,2)", "=1+1", 10.0, "invoice", 0.59));
    // No note goes with the flag, which covers the status text without a dash and a reason.
    run.results.back().needs_review = true;
    return run;
}

// Walks the text once, with quoted telling whether commas and line breaks are data or separators.
// A cell is stored only when its comma or newline arrives, so the text must end with a newline.
// For example, "a""b",c and a newline give one row with the cells a"b and c.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Must be tested before the closing quote: a doubled quote inside a quoted cell stands
            // for one quote character, and the extra step skips its second half.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(cell));
            // A moved-from string has an unspecified value, so it is cleared before the next cell
            // is collected.
            cell.clear();
        } else if (c == '\n') {
            rows.back().push_back(std::move(cell));
            cell.clear();
            rows.emplace_back();
        } else if (c != '\r') {
            // Dropping the carriage return here makes both line-ending styles read alike; inside
            // quotes it is kept.
            cell += c;
        }
    }
    // The last newline opens a row that never gets a cell. A blank line in the middle is not
    // affected, as it holds one empty cell.
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// A temporary folder with the sample run's workbook and an empty run's workbook.
class ReportWorkbook : public ::testing::Test {
  protected:
    // The errors are stored instead of asserted because a fatal gtest assertion cannot be used in
    // a constructor. Neither subfolder is created here, so write_report is expected to make them.
    ReportWorkbook() : dir_(make_temp_dir("tavrix-report")) {
        full_error_ = write_report(sample_run(), full()).error;
        empty_error_ = write_report(RunReport{}, dir_ / "empty" / "report.xlsx").error;
    }
    ~ReportWorkbook() override {
        // With an error code remove_all reports failure without throwing, which would end the
        // program if it left a destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path full() const { return dir_ / "_sorted" / "report.xlsx"; }

    fs::path dir_;
    std::string full_error_, empty_error_;
};

TEST_F(ReportWorkbook, ValuesAsASpreadsheetReadsThem) {
    ASSERT_EQ(full_error_, "");
    ASSERT_EQ(empty_error_, "");
    // Both workbooks in one LibreOffice start, which takes seconds.
    fs::copy_file(dir_ / "empty" / "report.xlsx", dir_ / "empty.xlsx");
    // Each CSV is named after its workbook, so the empty run's copy needs a name other than
    // report.xlsx or the two outputs would collide here.
    const fs::path out = dir_ / "csv";
    // A profile inside the temporary folder keeps this start apart from the user's own LibreOffice
    // settings. 44 and 34 are the character codes of the comma and the double quote, the two
    // characters parse_csv works with.
    const std::string cmd =
        "cd '" + dir_.string() + "' && soffice -env:UserInstallation=file://" + dir_.string() +
        "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' "
        "--outdir '" +
        out.string() + "' _sorted/report.xlsx empty.xlsx >/dev/null 2>&1";
    // NOLINTNEXTLINE(cert-env33-c): a real consumer of the file, run through the shell
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto rows = parse_csv(read_file(out / "report.csv"));
    const auto empty = parse_csv(read_file(out / "empty.csv"));

    ASSERT_EQ(rows.size(), 10u);  // header, 7 results, an empty row, the total line
    EXPECT_EQ(rows[0], (std::vector<std::string>{"#", "Стар файл", "Ново име", "Папка", "Доставчик",
                                                 "Дата", "Сума", "Валута", "Номер", "Тип",
                                                 "Увереност", "Статус", ""}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "a.pdf", "new_a.pdf", "2026-03", "Алфа ООД",
                                                 "2026-03-05", "120.1", "EUR", "17", "invoice",
                                                 "0.95", "OK", ""}));
    // The sample holds +48.0; the report turns the sign because the type is credit.
    EXPECT_EQ(rows[2][6], "-48");
    EXPECT_EQ(rows[2][9], "credit");
    EXPECT_EQ(rows[3][3], "_duplicates");
    // c.pdf carries both flags, and the duplicate status takes precedence over the review status.
    EXPECT_EQ(rows[3][11], "ДУБЛИКАТ — дубликат на a.pdf");
    // A missing amount must stay blank, not become 0.
    EXPECT_EQ(rows[4][6], "");
    EXPECT_EQ(rows[4][11], "ПРОВЕРИ — сканиран PDF — не можах да го конвертирам");
    EXPECT_EQ(rows[6][7], "USD");
    // Had these been stored as formulas, the CSV would show results, such as 2 for =1+1, instead
    // of the text.
    EXPECT_EQ(rows[7][1], "=g.pdf");
    EXPECT_EQ(rows[7][4], "=SUM(1,2)");
    EXPECT_EQ(rows[7][8], "=1+1");
    EXPECT_EQ(rows[7][11], "ПРОВЕРИ");
    EXPECT_EQ(rows[8], std::vector<std::string>(13, ""));
    // 120.10 - 48 + 10: the duplicate, the pro-forma and the USD document are left out.
    EXPECT_EQ(rows[9], (std::vector<std::string>{"", "", "", "", "ОБЩО:", "", "82.1", "", "", "",
                                                 "", "", "7 файла · 3 за проверка · 1 дубликата"}));

    // Even without results the header, the empty row and the total line are written.
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty[2][4], "ОБЩО:");
    EXPECT_EQ(empty[2][6], "0");
    EXPECT_EQ(empty[2][12], "0 файла · 0 за проверка · 0 дубликата");
}

// The styles as stored: what each cell's style index points to in styles.xml.
struct Styles {
    // The nodes returned below are handles into these documents, so they are valid only while this
    // object lives.
    pugi::xml_document sheet, styles, workbook;

    explicit Styles(const fs::path& file) {
        sheet.load_string(testing::zip_entry(file, "xl/worksheets/sheet1.xml").c_str());
        styles.load_string(testing::zip_entry(file, "xl/styles.xml").c_str());
        workbook.load_string(testing::zip_entry(file, "xl/workbook.xml").c_str());
    }

    // A cell that is not in the sheet gives a null node, whose attributes read as empty or as the
    // default, so a wrong reference shows up as a failed comparison, not a crash.
    pugi::xml_node cell(const char* ref) const {
        return sheet.select_node(("//c[@r='" + std::string(ref) + "']").c_str()).node();
    }
    // Counts from zero, as the style indexes in the file do; an index past the end gives a null
    // node.
    pugi::xml_node nth(const char* list, int index) const {
        for (auto n : styles.child("styleSheet").child(list).children()) {
            if (index-- == 0) return n;
        }
        return {};
    }
    pugi::xml_node xf(const char* ref) const {
        return nth("cellXfs", cell(ref).attribute("s").as_int(0));
    }
    // Follows the whole chain: the cell's s attribute picks an entry in cellXfs, and that entry's
    // id_attr picks the entry in the given list. A missing attribute counts as index 0.
    pugi::xml_node part(const char* ref, const char* list, const char* id_attr) const {
        return nth(list, xf(ref).attribute(id_attr).as_int(0));
    }
    std::string fill(const char* ref) const {
        auto pf = part(ref, "fills", "fillId").child("patternFill");
        if (std::string(pf.attribute("patternType").value()) != "solid") return "none";
        return pf.child("fgColor").attribute("rgb").value();
    }
    bool bold(const char* ref) const { return part(ref, "fonts", "fontId").child("b"); }
    bool thin_grey_border(const char* ref) const {
        auto b = part(ref, "borders", "borderId");
        for (const char* side : {"left", "right", "top", "bottom"}) {
            auto s = b.child(side);
            if (std::string(s.attribute("style").value()) != "thin") return false;
            if (std::string(s.child("color").attribute("rgb").value()) != "FFDDDDDD") return false;
        }
        return true;
    }
};

TEST_F(ReportWorkbook, StylesWidthsPaneAndTextCells) {
    ASSERT_EQ(full_error_, "");
    const Styles x(full());

    EXPECT_STREQ(x.workbook.select_node("//sheet").node().attribute("name").value(), "Фактури");

    EXPECT_TRUE(x.bold("A1"));
    EXPECT_STREQ(x.part("L1", "fonts", "fontId").child("color").attribute("rgb").value(),
                 "FFFFFFFF");
    EXPECT_EQ(x.fill("C1"), "FF1F3A5F");
    EXPECT_STREQ(x.xf("F1").child("alignment").attribute("horizontal").value(), "center");
    EXPECT_TRUE(x.thin_grey_border("A1"));

    // Row 2 is plain, row 3 a credit note, row 4 the duplicate, row 5 needs review.
    for (const char* ref : {"A2", "G3", "L4", "G5", "K8"}) {
        EXPECT_TRUE(x.thin_grey_border(ref)) << ref;
        EXPECT_FALSE(x.bold(ref)) << ref;
    }
    EXPECT_EQ(x.fill("B2"), "none");
    EXPECT_EQ(x.fill("B3"), "none");
    // Row 4 is flagged for review too, yet it takes the duplicate colour and not the FFFDECEA of
    // rows 5 and 8.
    EXPECT_EQ(x.fill("A4"), "FFFFF6E5");
    EXPECT_EQ(x.fill("L4"), "FFFFF6E5");
    EXPECT_EQ(x.fill("G5"), "FFFDECEA");  // the empty amount cell is styled too
    EXPECT_EQ(x.fill("E8"), "FFFDECEA");

    // Sheet row 10 is the total line: the header, seven results and an empty row come before it.
    EXPECT_TRUE(x.bold("E10"));
    EXPECT_TRUE(x.bold("G10"));
    EXPECT_FALSE(x.bold("M10"));

    // Every text is a string cell; nothing in the sheet is a formula.
    for (const char* ref : {"B8", "E8", "I8", "F2", "L2", "M10"}) {
        EXPECT_STREQ(x.cell(ref).attribute("t").value(), "s") << ref;
    }
    EXPECT_TRUE(x.sheet.select_nodes("//f").empty());
    // A cell without a t attribute is numeric by default in this format.
    EXPECT_STREQ(x.cell("A2").attribute("t").value(), "");  // numbers stay numbers
    EXPECT_STREQ(x.cell("G3").child_value("v"), "-48");

    const double widths[] = {4, 26, 34, 14, 24, 12, 10, 9, 8, 14, 10, 10, 30};
    std::map<int, double> cols;
    for (auto c : x.sheet.select_nodes("//cols/col")) {
        // One col element may cover a run of columns, so its range is spread out to one entry per
        // column.
        for (int i = c.node().attribute("min").as_int(); i <= c.node().attribute("max").as_int();
             ++i) {
            cols[i] = c.node().attribute("width").as_double();
        }
    }
    ASSERT_EQ(cols.size(), 13u);
    // Stored widths carry the font's padding on top of the character count.
    for (int i = 0; i < 13; ++i)
        EXPECT_NEAR(cols[i + 1], widths[i] + 0.71, 0.01) << i;

    auto pane = x.sheet.select_node("//sheetView/pane").node();
    EXPECT_STREQ(pane.attribute("state").value(), "frozen");
    EXPECT_STREQ(pane.attribute("topLeftCell").value(), "A2");
    EXPECT_EQ(pane.attribute("ySplit").as_int(), 1);
    // Only the header row is frozen, no column.
    EXPECT_FALSE(pane.attribute("xSplit"));
}

TEST_F(ReportWorkbook, FailedWriteKeepsTheEarlierReport) {
    ASSERT_EQ(full_error_, "");
    const fs::path target = full();
    const std::string before = read_file(target);
    // The temporary name is taken by a folder, so the new workbook cannot be written.
    fs::create_directory(dir_ / "_sorted" / ".report.xlsx.tmp");
    // An empty run is written on purpose: its workbook differs from the stored one, so a write
    // that got through would show in the comparison.
    const auto again = write_report(RunReport{}, target);
    EXPECT_FALSE(again.error.empty());
    EXPECT_EQ(read_file(target), before);
    // With the obstacle gone the same call must succeed, which proves that the failure came from
    // the taken name and leaves nothing behind that blocks later writes.
    fs::remove(dir_ / "_sorted" / ".report.xlsx.tmp");
    EXPECT_TRUE(write_report(RunReport{}, target).error.empty());
    EXPECT_NE(read_file(target), before);
}

}  // namespace
}  // namespace tavrix::run
