// The text exports byte for byte against golden files, the safe write of every export file and
// the dispatch's names, notes and counts.
//
// Golden files live in tests/fixtures/exports/. After a deliberate change of output, run the
// unit tests once with TAVRIX_UPDATE_GOLDEN=1 in the environment to rewrite them, then review
// the diff (the CSV files are Windows-1251: `iconv -f cp1251 -t utf-8` shows them).
#include "common/cp1251.h"
#include "exports/exports.h"
#include "testkit/export_rows.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <cstdlib>

namespace tavrix::exports {
namespace {

using invoice::InvoiceFields;
using run::FileResult;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

constexpr const char* CLIENT = testing::EXPORT_CLIENT;
// Points into the source tree, so an update run rewrites the checked-in files themselves.
const fs::path GOLDEN_DIR = fs::path(TAVRIX_SOURCE_DIR) / "tests" / "fixtures" / "exports";

// Compares `bytes` with the golden file, or rewrites it when asked to.
void expect_golden(const std::string& name, const std::string& bytes) {
    const fs::path golden = GOLDEN_DIR / name;
    const char* update = std::getenv("TAVRIX_UPDATE_GOLDEN");
    // A variable that is set but empty counts as not set. An update returns before the comparison,
    // so such a run proves nothing about the bytes.
    if (update != nullptr && *update != '\0') {
        write_file(golden, bytes);
        return;
    }
    // A fatal assertion leaves only this helper; the calling test carries on with its own checks.
    ASSERT_TRUE(fs::exists(golden)) << golden;
    EXPECT_EQ(bytes, read_file(golden)) << "differs from " << golden;
}

auto purchase = testing::export_purchase;
// A lambda, so that `duplicate` can be left out: a plain pointer to a function carries no default
// arguments.
auto result = [](std::string name, InvoiceFields f, bool duplicate = false) {
    return testing::export_result(std::move(name), std::move(f), duplicate);
};
auto sample_run = testing::export_sample_run;

// Gives each test its own temporary folder, removed with everything in it when the test ends, and
// a context whose client is the one the sample rows are made for.
class ExportFiles : public ::testing::Test {
  protected:
    ExportFiles() : dir(make_temp_dir("tavrix_exports")) { ctx.client = CLIENT; }
    ~ExportFiles() override { fs::remove_all(dir); }

