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

#include "accounts/accounts.h"
#include "common/json.h"
#include "run/run.h"

#include <cstddef>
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

// Whether a line is a total row rather than an item: its name is a sum or carry-over label
// ("Общо:", "ДДС 20%", "Пренос от предходна страница"), except that a bare "Пренос" or
// "прехвърляне" with a quantity or a price is an item (transport). It never fails.
bool _sbor_red(const Line& line);
// Item lines from document text, one text line at a time: a name, a quantity and a unit (either
// order), a unit price and a value whose product agrees. Lines come without `n` and `ok`; total
// rows are not removed here. Text without such lines gives none; it never fails.
std::vector<Line> _red_ot_tekst(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The single lines path, the lines cache, line memory and splits
// ---------------------------------------------------------------------------------------------

// A line split: amount per ledger account, from the lines whose accounts the user confirmed.
// Ordered by the accounts' text, byte by byte ("601/10" before "601/2").
using LineSplit = std::map<std::string, double>;

// The lines cache in the home folder: file-content hash -> the line records the extraction
// service read from that file. Kept for good (clearing the read cache leaves it).
inline constexpr std::string_view LINES_CACHE_FILE = ".tavrix_lines_cache.json";
std::filesystem::path lines_cache_path();

// The lines of a document and their kind: the file's own lines first; for a scan without them,
// the lines cache ("AI"), else none with "скан". Never throws.
Extracted redove_za_dokument(const std::filesystem::path& path);

// A line record read back from its JSON object; none when it lacks a name or a value.
std::optional<Line> line_from_json(const Json& value);

// The settings key of the line memory (line key -> account).
inline constexpr std::string_view LINE_MEMORY_KEY = "line_memory";

// The line key: digits of the client text, "|", digits of the supplier's EIK, "|", and the
// normalised code when there is one, else the normalised name.
std::string red_klyuch(std::string_view client, std::string_view supplier_eik, std::string_view kod,
                       std::string_view ime);

// The remembered account of a line in `config`'s line memory, or empty text.
std::string line_account(const Json& config, std::string_view client, std::string_view supplier_eik,
                         const Line& line);

// The split of a document's remembered line accounts; none when it would be empty or the lines
// cannot be read. `config` is the settings object (loaded when null).
std::optional<LineSplit> razbivki_za_dokumenta(const std::filesystem::path& src,
                                               std::string_view supplier_eik,
                                               std::string_view client,
                                               const Json* config = nullptr);

// The split turned to the sign of `base`: when the rounded sum of its amounts and the base are
// both non-zero and of opposite signs every amount is negated, otherwise a copy. None for an
// absent or empty split.
std::optional<LineSplit> razbivki_kum_osnovata(const std::optional<LineSplit>& split, double base);

// The operations of the lines dialog on one row of the current run; `client` is the host's
// client text. None of them throws.
//
// `get_lines`: the lines answer ({lines (each with `smetka` and `predlojena`), kak, sbor, osnova,
// ot_ai, vrazva_se, supplier, eik, chart, note}), or for a document without lines {lines: [],
// note} with `can_ai` for a scan.
Json get_lines(const run::FileResult& row, std::string_view client);
// Remembers (or, with an empty account, forgets) the account of line `n`: {ok}.
Json set_line_account(const run::FileResult& row, std::string_view client, const Json& n,
                      const Json& account);
// One account for every line of the document, saved once: {ok, broj}.
Json smetka_na_vsichki_redove(const run::FileResult& row, std::string_view client,
                              const Json& account);
// Remembers the confirmed [line number, account] pairs, saved once: {ok, saved}.
Json confirm_lines(const run::FileResult& row, std::string_view client, const Json& pairs);
// Reads a scan's lines by the service (once per file content) and answers `get_lines`.
Json read_lines_ai(const run::FileResult& row, std::string_view client,
                   run::ExtractionService& service);
// Suggests accounts from the client's chart for the lines without one.
Json suggest_lines(const run::FileResult& row, std::string_view client,
                   run::ExtractionService& service);

// Suggestions offer at most SUGGEST_MAX_ACCOUNTS accounts of the chart, and keep only the
// service's suggestions of at least SUGGEST_MIN_CONFIDENCE. The service reads at most
// AI_MAX_PAGES pages of a scan.
inline constexpr std::size_t SUGGEST_MAX_ACCOUNTS = 400;
inline constexpr double SUGGEST_MIN_CONFIDENCE = 0.6;
inline constexpr int AI_MAX_PAGES = 15;

}  // namespace tavrix::lines
