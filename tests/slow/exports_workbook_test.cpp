// The accounting table's workbooks as real programs read them: LibreOffice converts the .xlsx
// and .xls files to CSV, xlrd reports the .xls cells with their kinds and styles, and olecfinfo
// checks the compound file. Fixed rows with every edge, random rows in any script and sign, and
// 20,000 rows of long Cyrillic names whose shared strings run over many CONTINUE records.
#include "common/compound_file.h"
#include "common/json.h"
#include "exports/exports_private.h"
#include "testkit/export_rows.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace tavrix::exports {
namespace {

using testing::make_temp_dir;
using testing::read_file;

constexpr std::uint32_t SEED = 20261216;

std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    if (!field.empty() || !row.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

// The table as the writers should have written it.
std::vector<AccRow> expected_rows(const std::vector<run::FileResult>& run) {
    std::vector<AccRow> rows;
    for (const auto& r : run) {
        if (_exportable(r)) rows.push_back(_acc_row(r.fields, testing::EXPORT_CLIENT));
    }
    return rows;
}

// Compares one converted CSV with the rows; reports the first few differences.
void expect_same_values(const std::string& what, const std::vector<std::vector<std::string>>& got,
                        const std::vector<AccRow>& rows) {
    SCOPED_TRACE(what);
    ASSERT_EQ(got.size(), rows.size() + 1);
    for (std::size_t c = 0; c < ACC_COLS.size(); ++c)
        EXPECT_EQ(got[0].at(c), ACC_COLS[c]);
    int failures = 0;
    for (std::size_t r = 0; r < rows.size() && failures < 10; ++r) {
        ASSERT_GE(got[r + 1].size(), ACC_COLS.size()) << "row " << r + 1;
        for (std::size_t c = 0; c < ACC_COLS.size(); ++c) {
            const AccValue& want = rows[r][c];
            const std::string& cell = got[r + 1][c];
            if (want.is_numeric()) {
                double value = 0;
                const auto res = std::from_chars(cell.data(), cell.data() + cell.size(), value);
                if (res.ec != std::errc() || value != want.number) {
                    ADD_FAILURE() << "row " << r + 1 << " col " << c << ": " << cell
                                  << " != " << want.number;
                    ++failures;
                }
            } else if (cell != want.text) {
                ADD_FAILURE() << "row " << r + 1 << " col " << c << ": [" << cell << "] != ["
                              << want.text << "]";
                ++failures;
            }
        }
    }
}

// Checks one workbook as xlrd reports it: sheet, widths, header style, cell kinds and values.
void expect_xlrd_view(const common::Json& book, const std::vector<AccRow>& rows) {
    SCOPED_TRACE(book["file"].get<std::string>());
    EXPECT_EQ(book["sheets"], common::Json::array({"Фактури"}));
    for (std::size_t c = 0; c < ACC_WIDTHS.size(); ++c)
        EXPECT_EQ(book["widths"][c], ACC_WIDTHS[c] * 256) << c;
    const auto& cells = book["rows"];
    ASSERT_EQ(cells.size(), rows.size() + 1);
    for (std::size_t c = 0; c < ACC_COLS.size(); ++c) {
        const auto& h = cells[0][c];
        EXPECT_EQ(h["kind"], "text");
        EXPECT_EQ(h["value"], ACC_COLS[c]);
        EXPECT_EQ(h["style"]["bold"], true);
        EXPECT_EQ(h["style"]["font_colour"], 9);
        EXPECT_EQ(h["style"]["pattern"], 1);
        EXPECT_EQ(h["style"]["pattern_colour"], 18);
    }
    int failures = 0;
    for (std::size_t r = 0; r < rows.size() && failures < 10; ++r) {
        for (std::size_t c = 0; c < ACC_COLS.size(); ++c) {
            const auto& cell = cells[r + 1][c];
            const AccValue& want = rows[r][c];
            const bool text_col =
                std::find(ACC_TEXT_COLS.begin(), ACC_TEXT_COLS.end(), c) != ACC_TEXT_COLS.end();
            const std::string format = text_col ? "@" : "General";
            bool ok = cell["format"] == format;
            if (want.is_numeric()) {
                ok = ok && cell["kind"] == "number" && cell["value"].get<double>() == want.number;
            } else if (want.text.empty()) {
                ok = ok && cell["kind"] == "blank";
            } else {
                ok = ok && cell["kind"] == "text" && cell["value"] == want.text;
            }
            if (!ok) {
                ADD_FAILURE() << "row " << r + 1 << " col " << c << ": " << cell.dump();
                ++failures;
            }
        }
    }
}

TEST(ExportWorkbooks, ReadBackByLibreOfficeXlrdAndOlecfinfo) {
    const fs::path dir = make_temp_dir("tavrix_workbooks");
    ExportContext ctx;
    ctx.client = testing::EXPORT_CLIENT;
    const auto sample = testing::export_sample_run();
    const auto random = testing::export_random_run(400, SEED);
    const auto big = testing::export_random_run(20000, SEED + 1, 60);
    export_excel(sample, dir / "sample_x.xlsx", ctx);
    export_excel_xls(sample, dir / "sample_b.xls", ctx);
    export_excel(random, dir / "random_x.xlsx", ctx);
    export_excel_xls(random, dir / "random_b.xls", ctx);
    export_excel_xls(big, dir / "big_b.xls", ctx);

    for (const char* name : {"sample_b.xls", "random_b.xls", "big_b.xls"}) {
        const std::string cmd = "olecfinfo '" + (dir / name).string() + "' >/dev/null 2>&1";
        // NOLINTNEXTLINE(cert-env33-c): a real consumer of the file, run through the shell
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    // Every workbook in one LibreOffice start, which takes seconds; raw values, not as shown,
    // with a decimal point whatever the user's locale.
    const std::string convert =
        "cd '" + dir.string() +
        "' && LC_ALL=C.UTF-8 LANG=C.UTF-8 soffice -env:UserInstallation=file://" + dir.string() +
        "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,"
        "true,false' --outdir out sample_x.xlsx sample_b.xls random_x.xlsx random_b.xls "
        "big_b.xls >/dev/null 2>&1";
    // NOLINTNEXTLINE(cert-env33-c): a real consumer of the file, run through the shell
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
    const auto sample_rows = expected_rows(sample);
    const auto random_rows = expected_rows(random);
    const auto big_rows = expected_rows(big);
    expect_same_values("sample .xlsx", parse_csv(read_file(dir / "out" / "sample_x.csv")),
                       sample_rows);
    expect_same_values("sample .xls", parse_csv(read_file(dir / "out" / "sample_b.csv")),
                       sample_rows);
    expect_same_values("random .xlsx", parse_csv(read_file(dir / "out" / "random_x.csv")),
                       random_rows);
    expect_same_values("random .xls", parse_csv(read_file(dir / "out" / "random_b.csv")),
                       random_rows);
    expect_same_values("20,000 rows .xls", parse_csv(read_file(dir / "out" / "big_b.csv")),
                       big_rows);

    const std::string dump = "/usr/bin/python3 '" + std::string(TAVRIX_SOURCE_DIR) +
                             "/tests/slow/xls_dump.py' sample_b.xls random_b.xls big_b.xls";
    const std::string cmd = "cd '" + dir.string() + "' && " + dump + " > xlrd.jsonl";
    // NOLINTNEXTLINE(cert-env33-c): a real consumer of the file, run through the shell
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::istringstream lines(read_file(dir / "xlrd.jsonl"));
    std::string line;
    std::vector<common::Json> books;
    while (std::getline(lines, line))
        books.push_back(common::Json::parse(line));
    ASSERT_EQ(books.size(), 3u);
    expect_xlrd_view(books[0], sample_rows);
    expect_xlrd_view(books[1], random_rows);
    expect_xlrd_view(books[2], big_rows);
    // The sample's number with leading zeros and the name outside Windows-1251 survive.
    EXPECT_EQ(books[0]["rows"][1][COL_NUMBER]["value"], "0000012345");
    EXPECT_EQ(books[0]["rows"][11][COL_PARTY]["value"], "Szőlő Kft");
    fs::remove_all(dir);
}

TEST(ExportWorkbooks, LargeCompoundFileWithManyStreamsIsAccepted) {
    // 9 MiB need more FAT sectors than the header lists, so DIFAT sectors are written too.
    const fs::path dir = make_temp_dir("tavrix_cfb");
    std::vector<common::CompoundStream> streams;
    streams.push_back({"Workbook", std::string(9u << 20, 'w')});
    for (const char* name : {"Alpha", "beta", "Gamma stream", "Δ"})
        streams.push_back({name, std::string(5000, 'x')});
    testing::write_file(dir / "big.bin", common::compound_file_bytes(streams));
    const std::string cmd = "olecfinfo '" + (dir / "big.bin").string() + "' > '" +
                            (dir / "info.txt").string() + "' 2>&1";
    // NOLINTNEXTLINE(cert-env33-c): a real consumer of the file, run through the shell
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(dir / "info.txt");
    const std::string info = read_file(dir / "info.txt");
    for (const char* name : {"Workbook", "Alpha", "beta", "Gamma stream"})
        EXPECT_NE(info.find(name), std::string::npos) << name << "\n" << info;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrix::exports
