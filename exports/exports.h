// Exports: the period's documents written as files that accounting programs import.
//
// Every writer takes the run's results (or a chosen subset) in run order, leaves out duplicates
// and pro-formas, signs each amount once (the magnitude by the record's own rule times the sign
// of its document type) and writes the whole file to a temporary sibling that is renamed over
// the target only when it is complete, so a failed export never leaves a torn file behind.
// Writers take the moment of the export as an input, so the same input always gives the same
// bytes. Writing failures reach the caller as exceptions; the dispatch turns them into the
// page's {error} record.
#pragma once

#include "accounts/accounts.h"
#include "common/json.h"
#include "run/folder_run.h"
#include "run/invoice.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix::exports {

using common::Json;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Accounting programs: Microinvest XML and XLS, Algos XML, line splits and the pre-check
// ---------------------------------------------------------------------------------------------

// A line split: amount per ledger account, from the line items whose accounts the user
// confirmed. Ordered by the accounts' text, byte by byte ("601/10" before "601/2").
using LineSplit = std::map<std::string, double>;

// Where a writer takes each document's split from. May throw; a writer then posts the document
// without a split, and the pre-check names the document in its failure sentence.
using SplitSource =
    std::function<std::optional<LineSplit>(const run::FileResult& result, std::string_view client)>;

// The split of a document's confirmed line items, none when it would be empty. Line items are
// not read in this build, so no document has a split yet; every writer and the pre-check take
// splits only through here (by `default_split_source`).
std::optional<LineSplit> razbivki_za_dokumenta(const fs::path& src, std::string_view supplier_eik,
                                               std::string_view client);
// The split turned to the sign of `base`: when the rounded sum of its amounts and the base are
// both non-zero and of opposite signs every amount is negated; otherwise a copy. None for an
// absent or empty split.
std::optional<LineSplit> razbivki_kum_osnovata(const std::optional<LineSplit>& split, double base);
// `razbivki_za_dokumenta` of the result's source file and issuer EIK.
SplitSource default_split_source();

// One posting of a purchase's base across the accounts of its split.
struct SplitPosting {
    std::string account;
    double amount = 0.0;

    bool operator==(const SplitPosting&) const = default;
};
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

// Microinvest XML.
inline constexpr std::string_view MI_NS = "urn:Transfer";
inline constexpr std::string_view MI_VT_SALE = "7";
inline constexpr std::string_view MI_VT_PURCHASE = "2";
inline constexpr std::string_view MI_VT_NOVAT = "3";
inline constexpr std::string_view MI_NEGATIVE_DOCTYPES[] = {"credit"};

// The document-type code of the XML file ("1" for any type not listed).
std::string_view mi_xml_doctype(std::string_view doc_type);
// The number as exactly ten digits: its digits, the last ten, padded with "0" on the left.
std::string _ndoc(std::string_view number);
// Text for an attribute value: "&" first, then "<", ">" and the double quote escaped.
std::string _mi_esc(std::string_view value);
// Six decimals, a leading "-" for a negative amount, never "-0.000000".
std::string _mi_amt(double value);
// One `Accounting` block, its lines joined by CR LF (no line end after the last).
std::string _mi_xml_one(const run::InvoiceFields& fields, std::string_view client,
                        const accounts::DefaultAccounts& accounts,
                        const std::optional<LineSplit>& splits);
// Writes the file; answers the path and the number of skipped documents (no date or a date that
// is not YYYY-MM-DD, no total, an undecided direction while the client text is set).
std::pair<fs::path, int> export_microinvest_xml(
    const std::vector<run::FileResult>& results, const fs::path& out, std::string_view client,
    const std::optional<accounts::DefaultAccounts>& accounts,
    const SplitSource& splits = default_split_source());

// Microinvest XLS.
inline constexpr std::string_view MI_XLS_SHEET = "Операции";
inline constexpr std::string_view MI_XLS_SETTINGS_SHEET = "Настройка Операции";
extern const std::vector<std::string_view> MI_XLS_HEAD;  // 27 headings
extern const std::vector<std::pair<std::string_view, std::string_view>>
    MI_XLS_MAP;  // label, column
