// Exports: the files a bookkeeper takes into an accounting program.
//
// Every export starts from the accounting row (`_acc_row`): sixteen values of one document, with
// the counterparty chosen by the document's direction, amounts signed one way for every format
// (the magnitude by the record's own rule times the sign of the document type) and the three
// ledger accounts of the booking. The row is written as a Windows-1251 CSV table, an .xlsx and an
// Excel 97-2003 .xls workbook, or reshaped into a column layout the user describes (the custom
// export). Duplicates and pro-formas are never exported.
//
// The dispatch (`export_as`, `export_selected`) picks the writer for a format key, names the file
// in the sorted folder with a time stamp that never meets an earlier export, and answers the page
// with the path and one note on what did not go into the file. Every export file is written to a
// hidden sibling and renamed into place once complete, so a failed write never leaves a damaged
// file that looks finished. Writers take the current time as an input and read no clock.
//
// Writers throw `ExportError` (a Bulgarian message naming the file and the system's reason); the
// dispatch turns every failure into {"error": message} and never throws.
#pragma once

#include "accounts/accounts.h"
#include "common/json.h"
#include "invoice/invoice.h"
#include "lines/lines.h"
#include "run/run.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix::exports {

using common::Json;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A failed export: the message is Bulgarian and names what could not be written.
struct ExportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// The accounting row
// ---------------------------------------------------------------------------------------------

// The sixteen headings of the accounting table, in column order.
inline constexpr std::array<std::string_view, 16> ACC_COLS = {"Дата",
                                                              "Вид документ",
                                                              "Номер",
                                                              "Контрагент",
                                                              "ЕИК",
                                                              "ДДС №",
                                                              "Данъчна основа",
                                                              "ДДС",
                                                              "ДДС ставка %",
                                                              "Обща сума",
                                                              "Валута",
                                                              "Тип",
                                                              "Начин на плащане",
                                                              "Сметка дебит",
                                                              "Сметка кредит",
                                                              "Сметка ДДС"};

// Column positions (0-based) in the accounting row.
enum AccCol : std::size_t {
    COL_DATE,
    COL_DOC_TYPE,
    COL_NUMBER,
    COL_PARTY,
    COL_EIK,
    COL_VAT_NO,
    COL_BASE,
    COL_VAT,
    COL_RATE,
    COL_TOTAL,
    COL_CURRENCY,
    COL_DEAL,
    COL_PAYMENT,
    COL_ACC_DT,
    COL_ACC_CT,
    COL_ACC_VAT,
};

// The columns that both workbooks store as text cells with the number format "@", whatever the
// value looks like (leading zeros of numbers, account numbers such as 453/1).
inline constexpr std::array<std::size_t, 6> ACC_TEXT_COLS = {COL_NUMBER, COL_EIK,    COL_VAT_NO,
                                                             COL_ACC_DT, COL_ACC_CT, COL_ACC_VAT};
// Column widths of both workbooks, in characters, A to P.
inline constexpr std::array<double, 16> ACC_WIDTHS = {12, 16, 16, 26, 12, 14, 14, 10,
                                                      11, 14, 8,  12, 14, 13, 13, 12};

// One value of the accounting row: empty, text, an amount, or a whole number (the rate).
struct AccValue {
    enum class Kind { empty, text, number, whole };
    Kind kind = Kind::empty;
    std::string text;   // for text
    double number = 0;  // for number and whole

    static AccValue of_text(std::string text) { return {Kind::text, std::move(text), 0}; }
    static AccValue of_number(double n) { return {Kind::number, {}, n}; }
    static AccValue of_whole(double n) { return {Kind::whole, {}, n}; }
    static AccValue of_amount(std::optional<double> n) { return n ? of_number(*n) : AccValue{}; }
    bool is_empty() const { return kind == Kind::empty; }
    bool is_numeric() const { return kind == Kind::number || kind == Kind::whole; }
    bool operator==(const AccValue&) const = default;
};

using AccRow = std::array<AccValue, 16>;

// ---------------------------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------------------------

// What every writer is given besides the results and the path.
struct ExportContext {
    std::string client;                                                  // the client text
    accounts::DefaultAccounts accounts = accounts::MI_DEFAULT_ACCOUNTS;  // read once per export
    Json config = Json::object();  // the settings at the moment of the export
    Clock::time_point now{};       // stamped into workbook properties; never read from a clock
    // The run's main month "YYYY-MM" (`_glaven_mesec` of the whole run, also when only chosen
    // rows are written); empty: taken from the results given to the writer.
    std::string main_month;
};

// What a writer did: the file, the documents written, and those it skipped (counted for the
// note; duplicates and pro-formas are neither).
struct Written {
    fs::path path;
    std::size_t written = 0;
    std::size_t skipped = 0;
};

