// The .xlsx layer every workbook of Tavrix goes through (the run's report, the accounting
// exports): libxlsxwriter with the rules they share. A workbook is freed in every case, written
// only when closed; a text cell holds valid UTF-8 up to the longest text a cell takes and is
// never read as a formula; of a run of calls, the first failure is the one reported.
#pragma once

#include <xlsxwriter.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tavrix::common {

// A workbook being written; dropped before `close_xlsx`, it is freed without being written.
using XlsxBook = std::unique_ptr<lxw_workbook, decltype(&lxw_workbook_free)>;

// Starts a workbook at `path`; null when it cannot. `constant_memory` sends each row to disk as
// it is finished, so memory stays flat for any number of rows (rows must then be written in
// order). `created`, when given, is the file's creation time: equal input gives equal files.
XlsxBook open_xlsx(const std::filesystem::path& path, bool constant_memory,
                   std::optional<std::time_t> created = std::nullopt);

// Writes the workbook and frees it. Answers `pending` (the first failure while filling it) when
// there was one, else the close's own result.
lxw_error close_xlsx(XlsxBook book, lxw_error pending);

// Keeps the first failure of a run of calls: `check(worksheet_write_number(...))`.
struct XlsxCheck {
    lxw_error first = LXW_NO_ERROR;
    void operator()(lxw_error e) {
        if (first == LXW_NO_ERROR) first = e;
    }
};

// A text cell: bytes that are not UTF-8 are made valid and the text is cut to the longest a
// cell holds, since either would make the workbook unreadable.
lxw_error xlsx_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, std::string_view text,
                    lxw_format* format);

// The headings' format of every workbook: bold white on dark blue.
lxw_format* xlsx_heading_format(lxw_workbook* book);

// The first row as headings, the columns' widths, and the heading row frozen in place.
lxw_error xlsx_heading_row(lxw_worksheet* sheet, std::span<const std::string_view> headings,
                           std::span<const double> widths, lxw_format* format);

}  // namespace tavrix::common
