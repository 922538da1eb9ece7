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
// that is not a PDF gives "скан", a PDF that cannot be read gives "грешка".
Extracted izvleki_redove(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// The single lines path, the lines cache, line memory and splits
// ---------------------------------------------------------------------------------------------

// A line split: amount per ledger account, from the lines whose accounts the user confirmed.
// Ordered by the accounts' text, byte by byte ("601/10" before "601/2").
using LineSplit = std::map<std::string, double>;

}  // namespace tavrix::lines
