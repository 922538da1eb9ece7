// Line items, private to lines/: the table finder that turns a page's rules and characters into
// tables, the steps of reading lines from tables and text, the lines cache and the steps of the
// lines dialog.
#pragma once

#include "lines/lines.h"
#include "run/run.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::lines {

// ---- Reading lines: cells, headings and total rows ----------------------------------------------

// A number from a cell: spaces (also no-break, narrow no-break and thin ones) and line breaks
// removed, a comma taken for the decimal point; then an optional minus, digits and at most one
// point. "1 234,56" gives 1234.56; "1.234,56", "1,234.56", "20%" and empty text give none.
std::optional<double> _red_num(std::string_view text);

// The same for a JSON value: a number as it is, a string as above, anything else none.
std::optional<double> _red_num(const Json& value);

inline std::optional<double> _red_num(const std::string& text) {
    return _red_num(std::string_view(text));
}
inline std::optional<double> _red_num(const char* text) {
    return _red_num(std::string_view(text));
}

// Heading text for comparisons: NFKC, lower case, white-space runs (line breaks too) as one
// space, trimmed.
std::string _red_norm(std::string_view text);

// Whether a name is a sum or carry-over label ("Общо:", "ДДС 20%", "Пренос от предходна
// страница"); a bare "Пренос" counts here whatever the line holds.
bool _red_sbor_ne_e_pozicia(std::string_view name);

// ---- The single lines path, the lines cache, line memory and splits -----------------------------

// True when the document has no usable text layer: an image the service reads, or a PDF whose
// trimmed text has fewer than 80 characters (or cannot be read at all). Never throws.
bool _e_skan(const std::filesystem::path& path);

// The cached lines of the file's content when that entry is a non-empty list; none on any
// failure. Never throws.
std::optional<std::vector<Line>> _lines_cache_get(const std::filesystem::path& path);

// Stores the lines under the file's content hash (the whole cache rewritten under its lock);
// failures are ignored.
void _lines_cache_set(const std::filesystem::path& path, const std::vector<Line>& lines);

// Whether the lines' sum matches the document's base (none: nothing to compare). The sum is
// first turned to the base's sign, so a credit note whose lines carry a minus matches the base
// it holds as a magnitude.
bool _vrazva_se(double sbor, std::optional<double> osnova);

// The accounts offered for suggestions: leaf accounts of groups 20-22, 30-32 and 60-61 of the
// chart, in chart order, at most SUGGEST_MAX_ACCOUNTS, each {nomer, ime}.
Json _smetki_za_predlozhenie(const accounts::ChartIndex& chart);

// ---- Reading lines from the tables of a PDF file ------------------------------------------------

// A table as rows of cells in column order. A cell is its text, with a line break where the cell
// wraps, or empty (no text, or a column that a wider cell of the row covers).
using TableRow = std::vector<std::string>;
using Table = std::vector<TableRow>;

// Rules closer than this (points) along their cross axis are one rule; collinear pieces with a
// gap up to this are joined, and a rule ending this short of another still meets it.
inline constexpr double RULE_SNAP = 3.0;

// The tables a page draws with rules, top to bottom (then left to right). A cell is the smallest
// rectangle whose four sides are rules meeting at its corners; cells sharing a corner form one
// table; cells with the same top form one row, and the distinct left edges of a table's cells
// its columns. A character belongs to the cell that holds the centre of its box.
std::vector<Table> _tables_on_page(const run::PdfPageLayout& page);

// Column of each field in a table, -1 for none.
struct HeaderMap {
    int ime = -1, mqrka = -1, kolichestvo = -1, cena = -1, stoinost = -1;
};

// Whether a cell is a number cell: an optional minus, 1 to 15 digits and spaces, an optional
// decimal part ("1 234,56" yes; "20%", "1.234,56" no).
bool _red_e_chislo(std::string_view cell);
// The header map from a table's first row by the longest column word per cell; none unless it
// finds both the name and the value column.
std::optional<HeaderMap> _red_po_zaglavie(const Table& table);
// A line from a row of a table without headings: its last three number cells are quantity, unit
// price and value. None with fewer than three number cells.
std::optional<Line> _red_po_stroezh(const TableRow& row);
// Lines from tables, in order, without their total rows.
std::vector<Line> _red_ot_tablici(const std::vector<Table>& tables);
// Lines from every table of every page of an opened PDF.
std::vector<Line> _red_ot_tablici(const std::vector<run::PdfPageLayout>& pages);
// The choice between the lines of tables and those of the text, numbered and checked:
// "таблица" unless the tables gave fewer than 2 lines and the text (without total rows) gave
// more.
Extracted _izberi_redove(std::vector<Line> from_tables, std::string_view text);

}  // namespace tavrix::lines
