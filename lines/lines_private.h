// Line items, private to lines/: the table finder that turns a page's rules and characters into
// tables, and the steps of reading lines from tables and text.
#pragma once

#include "lines/lines.h"
#include "run/run.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::lines {

// ---- Reading lines from a PDF file ----------------------------------------------------------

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
