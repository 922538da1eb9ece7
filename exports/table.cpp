// The accounting table in its three containers: CSV, .xlsx and .xls.
#include "common/cp1251.h"
#include "common/xlsx.h"
#include "exports/exports_private.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tavrix::exports {
namespace {

// Renders one table of documents as CSV, .xlsx or .xls, with the same headings and columns in
// each. The exporters pull their rows through for_each_row, which drops documents that are not
// exportable and hands over the rest as AccRow values; its count becomes Written::written, without
// the heading. In the two workbook formats text_column picks the columns that carry the "@"
// format, even for blank cells. CSV has no cell formats, so it ignores that choice.
bool text_column(std::size_t col) {
    return std::find(ACC_TEXT_COLS.begin(), ACC_TEXT_COLS.end(), col) != ACC_TEXT_COLS.end();
}

// The rows of the table: the documents every format exports, in list order.
template <typename Fn>
std::size_t for_each_row(const std::vector<run::FileResult>& results, const ExportContext& ctx,
                         Fn&& fn) {
    std::size_t n = 0;
    for (const auto& r : results) {
        if (!_exportable(r)) continue;
        fn(_acc_row(r.fields, ctx.client, ctx.accounts));
        ++n;
    }
    return n;
}

std::string csv_field(std::string_view text) {
    // Quotes are added only where the text would break the record, and inner quotes are doubled:
    // a"b;c becomes "a""b;c".
    if (text.find_first_of(";\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_value(const AccValue& v) {
    switch (v.kind) {
        case AccValue::Kind::empty:
            return {};
        case AccValue::Kind::text:
            return csv_field(v.text);
        case AccValue::Kind::number:
            return _csv_number(v.number);
        case AccValue::Kind::whole:
            // The cast drops any fraction, so 3.0 is written as 3.
            return std::to_string(static_cast<long long>(v.number));
    }
    return {};
}

// Callers pass the requested path, not the temporary one, so the message names a file the user
// knows. It never returns, so code after a failed check can rely on its pointers.
[[noreturn]] void fail_xlsx(const fs::path& path, lxw_error err) {
    throw ExportError("Файлът не можа да се запише: " + path.string() + " (" + lxw_strerror(err) +
                      ")");
}

void write_xlsx(const std::vector<run::FileResult>& results, const fs::path& target,
                const fs::path& tmp, const ExportContext& ctx, std::size_t& written) {
    // Rows go straight to disk, so memory stays flat; the creation time comes from the caller,
    // never the clock, so equal input gives equal files.
    common::XlsxBook wb = common::open_xlsx(tmp, true, Clock::to_time_t(ctx.now));
    if (!wb) fail_xlsx(target, LXW_ERROR_CREATING_XLSX_FILE);
    lxw_worksheet* ws = workbook_add_worksheet(wb.get(), "Фактури");
    if (!ws) fail_xlsx(target, LXW_ERROR_MEMORY_MALLOC_FAILED);
    lxw_format* text = workbook_add_format(wb.get());
    // "@" is Excel's text format; it keeps a digit string such as 0012 from becoming a number when
    // the cell is edited.
    format_set_num_format(text, "@");

    // A failed write does not stop the loop; the outcome is judged once, after closing, through
    // check.first.
    common::XlsxCheck check;
    check(
        common::xlsx_heading_row(ws, ACC_COLS, ACC_WIDTHS, common::xlsx_heading_format(wb.get())));
    // Row 0 is the heading. Row numbers must only grow, because a row already flushed to disk
    // cannot be written again.
    lxw_row_t row_no = 1;
    written = for_each_row(results, ctx, [&](const AccRow& row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const AccValue& v = row[i];
            const auto c = static_cast<lxw_col_t>(i);
            lxw_format* f = text_column(i) ? text : nullptr;
            // Text that is empty counts as blank, just like a value of kind empty. A blank cell is
            // written only where it has a format to carry; libxlsxwriter ignores one without.
            if (v.is_empty() || (v.kind == AccValue::Kind::text && v.text.empty())) {
                if (f) check(worksheet_write_blank(ws, row_no, c, f));
            } else if (v.is_numeric()) {
                check(worksheet_write_number(ws, row_no, c, v.number, f));
            } else {
                check(common::xlsx_text(ws, row_no, c, v.text, f));
            }
        }
        ++row_no;
    });
    // libxlsxwriter assembles the file on close, so success is known only now. The sheet and
    // format pointers belong to the workbook and are dead after this call.
    const lxw_error err = common::close_xlsx(std::move(wb), check.first);
    if (err != LXW_NO_ERROR) fail_xlsx(target, err);
}

}  // namespace

Written export_accounting_csv(const std::vector<run::FileResult>& results, const fs::path& path,
                              const ExportContext& ctx) {
    std::string text;
    // Serves the heading and the data rows alike, so both get the same separator and CRLF ending.
    auto add_record = [&](const auto& values, auto&& to_text) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) text += ';';
            text += to_text(values[i]);
        }
        text += "\r\n";
    };
    add_record(ACC_COLS, [](std::string_view h) { return csv_field(h); });
    Written out{.path = path};
    out.written =
        for_each_row(results, ctx, [&](const AccRow& row) { add_record(row, csv_value); });
    // The whole text is built first and encoded in one go, so nothing is written if building a row
    // throws.
    write_export_bytes(path, common::cp1251_encode(text));
    return out;
}