std::string_view mi_xls_doctype(std::string_view doc_type);

// One cell of the Microinvest workbook: empty (blank), text, number, or a date (a serial day
// number, or the stored text when it is not a date) shown as DD.MM.YYYY.
struct MiCell {
    enum class Kind { blank, text, number, date_serial, date_text };
    Kind kind = Kind::blank;
    std::string text;
    double number = 0.0;

    bool operator==(const MiCell&) const = default;
};
// The spreadsheet day number of the first ten characters read as YYYY-MM-DD, or the value itself
// (a date_text cell) when they are not a valid date.
MiCell _mi_xls_date(std::string_view value);
// Columns A to P of one document.
std::vector<MiCell> _mi_xls_row(const run::InvoiceFields& fields, std::string_view client,
                                const accounts::DefaultAccounts& accounts);
std::pair<fs::path, int> export_microinvest_xls(
    const std::vector<run::FileResult>& results, const fs::path& out, std::string_view client,
    const std::optional<accounts::DefaultAccounts>& accounts);

// Algos XML.
struct AlgosSettings {
    std::string podelenie;
    std::string vid_dejnost = "1";
    std::string sdelka_purchase = "2";
    std::string sdelka_sale = "1";
    std::string opis_name;

    bool operator==(const AlgosSettings&) const = default;
};
inline const AlgosSettings ALGOS_DEFAULTS{};
inline constexpr std::string_view ALGOS_KEYS[] = {"podelenie", "vid_dejnost", "sdelka_purchase",
                                                  "sdelka_sale", "opis_name"};
// Each stored `algos_<key>`, trimmed, when not empty, else the default.
AlgosSettings algos_from_config(const Json& config);
Json algos_json(const AlgosSettings& settings);

std::string_view algos_doc_type(std::string_view doc_type);
// DD.MM.YYYY of a stored YYYY-MM-DD date, empty for anything else.
std::string _adate(std::string_view date);
// Two decimals without trailing zeros or a trailing point; "0" for zero and for a non-number.
std::string _anum(double value);
std::string _ax(std::string_view value);
// The client company's name from the company book (cut to 40 characters), or empty text.
std::string _ime_na_firmata(std::string_view client, const Json& config);
// DD.MM.YYYY HH:MM:SS of a broken-down local time.
std::string _algos_stamp(const std::tm& now);
// Writes the batch; answers the path and the number of skipped documents (no valid date, no
// total, an undecided direction, a counterparty without an EIK). `config` gives the company
// book for the batch name; `now` the time stamps and, with no document, the period.
std::pair<fs::path, int> export_algos_xml(const std::vector<run::FileResult>& results,
                                          const fs::path& out, std::string_view client,
                                          const std::optional<accounts::DefaultAccounts>& accounts,
                                          const std::optional<AlgosSettings>& settings,
                                          const std::tm& now, const Json& config,
                                          const SplitSource& splits = default_split_source());

// The pre-check: ledger accounts of the export that an accounting program would refuse.
// `chart` is the client's chart or null. Splits are used only by the formats that post them
// ("microinvest"), and only for purchases; "algos" answers empty lists. Never throws: a failure
// becomes the `greshka` sentence.
Json precheck_results(const std::vector<run::FileResult>& results, std::string_view client,
                      const Json& config, std::string_view format,
                      const accounts::ChartIndex* chart,
                      const SplitSource& splits = default_split_source());
// The same with the chart of the client number found in the client text or the settings.
Json precheck_lines(const std::vector<run::FileResult>& results, std::string_view client,
                    const Json& config, std::string_view format,
                    const SplitSource& splits = default_split_source());
// One sentence naming at most `limit` distinct failures, or empty text for none.
std::string _greshka_tekst(const std::vector<std::string>& failures, size_t limit = 3);

}  // namespace tavrix::exports
