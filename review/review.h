// Review: the current run as the page sees it, and the user's corrections to it.
//
// A `RunState` is the working day of one window: the chosen folder, the client company, the
// current run and the settings the run was made with. A run (`process_run`) reads a folder into
// it; the row payload (`payload`) turns it into the record the page draws its table and totals
// from, filling empty ledger accounts from the account memory and the client's chart on the way.
// Corrections change one row in memory and store the change in the corrections store under the
// document's content hash; a correction is all or nothing, so a change that cannot be stored is
// rolled back and the answer carries `greshka`. Re-reading asks the extraction service again for
// chosen rows only.
//
// The functions take the state by reference and are not synchronised: the caller (the bridge)
// serialises every call that reads or replaces the current run, which also keeps a correction
// that meets a new run from being lost (it waits for the run and then names the row of the new
// run). Each function answers the JSON value of the bridge operation of the same name and never
// throws; unknown rows, unknown fields and values of the wrong kind give the payload unchanged.
#pragma once

#include "common/json.h"
#include "counterparties/counterparties.h"
#include "run/run.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::review {

using common::Json;

// Shown when a correction could not be stored and was rolled back.
inline constexpr std::string_view NEUSPEH =
    "Поправката НЕ можа да се запише и е ВЪРНАТА — на екрана стои старата стойност. Файлът с "
    "ръчните корекции е зает или недостъпен (антивирус, OneDrive, мрежов диск). Затвори другите "
    "програми, които го държат, и опитай пак.";
// The start of NEUSPEH, followed by the store's own reason when it has one.
inline constexpr std::string_view NEUSPEH_PREFIX =
    "Поправката НЕ можа да се запише и е ВЪРНАТА — на екрана стои старата стойност. ";
// Shown when the net amount of a document with a partly VAT-free sum was corrected.
inline constexpr std::string_view BELEG_SMESEN =
    "Смесен документ — част от сумата е без ДДС. Данъкът е оставен както е на фактурата; ако "
    "трябва, поправи и колоната ДДС.";
inline constexpr std::string_view MSG_NO_FOLDER = "Няма избрана папка.";

// The working day of one window; everything empty at start.
struct RunState {
    std::string folder;
    std::string my;  // the client company: the client field as typed (trimmed) or digits
    std::optional<run::RunReport> report;
    // Remembered by a run for re-reading; `has_run_settings` is false until the first run.
    bool has_run_settings = false;
    std::string name_template;  // the template itself ("{date}_{supplier}_{number}")
    std::string sort_order;     // "month", "supplier" or "type"
    bool vies = false;
    // Time allowed for one VIES request of a correction, a re-read or a row check.
    double vies_timeout_s = counterparties::VIES_TIMEOUT_S;
    // A document still being read after this long says so in the progress line, and again
    // after each further such interval.
    std::chrono::milliseconds slow_document_notice{10000};
    // Documents read at once by a run or a re-read; 0 takes the setting `parallel_reads` (or the
    // service's default).
    std::size_t parallel_reads = 0;
    // How a run waits before asking a busy service again; empty sleeps (tests record instead).
    run::BusyBackoff::Wait busy_wait;
};

// Receives each progress line of a run ("Разчитам 2/5: a.pdf"); must not throw.
using ProgressLine = std::function<void(const std::string& line)>;

// `process`: runs the folder of the options (or the state's folder) and answers the payload, or
// {"error": message} when there is no folder or the run stopped (the previous run then stays;
// the folder, the client and the settings are already updated). The run report workbook is
// written into `_sorted`; its failure only goes to stderr. Documents are read several at once
// (`RunState::parallel_reads`) through a `run::BusyBackoff` in front of `service`. Once `stop`
// turns true the run starts no further document and makes no further copy; the documents read
// so far become the current run and the payload carries `stopped` true and `stop_note`.
Json process_run(RunState& state, const Json& options, run::ExtractionService& service,
                 const ProgressLine& progress = {}, const std::atomic<bool>* stop = nullptr);

// The row payload: the totals and one row per result. Empty accounts of the current run's
// records are filled here (memory, then the client's chart) and stay filled until
// `clear_filled_accounts`.
Json payload(RunState& state);

// Empties the accounts that the payload filled in (not those read or set by hand), so that the
// next payload works them out again: after the client's chart was loaded or forgotten, or the
// client changed.
void clear_filled_accounts(RunState& state);

// The payload with only the rows whose path text is in `srcs` (in run order), the totals of the
// whole run and `partial` true.
Json payload_of(RunState& state, const std::set<std::string>& srcs);

// The rows a cell correction answers with: every row (the payload), or only the rows the
// correction can have changed (`payload_of`): the corrected row and, for a learned account,
// the rows of the same counterparty. With 3,000 rows the whole payload is a few megabytes to
// build, send and read for one changed cell.
enum class Rows { all, changed };

// Row corrections. `src` is the row's path text as the payload gives it.
Json set_field(RunState& state, const Json& src, const Json& field, const Json& value,
               Rows rows = Rows::all);
Json set_text(RunState& state, const Json& src, const Json& field, const Json& value,
              Rows rows = Rows::all);
Json set_amount(RunState& state, const Json& src, const Json& value, Rows rows = Rows::all);
Json set_vat(RunState& state, const Json& src, const Json& value, Rows rows = Rows::all);
Json set_account_many(RunState& state, const Json& srcs, const Json& value);
Json remove_row(RunState& state, const Json& src);
Json clear_table(RunState& state);
// Null for fewer than 9 digits or without a current run (the client is still changed then).
Json set_my(RunState& state, const Json& client);

// `reread_selected`: reads the chosen rows again through `service`; the payload with `reread`
// and `reread_err`.
Json reread_selected(RunState& state, const Json& paths, run::ExtractionService& service);

// `vies_selected`: checks the chosen rows in VIES; the payload with `vies_done`.
Json vies_selected_rows(RunState& state, const Json& paths);

// The rows of the current run as the VIES checks see them (pointers into the state's report).
std::vector<counterparties::ViesRow> vies_rows(RunState& state);

// The first result whose path text is `src`; null without a run or such a row.
run::FileResult* find_row(RunState& state, std::string_view src);

}  // namespace tavrix::review