Written export_excel(const std::vector<run::FileResult>& results, const fs::path& path,
                     const ExportContext& ctx) {
    Written out{.path = path};
    // out.written is filled by reference inside the callback, so it holds the count only once this
    // call is back.
    write_export_file(
        path, [&](const fs::path& tmp) { write_xlsx(results, path, tmp, ctx, out.written); });
    return out;
}

Written export_excel_xls(const std::vector<run::FileResult>& results, const fs::path& path,
                         const ExportContext& ctx) {
    XlsWorkbook wb;
    const std::uint16_t header =
        wb.add_style({.bold = true, .font_colour = XLS_WHITE, .fill_colour = XLS_DARK_BLUE});
    const std::uint16_t text = wb.add_style({.num_format = "@"});
    XlsSheet sheet;
    sheet.name = "Фактури";
    sheet.widths.assign(ACC_WIDTHS.begin(), ACC_WIDTHS.end());
    // Refers into sheet.rows, so the heading is filled before another row is added, which may move
    // the storage.
    auto& head = sheet.rows.emplace_back();
    for (auto h : ACC_COLS)
        head.push_back(XlsCell::of_text(std::string(h), header));

    Written out{.path = path};
    out.written = for_each_row(results, ctx, [&](const AccRow& row) {
        auto& cells = sheet.rows.emplace_back();
        cells.reserve(row.size());
        for (std::size_t c = 0; c < row.size(); ++c) {
            const AccValue& v = row[c];
            const std::uint16_t style = text_column(c) ? text : 0;
            if (v.is_numeric()) {
                cells.push_back(XlsCell::of_number(v.number, style));
            } else if (v.is_empty() || v.text.empty()) {
                // Cells are placed by position, so an empty value still needs a cell; leaving it
                // out would shift the rest of the row left.
                cells.push_back(XlsCell::blank(style));
            } else {
                cells.push_back(XlsCell::of_text(v.text, style));
            }
        }
    });
    // The heading takes one of the 65536 rows: 65535 documents just fit, one more throws. The test
    // precedes write_xls, so no oversized file is started.
    if (sheet.rows.size() > 65536) {
        throw ExportError("Файлът .xls побира най-много 65 535 документа. Избери Excel (.xlsx).");
    }
    wb.sheets.push_back(std::move(sheet));
    write_xls(wb, path);
    return out;
}

}  // namespace tavrix::exports
