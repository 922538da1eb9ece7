// Accounts: the client's chart of accounts, the accounts remembered per counterparty and the six
// default accounts that every export falls back to.
//
// A chart arrives as one or more spreadsheet files exported from the client's accounting program
// (.xls, .xlsx/.xlsm or .csv/.txt), often one account at a time. The readers turn a file into
// chart rows (number, name); the chart index derived from the rows tells parent accounts from
// leaves (only a leaf can take a posting), finds a counterparty's sub-account by its name and
// guesses five of the default accounts from the chart's own names. Each client's chart is kept
// in a file of its own under `.tavrix_charts` in the home folder, and later loads merge into it.
//
// The account memory lives in the settings file: per client company, per counterparty and per
// direction it keeps the own-side account and the counterparty account that the user last set.
//
// The functions named like bridge operations (`load_chart`, `chart_state`, `acc_memory`, ...)
// answer the JSON records the page expects; the bridge resolves the client number, opens the file
// dialog, holds the pending chart and wraps the answers. Nothing here throws: failures are the
// records' Bulgarian messages, empty answers or `false`.
#pragma once

#include "common/json.h"
#include "invoice/invoice.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix::accounts {

using common::Json;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Chart rows and the chart index
// ---------------------------------------------------------------------------------------------

struct ChartRow {
    std::string number;  // 602, 4531, 401/6, 401/6/12
    std::string name;

    bool operator==(const ChartRow&) const = default;
};

// A chart prepared for lookups. `source`, `when` and `eik` are filled only by `chart_get`.
struct ChartIndex {
    std::vector<ChartRow> rows;     // file order, trimmed
    std::set<std::string> parents;  // every prefix of a number that ends just before a "/"
    // account root -> (normalised name -> number); names that lead to two numbers are absent.
    std::map<std::string, std::map<std::string, std::string>> by_root;
    std::vector<std::string> ambiguous;  // "root:normalised name", sorted
    std::string source;
    std::string when;
    std::string eik;
};

// The six default account keys, in their fixed order.
inline constexpr std::string_view ACCOUNT_KEYS[] = {"expense", "supplier",     "customer",
                                                    "income",  "vat_purchase", "vat_sale"};

// One rule of the chart guess: roots in order of preference, words the normalised name must
// contain (one of) and must not contain (any of).
struct ChartGuessRule {
    std::string_view key;
    std::vector<std::string_view> roots;
    std::vector<std::string_view> words;
    std::vector<std::string_view> not_words;
};
extern const std::vector<ChartGuessRule> CHART_GUESS;

// The chart guess: default account key -> account number, in the order of CHART_GUESS.
using AccountGuess = std::vector<std::pair<std::string, std::string>>;

// User-facing messages of the chart readers.
inline constexpr std::string_view MSG_CHART_EXTENSION =
    "Приемам .xls, .xlsx и .csv. Изнеси сметкоплана или оборотната ведомост в един от тези "
    "формати.";
inline constexpr std::string_view MSG_CHART_OPEN =
    "Файлът не се отваря (%s). Ако е .xls, отвори го в Excel и го запиши наново.";
inline constexpr std::string_view MSG_CHART_EMPTY =
    "Във файла не намерих сметки. Трябва да има колона с номера (602, 401/6) и колона с имена.";

// Files above this size are refused before they are read: a chart or turnover sheet is a few
// hundred kilobytes, and a huge file would only tie up memory.
inline constexpr std::uintmax_t CHART_MAX_FILE_BYTES = 20u * 1024u * 1024u;
// The most an .xlsx part may unpack to; a ZIP bomb stops here.
inline constexpr std::uint64_t CHART_MAX_PART_BYTES = 64u * 1024u * 1024u;

