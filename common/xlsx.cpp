/*
 * Wraps libxlsxwriter for creating, filling and closing a workbook. A caller opens the book, adds
 * its sheets, writes headings and cells, and passes the first error to close_xlsx, which takes
 * over the book. The handle's deleter only frees, so nothing reaches the file without that close.
 */
#include "common/xlsx.h"

#include "common/text.h"

#include <cstdint>
#include <string>

namespace tavrix::common {
namespace {

constexpr std::uint32_t WHITE = 0xFFFFFF;
constexpr std::uint32_t HEADING_FILL = 0x1F3A5F;
// The longest text a workbook cell holds.
constexpr std::size_t MAX_CELL_CHARS = 32767;

}  // namespace

XlsxBook open_xlsx(const std::filesystem::path& path, bool constant_memory,
                   std::optional<std::time_t> created) {
    // Zeroed first, so that options not set here keep the library's defaults.
    lxw_workbook_options options{};
    options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
    XlsxBook book(workbook_new_opt(path.string().c_str(), &options), &lxw_workbook_free);
    if (book && created) {
        lxw_doc_properties props{};
        props.created = *created;
        workbook_set_properties(book.get(), &props);
    }
    return book;
}

lxw_error close_xlsx(XlsxBook book, lxw_error pending) {
    if (!book) return pending != LXW_NO_ERROR ? pending : LXW_ERROR_CREATING_XLSX_FILE;
    // Ownership is released because workbook_close frees the book itself; the handle's deleter
    // would free it a second time.
    const lxw_error closed = workbook_close(book.release());  // writes, then frees in every case
    return pending != LXW_NO_ERROR ? pending : closed;
}

lxw_error xlsx_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, std::string_view text,
                    lxw_format* format) {
    // Decoding first replaces invalid bytes and lets the cut fall between characters, not inside
    // one.
    std::u32string u = to_u32(text);
    if (u.size() > MAX_CELL_CHARS) u.resize(MAX_CELL_CHARS);
    return worksheet_write_string(sheet, row, col, to_utf8(u).c_str(), format);
}

lxw_format* xlsx_heading_format(lxw_workbook* book) {
    // The format belongs to the workbook and must not be used after it closes.
    lxw_format* f = workbook_add_format(book);
    format_set_bold(f);
    format_set_font_color(f, WHITE);
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, HEADING_FILL);
    return f;
}

lxw_error xlsx_heading_row(lxw_worksheet* sheet, std::span<const std::string_view> headings,
                           std::span<const double> widths, lxw_format* format) {
    XlsxCheck check;
    // Widths and headings are separate loops, so their counts may differ. A failure does not stop
    // the remaining calls.
    for (std::size_t c = 0; c < widths.size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        check(worksheet_set_column(sheet, col, col, widths[c], nullptr));
    }
    for (std::size_t c = 0; c < headings.size(); ++c)
        check(xlsx_text(sheet, 0, static_cast<lxw_col_t>(c), headings[c], format));
    // Row 1 is the first that scrolls; column 0 means no column is frozen.
    worksheet_freeze_panes(sheet, 1, 0);
    return check.first;
}

}  // namespace tavrix::common
