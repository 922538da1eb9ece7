/*
 * Turns a finished run into a one-sheet workbook and puts it in place of the previous one. The
 * public entry point only converts exceptions into an error text; the work beneath it prepares the
 * folder, builds the sheet in a temporary file, closes it and renames it over the target, in that
 * order. Cell-writing errors are gathered while the sheet is filled and handed to the closing
 * step, whose result decides whether the rename happens. The report data is only read.
 */
#include "run/run_private.h"

#include "common/xlsx.h"

#include <cstdint>
#include <string_view>

namespace tavrix::run {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view HEADERS[] = {"#",         "Стар файл", "Ново име",  "Папка",
                                        "Доставчик", "Дата",      "Сума",      "Валута",
                                        "Номер",     "Тип",       "Увереност", "Статус"};
// One entry more than HEADERS: the thirteenth width, 30, is for column 12, which has no heading
// and holds only the counts text beside the total.
constexpr double WIDTHS[] = {4, 26, 34, 14, 24, 12, 10, 9, 8, 14, 10, 10, 30};

constexpr std::uint32_t BORDER = 0xDDDDDD;
constexpr std::uint32_t DUPLICATE_FILL = 0xFFF6E5;
constexpr std::uint32_t REVIEW_FILL = 0xFDECEA;

// Each call adds a new format, so `filled` can change its copy without colouring the plain rows.
// The workbook owns the format and frees it; callers must not.
lxw_format* bordered(lxw_workbook* wb) {
    lxw_format* f = workbook_add_format(wb);
    format_set_border(f, LXW_BORDER_THIN);
    format_set_border_color(f, BORDER);
    return f;
}

lxw_format* filled(lxw_workbook* wb, std::uint32_t colour) {
    lxw_format* f = bordered(wb);
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, colour);
    return f;
}

// File names and read values go in as text cells, never as formulas.
lxw_error put_text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, std::string_view text,
                   lxw_format* f) {
    return common::xlsx_text(ws, row, col, text, f);
}

lxw_error write_sheet(lxw_workbook* wb, const RunReport& report) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Фактури");
    if (!ws) return LXW_ERROR_MEMORY_MALLOC_FAILED;

    lxw_format* header = common::xlsx_heading_format(wb);
    format_set_border(header, LXW_BORDER_THIN);
    format_set_border_color(header, BORDER);
    format_set_align(header, LXW_ALIGN_CENTER);
    lxw_format* plain = bordered(wb);
    lxw_format* duplicate = filled(wb, DUPLICATE_FILL);
    lxw_format* review = filled(wb, REVIEW_FILL);
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);

    common::XlsxCheck check;
    check(common::xlsx_heading_row(ws, HEADERS, WIDTHS, header));

    // Row 0 is the heading, so the row index doubles as the document's number in column 0.
    lxw_row_t row = 1;
    for (const auto& r : report.results) {
        const auto& f = r.fields;
        // Duplicate wins over review when both flags are set, in the same order as
        // `_report_status`, so colour and status text agree.
        lxw_format* fmt = r.is_duplicate ? duplicate : r.needs_review ? review : plain;
        check(worksheet_write_number(ws, row, 0, static_cast<double>(row), fmt));
        check(put_text(ws, row, 1, r.src.filename().string(), fmt));
        check(put_text(ws, row, 2, r.new_name, fmt));
        check(put_text(ws, row, 3, r.target_folder, fmt));
        check(put_text(ws, row, 4, f.supplier, fmt));
        check(put_text(ws, row, 5, f.date, fmt));
        if (auto amount = invoice::signed_amount(f, f.amount_total)) {
            check(worksheet_write_number(ws, row, 6, *amount, fmt));
        } else {
            // A missing amount stays an empty cell, distinct from a real 0; writing it as a blank
            // keeps the row's border and fill.
            check(worksheet_write_blank(ws, row, 6, fmt));
        }
        check(put_text(ws, row, 7, f.currency, fmt));
        check(put_text(ws, row, 8, f.invoice_number, fmt));
        check(put_text(ws, row, 9, f.doc_type, fmt));
        check(worksheet_write_number(ws, row, 10, f.confidence, fmt));
        check(put_text(ws, row, 11, _report_status(r), fmt));
        ++row;
    }

    // Leaves one empty row after the results: with 3 documents in rows 1 to 3, row 4 is empty and
    // the total goes in row 5, counted from 0.
    const lxw_row_t total_row = static_cast<lxw_row_t>(report.total() + 2);
    check(put_text(ws, total_row, 4, "ОБЩО:", bold));
    // Can differ from the sum of the column above, because duplicates, pro-formas and other
    // currencies are listed there but not counted here.
    check(worksheet_write_number(ws, total_row, 6, report.total_amount(), bold));
    const std::string counts = std::to_string(report.total()) + " файла · " +
                               std::to_string(report.review_count()) + " за проверка · " +
                               std::to_string(report.duplicate_count()) + " дубликата";
    check(put_text(ws, total_row, 12, counts, nullptr));
    return check.first;
}

}  // namespace

std::string _report_status(const FileResult& r) {
    std::string status = r.is_duplicate ? "ДУБЛИКАТ" : r.needs_review ? "ПРОВЕРИ" : "OK";
    if (!r.note.empty()) status += " — " + r.note;
    return status;
}

namespace {

// `path` is filled in even on failure, so callers must look at `error` to know whether the report
// was written.
ReportWritten write_workbook(const RunReport& report, const fs::path& path) {
    ReportWritten out{.path = path};
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) {
        out.error = "cannot create " + path.parent_path().string() + ": " + ec.message();
        return out;
    }
    // Written beside the target and moved over it, so a failed write never leaves a torn report
    // where an earlier good one stood.
    const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
    // Owned until it is closed, so an exception on the way frees it without writing.
    common::XlsxBook wb = common::open_xlsx(tmp, false);
    if (!wb) {
        out.error = "cannot start workbook " + tmp.string();
        return out;
    }
    const lxw_error sheet_err = write_sheet(wb.get(), report);
    // The book must be closed before the rename, since closing is what completes the file. On an
    // error the temporary file is removed and the earlier report is not touched.
    if (const lxw_error e = common::close_xlsx(std::move(wb), sheet_err); e != LXW_NO_ERROR) {
        out.error = std::string("workbook not written: ") + lxw_strerror(e);
        fs::remove(tmp, ec);
        return out;
    }
    // The temporary file, such as `.report.xlsx.tmp` for `report.xlsx`, sits in the target's own
    // folder, so the rename need not cross file systems.
    fs::rename(tmp, path, ec);
    if (ec) {
        out.error = "cannot replace " + path.string() + ": " + ec.message();
        std::error_code ignored;
        fs::remove(tmp, ignored);
    }
    return out;
}

}  // namespace

ReportWritten write_report(const RunReport& report, const fs::path& path) {
    try {
        return write_workbook(report, path);
    } catch (const std::exception& e) {
        return {path, std::string("workbook not written: ") + e.what()};
    }
}

}  // namespace tavrix::run