// Result of reading a chart file: the rows, or the user-facing message of the failure.
struct ChartParse {
    std::vector<ChartRow> rows;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// Reads a chart file by its extension (.xls; .xlsx/.xlsm; .csv/.txt). Fails, with one of the
// three messages above in `error`, on another extension, on any failure to open or read the
// file (the underlying reason inside the message), and when no account rows are found.
ChartParse chart_parse(const fs::path& path);

std::string chart_norm(std::string_view name);
ChartIndex chart_index(const std::vector<ChartRow>& rows);
bool chart_is_parent(const ChartIndex& index, std::string_view account);
// "parent", "miss" or empty text; empty without an index.
std::string chart_acc_problem(const ChartIndex* index, std::string_view account);
bool acc_is_stock(std::string_view account);
AccountGuess chart_guess_accounts(const ChartIndex* index);
// The counterparty's account under `root` by name, or empty text (also for an ambiguous name).
std::string chart_lookup(const ChartIndex* index, std::string_view root, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Default accounts
// ---------------------------------------------------------------------------------------------

struct DefaultAccounts {
    std::string expense = "602";
    std::string supplier = "401";
    std::string customer = "411";
    std::string income = "703";
    std::string vat_purchase = "453/1";
    std::string vat_sale = "453/2";

    bool operator==(const DefaultAccounts&) const = default;
    // The member of a key of ACCOUNT_KEYS; nullptr for another key.
    std::string* member(std::string_view key);
    const std::string* member(std::string_view key) const;
};

inline const DefaultAccounts MI_DEFAULT_ACCOUNTS{};

// The default accounts in force: built-in values, then the older combined `mi_purchase` /
// `mi_sale` settings, then each `mi_acc_<key>`. All six members are non-empty.
DefaultAccounts mi_accounts_from_config(const Json& config);

// The six accounts as a JSON object with the keys of ACCOUNT_KEYS.
Json accounts_json(const DefaultAccounts& accounts);

// Stores the page's default accounts (JSON text or an object with any of the six keys): a
// non-empty value under `mi_acc_<key>`, an empty one removes that setting. Answers {ok: true,
// accounts} with the accounts now in force, or {ok: false, error: "Сметките не се разчетоха."}
// when the payload is not JSON or not an object (nothing is changed then).
Json set_mi_accounts(const Json& payload);

// ---------------------------------------------------------------------------------------------
// Account memory (settings keys mi_acc_by_eik, mi_ctr_by_eik, mi_acc_names)
// ---------------------------------------------------------------------------------------------

std::string acc_memory_get(const Json& config, std::string_view counterparty_eik,
                           std::string_view direction, std::string_view client = "");
std::string counter_memory_get(const Json& config, std::string_view counterparty_eik,
                               std::string_view direction, std::string_view client = "");

// Stores a trimmed non-empty value (and the name when one is given); an empty value forgets both
// key forms in that map and the shared name. A blank counterparty EIK does nothing. A failed
// settings save leaves the memory as it was.
void acc_memory_set(std::string_view counterparty_eik, std::string_view direction,
                    std::string_view value, std::string_view name = "",
                    std::string_view client = "");
void counter_memory_set(std::string_view counterparty_eik, std::string_view direction,
                        std::string_view value, std::string_view name = "",
                        std::string_view client = "");

// Entries {key, eik, direction, account, counter, name} sorted by name, then EIK. The settings
// are loaded when `config` is null or an empty object.
Json acc_memory_list(const Json* config = nullptr);
// Removes a key (and, for a client-scoped key, its older twin) from all three maps; answers the
// list afterwards.
Json acc_memory_forget(std::string_view key);

// Bridge operations `acc_memory` and `acc_forget`.
Json acc_memory();
Json acc_forget(const Json& key);

// Fills a row's empty accounts the way the row payload does: the own-side account from memory,
// the counterparty account from memory and then from the client's chart (by name, under the
// root of the default `customer` account for a sale, else of the default `supplier` account).
// `direction` is the row's direction as the counterparty subsystem decides it; `client` is the
// client's text; `chart` is the client's chart or null.
void fill_row_accounts(invoice::InvoiceFields& rec, std::string_view direction, const Json& config,
                       const ChartIndex* chart, const DefaultAccounts& defaults,
                       std::string_view client);

// ---------------------------------------------------------------------------------------------
// Client charts store
// ---------------------------------------------------------------------------------------------

inline constexpr std::string_view CHART_DIR = ".tavrix_charts";
inline constexpr size_t CHART_HINT_MAX = 200;

fs::path chart_dir();
// The chart file of a client: its first 9 digits + ".json"; empty path without digits.
fs::path chart_path(std::string_view eik);

// Writes the chart file; false when the EIK has no digits or writing failed.
bool chart_save(std::string_view eik, const std::vector<ChartRow>& rows, std::string_view source);
// The stored chart as an index with source, when and eik; std::nullopt when there is none or
// the file is damaged.
std::optional<ChartIndex> chart_get(std::string_view eik);
// The summary the page shows ({loaded: false} without a chart). Settings are loaded when null.
Json chart_info(std::string_view eik, const Json* config = nullptr);
// True when the file was removed.
bool chart_forget(std::string_view eik);

// The client number for a chart operation: the company whose chart, account memory and default
// accounts apply. A value passed by the page alone counts (its digits when there are 9 or more,
// else empty, so that an empty client field shows no chart rather than the previous client's);
// without one, the host's client text, then the settings' `my_company`, whichever first has 9 or
// more digits. Empty text when none has; it never fails.
std::string client_number(const std::optional<Json>& page_value, std::string_view host_client,
                          const Json& config);

// Bridge operations of the store, given the resolved client number.
Json chart_state(std::string_view client_eik);
Json chart_hint_dismiss(std::string_view client_eik);
// Deletes the read cache file and then calls `clear_memory` (which empties the in-memory read
// cache) in every case. Answers {ok, removed, bytes} and `error` when the file stayed.
Json clear_read_cache(const std::function<void()>& clear_memory);

// ---------------------------------------------------------------------------------------------
// Loading, confirming and forgetting a chart
// ---------------------------------------------------------------------------------------------

inline constexpr std::string_view MSG_NO_CLIENT =
    "Сметкопланът се пази за конкретна фирма, а в „Настройки“ → „ЕИК на клиента“ е празно или не "
    "е ЕИК.\n\nНапиши там ЕИК-а — само цифри, 9 или 13 — а не името. Tavrix ще провери фирмата "
    "онлайн и ще покаже наименованието ѝ.";
inline constexpr std::string_view MSG_NO_PENDING = "Няма изчакващ сметкоплан.";
inline constexpr std::string_view MSG_NO_ACCOUNTS_IN_FILES = "Във файловете няма сметки.";
// Filters of the file dialog, as (label, patterns).
inline constexpr std::pair<std::string_view, std::string_view> CHART_FILE_FILTERS[] = {
    {"Сметкоплан (*.xls;*.xlsx;*.csv)", "*.xls;*.xlsx;*.csv"},
    {"Всички файлове (*.*)", "*.*"},
};

// A merged chart waiting for the user's confirmation; the bridge holds one such slot.
struct PendingChart {
    std::string eik;
    std::vector<ChartRow> rows;
    std::string source;
    int added = 0;
    int kept = 0;
    int files = 0;
    std::vector<std::string> errors;
};

// The answer of a load or a confirmation. When `payload` is true the bridge answers the row
// payload with `chart_loaded` added; otherwise it answers `reply` as it is.
struct ChartAnswer {
    bool payload = false;
    Json chart_loaded;
    Json reply;
};

// Loads the chosen files for the client number (resolved by `client_number`). An empty client
// number answers the message without a client number whatever the files, so the bridge calls
// this with no files before opening the dialog and opens it only for a client number; no files
// chosen answers {cancelled: true}. Each file that fails is listed in `errors` and skipped. When a
// heading names another company, or no file names any company, the merged chart goes into `pending`
// (replacing what was there) and the answer asks for confirmation; otherwise the chart is saved
// and any pending chart, now out of date, is dropped.
ChartAnswer load_chart(std::string_view client_eik, const std::vector<fs::path>& chosen,
                       std::optional<PendingChart>& pending);
// Saves the pending chart (and empties the slot); {error: "Няма изчакващ сметкоплан."} without one.
ChartAnswer chart_confirm_save(std::optional<PendingChart>& pending);
// Removes the client's chart; nothing without a client number. True when a file was removed.
bool forget_chart(std::string_view client_eik);

}  // namespace tavrix::accounts
