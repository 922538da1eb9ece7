// Line items: what a document lists (name, quantity, unit, unit price, value), read from a PDF's
// ruled tables or text lines, or by the extraction service for scans and photographs.
//
// Every use of a document's lines (the lines dialog, learning accounts, confirming suggestions,
// splits in exports and in the export pre-check) goes through `redove_za_dokument`, the single
// lines path: text PDFs are read afresh each time (deterministically, so line numbers stay put),
// lines of scans come from the lines cache once the service has read them. The line memory in
// the settings remembers the account chosen for an item per client, supplier and item, and a
// document's remembered accounts make its line split.
#pragma once

#include "common/json.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::lines {

using common::Json;

// One item of a document. Values keep the sign as printed (a discount line is negative).
struct Line {
    int n = 0;  // position in the document, from 1
    std::string kod;
    std::string ime;
    std::string mqrka;
    std::optional<double> kolichestvo;
    std::optional<double> cena;
    double stoinost = 0.0;
    // Whether quantity × price (rounded to cents) is within 0.02 of the value; none when either
    // is missing.
    std::optional<bool> ok;
};

// The JSON object of a line: n, kod, ime, mqrka, kolichestvo, cena, stoinost, ok (null for none).
Json line_json(const Line& line);

// Lines and how they were found: "таблица", "текст", "скан", "грешка" or "AI" (lines cache).
struct Extracted {
    std::vector<Line> lines;
    std::string kak;
};

// ---------------------------------------------------------------------------------------------
// Reading lines from a PDF file
// ---------------------------------------------------------------------------------------------

// The lines of one file: from its ruled tables, else from its text lines. Never throws: a file
// that is not a PDF gives "скан", a PDF that cannot be read gives "грешка". Lines are numbered
// from 1 and carry `ok`.
Extracted izvleki_redove(const std::filesystem::path& path);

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
// Whether a line is a total row: its name is such a label, except that a bare "Пренос" or
// "прехвърляне" with a quantity or a price is an item (transport).
bool _sbor_red(const Line& line);
// Item lines from document text, one text line at a time: a name, a quantity and a unit (either
// order), a unit price and a value whose product agrees. Lines come without `n` and `ok`; total
// rows are not removed here.
std::vector<Line> _red_ot_tekst(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The single lines path, the lines cache, line memory and splits
// ---------------------------------------------------------------------------------------------

// A line split: amount per ledger account, from the lines whose accounts the user confirmed.
// Ordered by the accounts' text, byte by byte ("601/10" before "601/2").
using LineSplit = std::map<std::string, double>;

}  // namespace tavrix::lines
