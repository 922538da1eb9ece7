// Exports, private to exports/: the steps of the writers and of the dispatch, which the tests
// check one by one, and the Excel 97-2003 (BIFF8) workbook writer shared by the .xls writers.
//
// The BIFF8 writer describes a workbook as plain records: styles (font weight and colour, a solid
// fill, a number format), and sheets of rows of cells (blank, text or number; a date is a number
// with a date format), with column widths in characters. `biff8_workbook_stream` turns it into
// the records of the "Workbook" stream: BOF/EOF, CODEPAGE 1200 (all text in UTF-16), FONT,
// FORMAT, XF, STYLE and PALETTE, one BOUNDSHEET per sheet, the shared string table (continued
// across the 8,224-byte record limit) and per sheet COLINFO widths and LABELSST/NUMBER/BLANK
// cells. The compound file that holds the stream is a separate layer (common/compound_file.h).
//
// Colours are indexes of the format's built-in palette (8 black, 9 white, 18 dark blue 000080).
#pragma once

#include "exports/exports.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::exports {

// ---- The accounting row -------------------------------------------------------------------------

// The amount as every export writes it: the magnitude by the record's own rule (`_velichina`)
// times the sign of the document type, rounded to two decimals; none stays none. A credit note
// held as 66.26 and one read as -66.26 both give -66.26; a debit note read as -48 stays -48.
std::optional<double> _export_amount(std::optional<double> value, std::string_view doc_type);

// The VAT number of a sale's recipient, from `recipient_eik`. A number that begins with two
// letters other than BG is foreign and kept as it stands, without blanks ("DE 123 456 789" gives
// DE123456789). Otherwise "BG" goes before the digits only when there are 9 or 10 of them; a
// 13-digit branch number gives "BG" and its first nine digits. Anything else gives empty text.
std::string _recipient_vatno(std::string_view recipient_eik);

// The accounting row of one document for the client text, with `accounts` as the default
// accounts (MI_DEFAULT_ACCOUNTS when none). Pure; never throws on well-formed fields.
AccRow _acc_row(const invoice::InvoiceFields& fields, std::string_view client,
                const accounts::DefaultAccounts& accounts = accounts::MI_DEFAULT_ACCOUNTS);

// A number as the CSV table writes it: the shortest text that reads back as the same double, in
// plain notation, a whole number with ".0" (1250 gives "1250.0", -66.26 gives "-66.26").
std::string _csv_number(double value);

// The results every format may export, in list order: neither duplicates nor pro-formas.
bool _exportable(const run::FileResult& result);

// ---- Custom column export -----------------------------------------------------------------------

// The replacement table "Фактура=1; Дебитно известие=2" as lower-cased key -> value.
std::map<std::string, std::string> _custom_parse_map(std::string_view text);

// An ISO date (the text begins YYYY-MM-DD) rebuilt in `format`; any other text unchanged.
std::string _custom_date(std::string_view value, std::string_view format);

// One cell of a column for the row, before quoting.
std::string _custom_cell(const Json& column, const AccRow& row, const Json& layout);

// ---- Files and names ----------------------------------------------------------------------------

// The local broken-down time of `now`, the time an export was given (writers read no clock).
std::tm _local_time(Clock::time_point now);

// The local time stamp of an export file name: "2026-07-22_0930-15".
std::string _export_stamp(Clock::time_point now);

// A free folder name `folder`/_sorted/<base>_<stamp> ("_2", "_3", ... appended when taken); the
// folder itself is not created. Creates `_sorted` (and parents); throws ExportError when it cannot.
fs::path _export_folder(const fs::path& folder, std::string_view base, Clock::time_point now);

// A free path `folder`/_sorted/<base>_<stamp>.<ext>; "_2", "_3", ... before the point when that
// name is taken. Creates `_sorted` (and parents); throws ExportError when it cannot.
fs::path _export_path(const fs::path& folder, std::string_view base, std::string_view ext,
                      Clock::time_point now);