// The accounting table as Windows-1251 CSV (";" separators, CR LF after every record).
Written export_accounting_csv(const std::vector<run::FileResult>& results, const fs::path& path,
                              const ExportContext& ctx);
// The accounting table as an .xlsx workbook (sheet "Фактури", frozen header row).
Written export_excel(const std::vector<run::FileResult>& results, const fs::path& path,
                     const ExportContext& ctx);
// The accounting table as an Excel 97-2003 workbook (BIFF8 in a compound file).
Written export_excel_xls(const std::vector<run::FileResult>& results, const fs::path& path,
                         const ExportContext& ctx);

// ---------------------------------------------------------------------------------------------
// Custom column export
// ---------------------------------------------------------------------------------------------

struct CustomSource {
    std::string_view key;
    std::string_view label;  // as the page offers it
    std::size_t col;         // position in the accounting row
};

inline constexpr std::array<CustomSource, 16> CUSTOM_SRC = {{
    {"date", "Дата", COL_DATE},
    {"doc_type", "Вид документ", COL_DOC_TYPE},
    {"number", "Номер", COL_NUMBER},
    {"party", "Контрагент", COL_PARTY},
    {"eik", "ЕИК", COL_EIK},
    {"vat_no", "ДДС №", COL_VAT_NO},
    {"base", "Данъчна основа", COL_BASE},
    {"vat", "ДДС", COL_VAT},
    {"rate", "ДДС ставка %", COL_RATE},
    {"total", "Обща сума", COL_TOTAL},
    {"currency", "Валута", COL_CURRENCY},
    {"direction", "Тип (покупка/продажба)", COL_DEAL},
    {"payment", "Начин на плащане", COL_PAYMENT},
    {"acc_dt", "Сметка дебит", COL_ACC_DT},
    {"acc_ct", "Сметка кредит", COL_ACC_CT},
    {"acc_vat", "Сметка ДДС", COL_ACC_VAT},
}};
inline constexpr std::string_view CUSTOM_CONST = "const";
inline constexpr std::array<std::string_view, 4> CUSTOM_NUM = {"vat", "base", "rate", "total"};
// The nine columns written when the layout describes none: (source, heading).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> CUSTOM_UNIVERSAL = {{
    {"date", "Дата"},
    {"doc_type", "Вид документ"},
    {"number", "Номер"},
    {"party", "Контрагент"},
    {"eik", "ЕИК"},
    {"vat_no", "ДДС №"},
    {"base", "Данъчна основа"},
    {"vat", "ДДС"},
    {"total", "Обща сума"},
}};

// The built-in layout (`CUSTOM_DEFAULT`).
Json custom_default();
// The layout in force: the defaults, overlaid key by key with the stored `custom_export` (a
// record, or text holding one) where the stored value is neither null nor empty text; only the
// columns that are records with a non-empty `src` are kept.
Json custom_export_from_config(const Json& config);
// Bounds of a stored layout: a layout of the page never comes near them, and a hostile one
// cannot make the settings file huge.
inline constexpr std::size_t MAX_CUSTOM_COLUMNS = 100;
inline constexpr std::size_t MAX_COLUMN_TEXT = 1000;
// The layout to store from the page's record: every default key present takes the page's value
// (texts cut to the settings' text limit, lists and objects ignored); at most MAX_CUSTOM_COLUMNS
// columns rebuilt as {src, head, value, map} texts of at most MAX_COLUMN_TEXT characters, those
// without `src` dropped. A record that is not an object gives the defaults without columns; it
// never fails.
Json custom_layout_from_payload(const Json& record);

// The custom export with the given layout (overlaid on the defaults). Documents without a date
// or a total are skipped and counted.
Written export_custom(const std::vector<run::FileResult>& results, const fs::path& path,
                      const ExportContext& ctx, const Json& layout);

// ---------------------------------------------------------------------------------------------
// Files and names
// ---------------------------------------------------------------------------------------------

