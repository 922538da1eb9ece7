// Shared by the writers of this folder: the Excel 97-2003 (BIFF8) workbook writer.
//
// A workbook is described as plain records: styles (font weight and colour, a solid fill, a
// number format), and sheets of rows of cells (blank, text or number; a date is a number with a
// date format), with column widths in characters. `biff8_workbook_stream` turns it into the
// records of the "Workbook" stream: BOF/EOF, CODEPAGE 1200 (all text in UTF-16), FONT, FORMAT,
// XF, STYLE and PALETTE, one BOUNDSHEET per sheet, the shared string table (continued across
// the 8,224-byte record limit) and per sheet COLINFO widths and LABELSST/NUMBER/BLANK cells.
// The compound file that holds the stream is a separate layer (common/compound_file.h).
//
// Colours are indexes of the format's built-in palette (8 black, 9 white, 18 dark blue 000080).
#pragma once

#include "exports/exports.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrix::exports {

inline constexpr std::uint16_t XLS_COLOUR_AUTO = 0x7FFF;  // the window text colour
inline constexpr std::uint16_t XLS_BLACK = 8;
inline constexpr std::uint16_t XLS_WHITE = 9;
inline constexpr std::uint16_t XLS_DARK_BLUE = 18;  // 000080

struct XlsStyle {
    bool bold = false;
    std::uint16_t font_colour = XLS_COLOUR_AUTO;  // palette index
    std::uint16_t fill_colour = 0;                // palette index of a solid fill; 0: no fill
    std::string num_format = "General";           // "General", "@", "DD.MM.YYYY", "0.00", ...

    bool operator==(const XlsStyle&) const = default;
};

struct XlsCell {
    enum class Kind { blank, text, number };
    Kind kind = Kind::blank;
    std::string text;         // UTF-8; cut to 32,767 characters when written
    double number = 0;        // a date is its serial day number (see xls_date_serial)
    std::uint16_t style = 0;  // index into XlsWorkbook::styles

    static XlsCell blank(std::uint16_t style = 0) { return {Kind::blank, {}, 0, style}; }
    static XlsCell of_text(std::string text, std::uint16_t style = 0) {
        return {Kind::text, std::move(text), 0, style};
    }
    static XlsCell of_number(double n, std::uint16_t style = 0) {
        return {Kind::number, {}, n, style};
    }
};

struct XlsSheet {
    std::string name;                        // at most 31 characters are kept
    std::vector<double> widths;              // column widths in characters, from column A
    std::vector<std::vector<XlsCell>> rows;  // from row 1; a cell per column, blanks included
};

struct XlsWorkbook {
    std::vector<XlsStyle> styles{XlsStyle{}};  // style 0 is the default cell style
    std::vector<XlsSheet> sheets;

    // The index of `style`, added when it is new.
    std::uint16_t add_style(const XlsStyle& style);
};

// The serial day number of a date in the 1900 date system (1900-03-01 gives 61).
double xls_date_serial(int year, int month, int day);

// The bytes of the "Workbook" stream, padded with zeros to at least 4,096 bytes. Throws
// std::length_error when a sheet has more rows (65,536) or columns (256) than the format holds.
std::string biff8_workbook_stream(const XlsWorkbook& workbook);

// Writes the workbook as an .xls file through `write_export_bytes` (ExportError on failure).
void write_xls(const XlsWorkbook& workbook, const std::filesystem::path& path);

}  // namespace tavrix::exports