// ---- Dispatch -----------------------------------------------------------------------------------

// The writer of a format key run on `results` into `path`.
Written _run_writer(const ExportFormat& format, const std::vector<run::FileResult>& results,
                    const fs::path& path, const ExportContext& ctx);

// The note on what did not go into a file, or empty text.
std::string _beleg_za_propusnati(std::size_t skipped, std::string_view reason,
                                 std::size_t proformas);

// The sentence naming chosen duplicates that were left out (their file names), or empty text.
std::string _beleg_za_dublikati(const std::vector<std::string>& names);

// ---- Accounting programs: Microinvest XML and XLS, Algos XML, line splits and the pre-check -----

// The postings of `base` (unsigned, as the document holds it) over an aligned split, `general`
// being the own-side account: the rest of the base (in whole cents) is added to the general
// account when it exceeds half a cent; the general account comes first when it is posted, then
// the others by their text. None when there is no split or when its accounts exceed the base by
// more than one cent (then the whole base goes to the general account).
std::optional<std::vector<SplitPosting>> _split_postings(const std::optional<LineSplit>& aligned,
                                                         double base, std::string_view general);

// True when `date` is exactly YYYY-MM-DD and names a day of the calendar.
bool _iso_date_valid(std::string_view date);

// The default accounts with every empty member of `given` left at the built-in value.
accounts::DefaultAccounts _accounts_or_defaults(
    const std::optional<accounts::DefaultAccounts>& given);

// The number as exactly ten digits: its digits, the last ten, padded with "0" on the left.
std::string _ndoc(std::string_view number);

// Text for an attribute value: "&" first, then "<", ">" and the double quote escaped.
std::string _mi_esc(std::string_view value);

// Six decimals, a leading "-" for a negative amount, never "-0.000000".
std::string _mi_amt(double value);

// One `Accounting` block, its lines joined by CR LF (no line end after the last).
std::string _mi_xml_one(const invoice::InvoiceFields& fields, std::string_view client,
                        const accounts::DefaultAccounts& accounts,
                        const std::optional<LineSplit>& splits);

// The spreadsheet day number of the first ten characters read as YYYY-MM-DD, or the value itself
// (a date_text cell) when they are not a valid date.
MiCell _mi_xls_date(std::string_view value);

// Columns A to P of one document.
std::vector<MiCell> _mi_xls_row(const invoice::InvoiceFields& fields, std::string_view client,
                                const accounts::DefaultAccounts& accounts);

// DD.MM.YYYY of a stored YYYY-MM-DD date, empty for anything else.
std::string _adate(std::string_view date);

// Two decimals without trailing zeros or a trailing point; "0" for zero and for a non-number.
std::string _anum(double value);

// Text for an attribute value of the Algos batch, escaped as the Microinvest file escapes it.
std::string _ax(std::string_view value);

// The client company's name from the company book (cut to 40 characters), or empty text.
std::string _ime_na_firmata(std::string_view client, const Json& config);

// DD.MM.YYYY HH:MM:SS of a broken-down local time.
std::string _algos_stamp(const std::tm& now);

// ---- VAT ledgers for the tax authority ("nra") --------------------------------------------------

// The main month "YYYY-MM": the month (the first seven characters of the date text) that most
// results with a date fall in, the earliest of them on a tie; empty when no result has a date.
std::string _glaven_mesec(const std::vector<run::FileResult>& results);

// A numeric field's text: two decimals, "-" when negative, never "-0.00".
std::string _nra_amount(double value);

// The sentences about documents left out of the ledgers, or empty text.
std::string _nra_note(const NraLedgers& ledgers);

// One sentence naming at most `limit` distinct failures, or empty text for none.
std::string _greshka_tekst(const std::vector<std::string>& failures, size_t limit = 3);

// ---- The Excel 97-2003 (BIFF8) workbook writer -------------------------------------------------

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
