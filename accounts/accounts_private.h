// Helpers shared by the files of the accounts folder only.
#pragma once

#include "accounts/accounts.h"
#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix::accounts {

// ---- Chart files ------------------------------------------------------------------------------

// One worksheet as text: rows of cell texts, each trimmed, a missing cell as empty text.
using Grid = std::vector<std::vector<std::string>>;

// The first worksheet (or the CSV text) of a file as a grid, and its first 20 rows as the lines
// of text in which the heading's company number is searched. `error` holds the underlying
// reason of a failure (not yet wrapped in MSG_CHART_OPEN); empty on success.
struct SheetRead {
    Grid grid;
    std::vector<std::string> heading_lines;
    std::string error;
};
SheetRead _read_xls(const fs::path& path);
// Our own reader of an Excel 97-2003 (BIFF8) workbook in memory, which also gives the saved
// results of formula cells. `supported` is false when the bytes are no BIFF8 workbook (an older
// Excel format, or no workbook stream at all); `error` holds the reason of any failure.
SheetRead _read_biff8_bytes(std::string_view bytes, bool& supported);
SheetRead _read_xlsx_bytes(std::string_view bytes);
SheetRead _read_csv_bytes(std::string_view bytes);

// The decoded text of a CSV/TXT file: UTF-8 (byte-order mark dropped), else Windows-1251, else
// empty text.
std::string _csv_text(std::string_view bytes);

// Chart rows of a grid: data starts after a "Номер" / "Име" heading row among the first 40 rows
// (or on the first row); the first two cells are number and name; invalid numbers, empty names
// and repeated numbers are skipped.
std::vector<ChartRow> _chart_rows_from_grid(const Grid& grid);

// True when `number` is 3 or 4 digits followed by any number of "/digits" groups.
bool _is_account_number(std::string_view number);

// The company number (9 or 13 digits) found in the file's heading, or empty text. Never fails.
std::string _chart_file_eik(const fs::path& path);
std::string _eik_from_heading(const std::vector<std::string>& lines);

// True when two company numbers may be one company (either empty, equal, or one a prefix).
bool _eik_same(std::string_view a, std::string_view b);

// ---- The chart index ----------------------------------------------------------------------------

// Legal forms removed from account names as whole words.
extern const std::vector<std::string_view> _FORM_SUF;

// The root of an account number: the part before its first "/".
std::string _acc_root(std::string_view account);
// The number of an account's first sub-account group (after its first "/"), for ordering
// sub-accounts: -1 without a "/", 9999 when the group is not all digits.
long long _sub_no(std::string_view account);

// ---- Default accounts and account memory --------------------------------------------------------

// (debit, credit) of an expression such as "602%-401"; the fallbacks unless both parts are there.
std::pair<std::string, std::string> _mi_accounts(std::string_view expression,
                                                 std::string_view fallback_debit,
                                                 std::string_view fallback_credit);

// Memory key: "p" for a sale ("приходна") else "r", the client's first 9 digits when the client
// text is 9 to 13 digits, and the counterparty's EIK as stored on the document.
std::string _acc_key(std::string_view counterparty_eik, std::string_view direction,
                     std::string_view client = "");
// The older key without the client part.
std::string _acc_key_star(std::string_view counterparty_eik, std::string_view direction);

// ---- Shared by the readers ---------------------------------------------------------------------

// Rows at the top of a chart sheet kept as lines for the heading's company number.
inline constexpr size_t CHART_HEADING_ROWS = 20;

// A whole chart file no larger than CHART_MAX_FILE_BYTES; on failure none, with the reason.
std::optional<std::string> _read_capped(const std::filesystem::path& path, std::string& reason);

// The text of a number cell of a workbook: a whole number as plain digits (602, not 602.0), any
// other number in its shortest form (1.5).
std::string _number_cell_text(double value);

// The text of obj[key]; empty when obj is not an object or the key is missing.
std::string _value_text(const common::Json& obj, std::string_view key);

}  // namespace tavrix::accounts