// Writes an export file whole: `write` fills a hidden sibling of `path` (given to it), which is
// then renamed over `path`. Missing parent folders are created. On any failure the sibling is
// removed, an earlier file at `path` stays as it was, and ExportError is thrown.
void write_export_file(const fs::path& path, const std::function<void(const fs::path&)>& write);
// The same for bytes already in memory.
void write_export_bytes(const fs::path& path, std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------------------------

struct ExportFormat {
    std::string_view key;
    std::string_view base;         // whole run
    std::string_view base_chosen;  // chosen rows
    std::string_view ext;          // empty: the custom layout's `ext`
    std::string_view reason;       // reason text of skipped documents (whole run)
};

inline constexpr std::string_view REASON_MICROINVEST =
    "без дата, без сума или с неясна посока (провери полето ЕИК на клиента)";
inline constexpr std::string_view REASON_CHOSEN = "без дата, без сума, без ЕИК или с неясна посока";

inline constexpr std::array<ExportFormat, 8> EXPORT_FORMATS = {{
    {"csv", "schetovodstvo", "schetovodstvo_izbrani", "csv", ""},
    {"excel", "schetovodstvo", "schetovodstvo_izbrani", "xlsx", ""},
    {"excel_xls", "schetovodstvo", "schetovodstvo_izbrani", "xls", ""},
    {"microinvest", "microinvest", "microinvest_izbrani", "xml", REASON_MICROINVEST},
    {"microinvest_xls", "microinvest", "microinvest_izbrani", "xls", REASON_MICROINVEST},
    {"algos", "algos", "algos_izbrani", "xml", REASON_CHOSEN},
    {"custom", "po_myarka", "po_myarka_izbrani", "", "без дата или без сума"},
    // A folder of three files rather than one file; the writer's own note names what it left out.
    {"nra", "nap_dnevnici", "nap_dnevnici_izbrani", "", ""},
}};

// The format of a key; any other key, and an empty one, is "csv".
const ExportFormat& export_format(std::string_view key);

// What the dispatch works on: the current run, the chosen folder and the client text.
struct ExportJob {
    const std::vector<run::FileResult>* results = nullptr;  // null: no current run
    fs::path folder;                                        // empty: no folder chosen
    std::string client;
    Json config = Json::object();  // the settings at the moment of the export
    Clock::time_point now{};
};

// `export_as`: the whole run in the format of `key`. {path, note?} or {error}. Never throws.
Json export_as(const ExportJob& job, std::string_view key);
// `export_selected`: the results whose source path text is in `paths` (a JSON list of texts),
// in run order. {path, count, note?} or {error}; `count` is the number of documents written.
// Never throws.
Json export_selected(const ExportJob& job, const Json& paths, std::string_view key);

// ---------------------------------------------------------------------------------------------
// Accounting programs: Microinvest XML and XLS, Algos XML, line splits and the pre-check
// ---------------------------------------------------------------------------------------------

// A line split (lines/lines.h): amount per ledger account, from the line items whose accounts
// the user confirmed.
using LineSplit = lines::LineSplit;

// Where a writer takes each document's split from. May throw; a writer then posts the document
// without a split, and the pre-check names the document in its failure sentence.
using SplitSource =
    std::function<std::optional<LineSplit>(const run::FileResult& result, std::string_view client)>;

// The split of a document's confirmed line items and its turn to the base's sign; every writer
// and the pre-check take splits only through `default_split_source`.
using lines::razbivki_kum_osnovata;
using lines::razbivki_za_dokumenta;
// `razbivki_za_dokumenta` of the result's source file and issuer EIK.
SplitSource default_split_source();

// One posting of a purchase's base across the accounts of its split.
struct SplitPosting {
    std::string account;
    double amount = 0.0;

    bool operator==(const SplitPosting&) const = default;
};

// Microinvest XML.
inline constexpr std::string_view MI_NS = "urn:Transfer";
inline constexpr std::string_view MI_VT_SALE = "7";
inline constexpr std::string_view MI_VT_PURCHASE = "2";
inline constexpr std::string_view MI_VT_NOVAT = "3";
inline constexpr std::string_view MI_NEGATIVE_DOCTYPES[] = {"credit"};

// The document-type code of the XML file ("1" for any type not listed).
std::string_view mi_xml_doctype(std::string_view doc_type);
// Writes the file; answers the path, the documents written and those skipped (no date or a date
// that is not YYYY-MM-DD, no total, an undecided direction while the client text is set).
Written export_microinvest_xml(const std::vector<run::FileResult>& results, const fs::path& out,
                               std::string_view client,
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
Written export_microinvest_xls(const std::vector<run::FileResult>& results, const fs::path& out,
                               std::string_view client,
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
// Writes the batch; answers the path and the number of skipped documents (no valid date, no
// total, an undecided direction, a counterparty without an EIK). `config` gives the company
// book for the batch name; `now` the time stamps and, with no document, the period.
Written export_algos_xml(const std::vector<run::FileResult>& results, const fs::path& out,
                         std::string_view client,
                         const std::optional<accounts::DefaultAccounts>& accounts,
                         const std::optional<AlgosSettings>& settings, const std::tm& now,
                         const Json& config, const SplitSource& splits = default_split_source());

// ---------------------------------------------------------------------------------------------
// VAT ledgers for the tax authority ("nra")
// ---------------------------------------------------------------------------------------------
//
// The month's purchase ledger (POKUPKI.TXT), sales ledger (PRODAGBI.TXT) and return (DEKLAR.TXT)
// as fixed-width Windows-1251 records without separators, each ending with CR LF: symbolic fields
// left-aligned and padded with spaces, numeric fields right-aligned with "." and two decimals
// ("-" when negative, never zero-padded), dates DD/MM/YYYY, the period YYYYMM. The files are a
// draft for the bookkeeper: the authority's own validation program has the last word.
//
// The period is the run's main month. A ledger document is an invoice (code 01), a debit note
// (02), a credit note (03, amounts negative) or a protocol (09) dated in that month whose
// direction is decided; receipts, documents of other months and documents that cannot be booked
// are left out and named in the note; duplicates and pro-formas never enter.

inline constexpr std::size_t NRA_POKUPKI_WIDTH = 274;
inline constexpr std::size_t NRA_PRODAGBI_WIDTH = 424;
inline constexpr std::size_t NRA_DEKLAR_WIDTH = 590;
inline constexpr std::string_view NRA_POKUPKI = "POKUPKI.TXT";
inline constexpr std::string_view NRA_PRODAGBI = "PRODAGBI.TXT";
inline constexpr std::string_view NRA_DEKLAR = "DEKLAR.TXT";
// The counterparty number of a document whose counterparty has neither VAT nor ID number.
inline constexpr std::string_view NRA_NO_NUMBER = "999999999999999";
// The settings key of the person who files the return.
inline constexpr std::string_view NRA_FILER_KEY = "nra_filer";
// Lev per euro: a document in the other of the two currencies is converted at the fixed rate.
inline constexpr double NRA_BGN_PER_EUR = 1.95583;

// One field of a record: its width and whether it is numeric (right-aligned).
struct NraField {
    std::string_view name;  // the cell code ("03-31") or a short name of the field
    std::size_t width;
    bool numeric;
};
// The fields of each record, in order; their widths add up to the record lengths above.
extern const std::vector<NraField> NRA_POKUPKI_FIELDS;
extern const std::vector<NraField> NRA_PRODAGBI_FIELDS;
extern const std::vector<NraField> NRA_DEKLAR_FIELDS;

// The two-character type code of a ledger document, or empty text for a type that is none.
std::string_view nra_doc_code(std::string_view doc_type);

// The three files in memory, and what was left out.
struct NraLedgers {
    std::string period;                     // YYYYMM
    std::string currency;                   // "EUR" from January 2026, "BGN" before
    std::string pokupki, prodagbi, deklar;  // Windows-1251 bytes
    std::size_t purchases = 0, sales = 0;   // records of each ledger
    std::vector<std::string> other_month;   // file names of documents dated outside the period
    std::size_t receipts = 0;               // receipts (not ledger documents)
    std::size_t unbooked = 0;  // no total, an undecided direction or a type without a code
};
// The ledgers of `results` for the context's client and settings (`my_company` when the client
// text has no number; the name from the company book; the filer from NRA_FILER_KEY). Without a
// main month the period is the month of `ctx.now`. Throws ExportError only for an amount too wide
// for its field.
NraLedgers nra_ledgers(const std::vector<run::FileResult>& results, const ExportContext& ctx);
// Writes the three files into the new folder `folder` (through a hidden sibling renamed into
// place once all three are complete); `note`, when given, receives `_nra_note`. ExportError on
// failure.
Written export_nra(const std::vector<run::FileResult>& results, const fs::path& folder,
                   const ExportContext& ctx, std::string* note = nullptr);
// The pre-check findings of the ledgers, each {code, tekst, n, kojo}: documents of another month,
// a counterparty without a number, a VAT rate other than 20 %, 9 % and 0 %, a foreign supplier
// (reverse charge needs a protocol), a mixed rate, a currency without a fixed rate. Findings never
// block an export. May throw; `precheck_lines` turns that into its failure sentence.
Json nra_precheck(const std::vector<run::FileResult>& results, std::string_view client,
                  const Json& config);

// The pre-check: ledger accounts of the export that an accounting program would refuse.
// `chart` is the client's chart or null. Splits are used only by the formats that post them
// ("microinvest"), and only for purchases; "algos" answers empty lists, "nra" empty lists and
// the ledgers' findings under `nra` (nra_precheck). Never throws: a failure
// becomes the `greshka` sentence.
Json precheck_results(const std::vector<run::FileResult>& results, std::string_view client,
                      const Json& config, std::string_view format,
                      const accounts::ChartIndex* chart,
                      const SplitSource& splits = default_split_source());
// The same with the chart of the client number found in the client text or the settings.
Json precheck_lines(const std::vector<run::FileResult>& results, std::string_view client,
                    const Json& config, std::string_view format,
                    const SplitSource& splits = default_split_source());

}  // namespace tavrix::exports