    fs::path dir;
    ExportContext ctx;
};

TEST_F(ExportFiles, AccountingCsvMatchesGolden) {
    const auto run = sample_run();
    // The folder "out" does not exist yet; the export has to create it.
    const Written w = export_accounting_csv(run, dir / "out" / "t.csv", ctx);
    // The accounting table also takes the documents without a date or a total. The custom export
    // of the same run writes 12 and skips 2, which adds up to these 14.
    EXPECT_EQ(w.written, 14u);
    const std::string bytes = read_file(dir / "out" / "t.csv");
    expect_golden("accounting.csv", bytes);
    // Spot checks that do not depend on the golden file.
    EXPECT_NE(bytes.find(std::string("\xce\xf0\xe1\xe8\xf2\xe0") + " \xcf\xf0\xe8\xed\xf2"),
              std::string::npos);  // Орбита Принт in Windows-1251
    EXPECT_NE(bytes.find(";BG201234567;"), std::string::npos);
    // A name that contains the separator is quoted, and the quotes inside it are doubled.
    EXPECT_NE(bytes.find(common::cp1251_encode(";\"Сервиз; Юг \"\"Север\"\" ООД\";")),
              std::string::npos);
    // Windows-1251 has no "ő", so each one becomes a question mark and the rest of the name
    // survives.
    EXPECT_NE(bytes.find(";Sz?l? Kft;"), std::string::npos);
    EXPECT_EQ(bytes.find("ПФ-1"), std::string::npos);
    EXPECT_TRUE(bytes.ends_with("\r\n"));
}

// The run is not empty, but its only document is a pro-forma, which is left out. One line feed in
// the file means the header row and nothing more.
TEST_F(ExportFiles, EmptyRunGivesHeaderAlone) {
    std::vector<FileResult> only_proformas = {result(
        "p.pdf", purchase("Каппа ООД", "200000008", "2026-03-10", "1", 6.0, 1.0, "proforma"))};
    export_accounting_csv(only_proformas, dir / "h.csv", ctx);
    const std::string bytes = read_file(dir / "h.csv");
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1);
    EXPECT_TRUE(bytes.starts_with("\xc4\xe0\xf2\xe0;"));  // "Дата;"
}

TEST_F(ExportFiles, CustomExportMatchesGoldens) {
    const auto run = sample_run();
    // A null layout selects the built-in universal one, so a user who has saved no layout still
    // gets a usable file.
    const Written universal = export_custom(run, dir / "u.csv", ctx, Json());
    EXPECT_EQ(universal.skipped, 2u);  // no date, no total
    EXPECT_EQ(universal.written, 12u);
    expect_golden("custom_universal.csv", read_file(dir / "u.csv"));

    // Covers the options together: separator, encoding, byte order mark, date format, decimal
    // sign, and columns with their own headings, value maps or a constant. The empty "head" of
    // "party" falls back to the source name, as the quoted header further down shows.
    const Json layout = {
        {"delim", ","},
        {"encoding", "UTF-8"},
        {"bom", true},
        {"date_fmt", "DD.MM.YYYY"},
        {"dec", ","},
        {"ext", "txt"},
        {"cols",
         Json::array({
             Json{{"src", "date"}, {"head", "Дата"}},
             Json{{"src", "doc_type"}, {"head", "Вид"}, {"map", "Фактура=1; Дебитно известие=2"}},
             Json{{"src", "party"}, {"head", ""}},
             Json{{"src", "vat_no"}, {"head", "ДДС №"}},
             Json{{"src", "base"}, {"head", "Основа"}},
             Json{{"src", "rate"}, {"head", "Ставка"}},
             Json{{"src", "total"}, {"head", "Сума"}},
             Json{{"src", "acc_dt"}, {"head", "Дт"}},
             Json{{"src", "const"}, {"head", "Държава"}, {"value", "BG"}, {"map", "BG=X"}},
         })},
    };
    export_custom(run, dir / "c.txt", ctx, layout);
    const std::string bytes = read_file(dir / "c.txt");
    expect_golden("custom_layout.txt", bytes);
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF"));
    // A decimal comma that is also the separator keeps the amount whole, quoted.
    EXPECT_NE(bytes.find(",\"1041,67\",\"20,00\",\"1250,00\","), std::string::npos);
    // The separator inside a name becomes a blank.
    EXPECT_NE(bytes.find("Сервиз; Юг \"Север\" ООД"), std::string::npos);
    // UTF-8 can hold the letters that the Windows-1251 table had to replace.
    EXPECT_NE(bytes.find("Szőlő Kft"), std::string::npos);

    // Starts from the same layout and changes four options, so differences from the file above
    // come from these alone.
    Json quoted = layout;
    quoted["quote"] = true;
    quoted["delim"] = "tab";
    // The checks below find UTF-8 text even though the layout asks for utf-16.
    quoted["encoding"] = "utf-16";
    quoted["bom"] = false;
    export_custom(run, dir / "q.txt", ctx, quoted);
    const std::string q = read_file(dir / "q.txt");
    EXPECT_TRUE(q.starts_with("\"Дата\"\t\"Вид\"\t\"party\"\t"));
    // With quoting on, the quotes inside a name are doubled; without it, in the file above, they
    // stand as they are.
    EXPECT_NE(q.find("\"Сервиз; Юг \"\"Север\"\" ООД\""), std::string::npos);
}

TEST_F(ExportFiles, CustomExportWithoutHeaderOrDocuments) {
    // No "cols" here, so the default columns apply.
    const Json layout = {{"header", false}, {"delim", "|"}};
    const Written w = export_custom({}, dir / "e.csv", ctx, layout);
    EXPECT_EQ(w.written, 0u);
    // With no header and no rows the file still holds one line end and is not zero bytes long.
    EXPECT_EQ(read_file(dir / "e.csv"), "\r\n");
    export_custom(sample_run(), dir / "bar.csv", ctx, layout);
    const std::string bytes = read_file(dir / "bar.csv");
    // The invoice number is written as text; read as a number it would lose its four leading
    // zeros.
    EXPECT_NE(bytes.find("|0000012345|"), std::string::npos);
}

TEST_F(ExportFiles, FailedWriteLeavesNoFileAndKeepsTheOldOne) {
    const fs::path target = dir / "keep.csv";
    write_file(target, "old");
    // The callback gets a temporary path, not the target. It writes half the content and then
    // throws, as a full disk would, so the test can see that the target is untouched and the
    // exception reaches the caller.
    EXPECT_THROW(write_export_file(target,
                                   [](const fs::path& tmp) {
                                       write_file(tmp, "half");
                                       throw ExportError("disk full");
                                   }),
                 ExportError);
    EXPECT_EQ(read_file(target), "old");
    // One entry, keep.csv itself, shows that the half-written temporary file was removed too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A folder where the file should go: the message names the file.
    fs::create_directories(dir / "taken.csv" / "inside");
    // Caught by hand instead of with EXPECT_THROW because the text of the message is checked as
    // well.
    try {
        write_export_bytes(dir / "taken.csv", "x");
        ADD_FAILURE() << "no error";
    } catch (const ExportError& e) {
        EXPECT_NE(std::string(e.what()).find("taken.csv"), std::string::npos) << e.what();
    }
    // The temporary file is a hidden sibling of the target, so its name has to be looked for
    // explicitly.
    EXPECT_FALSE(fs::exists(dir / ".taken.csv.tmp"));

    // A parent that is a file cannot become a folder.
    write_file(dir / "plain", "x");
    EXPECT_THROW(export_accounting_csv(sample_run(), dir / "plain" / "t.csv", ctx), ExportError);
}

// Tests the layer that picks the folder, file name and format and turns the outcome into a JSON
// answer with a path, a note and, for chosen rows, a count.
class ExportDispatch : public ExportFiles {
  protected:
    // The job holds a pointer to the caller's vector, so `run` must outlive it; do not pass a
    // temporary. The clock is fixed at 2026-07-22, which makes the date in the file names
    // predictable.
    ExportJob job(const std::vector<FileResult>& run) {
        ExportJob j;
        j.results = &run;
        j.folder = dir;
        j.client = CLIENT;
        j.now = Clock::from_time_t(1784701815);
        return j;
    }
};

TEST_F(ExportDispatch, WholeRunNamesTheFileAndNotesProformas) {
    // The sample run already has one pro-forma; the added one makes the note say 2.
    auto run = sample_run();
    run.push_back(result(
        "p2.pdf", purchase("Ламбда", "200000012", "2026-03-01", "P2", 1.0, 0.0, "proforma")));
    const Json first = export_as(job(run), "csv");
    ASSERT_FALSE(first.contains("error")) << first;
    const fs::path path = first["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), dir / "_sorted");
    EXPECT_TRUE(path.filename().string().starts_with("schetovodstvo_2026-07-22_"));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(first["note"],
              "2 проформа(и) не влизат в експорта — проформата не е данъчен документ.");

    // An unknown format key falls back to the accounting CSV. The clock has not moved, so the name
    // is already taken and gets "_2" instead of overwriting the first file.
    const Json second = export_as(job(run), "no-such-format");
    EXPECT_EQ(fs::path(second["path"].get<std::string>()).stem().string(),
              path.stem().string() + "_2");
    EXPECT_EQ(fs::path(second["path"].get<std::string>()).extension(), ".csv");

    const Json custom = export_as(job(run), "custom");
    // Skipped documents are reported before the pro-formas. For chosen rows the sentence about
    // them is worded differently, as the next test shows.
    EXPECT_EQ(custom["note"],
              "2 документа са пропуснати — без дата или без сума. 2 проформа(и) не влизат в "
              "експорта — проформата не е данъчен документ.");

    ExportJob txt = job(run);
    // The saved layout reaches the dispatch through the configuration, and its "ext" decides the
    // extension of the file.
    txt.config = Json{{"custom_export", {{"ext", "txt"}}}};
    const Json txt_answer = export_as(txt, "custom");
    EXPECT_TRUE(txt_answer["path"].get<std::string>().ends_with(".txt")) << txt_answer;
    EXPECT_TRUE(fs::path(txt_answer["path"].get<std::string>())
                    .filename()
                    .string()
                    .starts_with("po_myarka_2026-07-22_"));

    for (const char* key : {"excel", "excel_xls"}) {
        const Json answer = export_as(job(run), key);
        ASSERT_TRUE(answer.contains("path")) << answer;
        EXPECT_GT(fs::file_size(answer["path"].get<std::string>()), 4096u);
    }
}

TEST_F(ExportDispatch, ChosenRowsCountWhatWasWrittenAndNameDuplicates) {
    // Of the five paths, a10 is a duplicate, a11 a pro-forma, and the last one is not in the run.
    // Rows are matched by their full path, so the unknown one is ignored and is not mentioned in
    // the note.
    const auto run = sample_run();
    const Json chosen = Json::array(
        {"/docs/a10.pdf", "/docs/a11.pdf", "/docs/a01.pdf", "/docs/a15.pdf", "/elsewhere/a02.pdf"});
    const Json csv = export_selected(job(run), chosen, "csv");
    ASSERT_FALSE(csv.contains("error")) << csv;
    EXPECT_TRUE(fs::path(csv["path"].get<std::string>())
                    .filename()
                    .string()
                    .starts_with("schetovodstvo_izbrani_"));
    EXPECT_EQ(csv["count"], 2);  // a01 and the undated a15; not the duplicate or the pro-forma
    EXPECT_EQ(csv["note"],
              "1 проформа(и) не влизат в експорта — проформата не е данъчен документ. 1 "
              "дубликат(а) не влизат в експорта: a10.pdf.");

    const Json custom = export_selected(job(run), chosen, "custom");
    // The undated a15 went into the CSV but is skipped here, which leaves a01 alone.
    EXPECT_EQ(custom["count"], 1);
    EXPECT_EQ(custom["note"],
              "1 документа са пропуснати — без дата, без сума, без ЕИК или с неясна посока. 1 "
              "проформа(и) не влизат в експорта — проформата не е данъчен документ. 1 "
              "дубликат(а) не влизат в експорта: a10.pdf.");

    // A selection that matches nothing in the run gets the same answer as no selection at all, and
    // so does a null one.
    EXPECT_EQ(export_selected(job(run), Json::array({"/nothing.pdf"}), "csv"),
              Json({{"error", "Няма избрани редове."}}));
    EXPECT_EQ(export_selected(job(run), Json(), "csv"), Json({{"error", "Няма избрани редове."}}));
}

TEST_F(ExportDispatch, NoRunOrFolderAndWriteFailures) {
    const auto run = sample_run();
    ExportJob none = job(run);
    none.results = nullptr;
    const Json expected = {{"error", "Първо направи преглед или подреждане."}};
    EXPECT_EQ(export_as(none, "csv"), expected);
    EXPECT_EQ(export_selected(none, Json::array({"/docs/a01.pdf"}), "csv"), expected);
    // A run without a folder gives the same message as no run, since there is nowhere to put the
    // file.
    ExportJob no_folder = job(run);
    no_folder.folder.clear();
    EXPECT_EQ(export_as(no_folder, "excel"), expected);

    // `_sorted` cannot be made where a file of that name stands.
    write_file(dir / "_sorted", "x");
    const Json failed = export_as(job(run), "excel");
    ASSERT_TRUE(failed.contains("error"));
    // A failed export answers with the error alone, without a path or a note that the page could
    // take for success.
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_NE(failed["error"].get<std::string>().find("_sorted"), std::string::npos);
}

}  // namespace
}  // namespace tavrix::exports
