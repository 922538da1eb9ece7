// The bridge between the page and the rest of Tavrix.
//
// `Api` is the one object every transport talks to. Its public methods are the page's operations,
// named as the page calls them; `call` reaches them by name through one table, with the arguments
// as a JSON list, and always answers one JSON value: an unknown operation, arguments of the wrong
// shape (more than the method has parameters among them; missing ones are null) or an internal
// failure come back as a record with `error` holding a Bulgarian message, never as an exception.
//
// The bridge keeps the state of the working day (the chosen folder, the client company `my`, the
// current run) behind a mutex, because every transport may run calls on threads of their own and
// calls may overlap. Every operation that reads or replaces the current run holds that mutex for
// its whole length, so a correction that meets a run waits for it and then corrects the new run
// (the correction is stored by content hash either way), and no call ever sees half a run. The
// exceptions: `stop_run` only raises a flag that the run checks between documents, and the
// lines dialog's operations copy their row under the mutex and then read the document and
// call the service outside it, since a service reading may take minutes. Pushes
// into the page (`setProgress`) leave through the event sink; dialogs and opening files go through
// the host services, so no operation knows which transport called it.
#pragma once

#include "accounts/accounts.h"
#include "app/host.h"
#include "common/json.h"
#include "exports/exports.h"
#include "review/review.h"
#include "run/run.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::app {

using common::Json;

class Api {
  public:
    // `host` must outlive nothing in particular: the Api keeps it alive. `sink` receives pushes
    // from any thread; an empty sink drops them.
    // The extraction service is the remote one when VTL_SERVER_URL is set and not empty, else the
    // built-in local engine.
    Api(std::shared_ptr<HostServices> host, EventSink sink);
    // The same with a given extraction service (tests).
    Api(std::shared_ptr<HostServices> host, EventSink sink,
        std::shared_ptr<run::ExtractionService> service);

    // Runs operation `op` with `args` (a JSON list of positional arguments; null counts as no
    // arguments). Never throws; thread-safe.
    Json call(std::string_view op, const Json& args) noexcept;

    // Every operation the page may call, in the table's order.
    static std::vector<std::string_view> operation_names();

    // Settings record read by the page at start.
    Json get_config();
    // The page's one-time flags; each answers {"ok": true}.
    Json set_welcome_off(const Json& value);
    Json set_edithint_off(const Json& value);
    Json set_wizard_done(const Json& value);
    // Algos settings and the custom column layout: JSON text or a record; {"ok": true, ...} or
    // {"ok": false, "error": ...} when the payload does not parse.
    Json set_algos(const Json& payload);
    Json set_custom_export(const Json& payload);
    // The VAT ledgers' settings ({filer}: the person who files the return), like `set_algos`.
    Json set_nra(const Json& payload);

    // Exports into `_sorted` of the chosen folder: the whole run, or the rows whose source paths
    // are listed; {path, note?} (and `count` for chosen rows) or {error}.
    Json export_as(const Json& key);
    Json export_selected(const Json& paths, const Json& key);

    // The folder dialog: the chosen folder (which becomes the bridge's folder) or empty text.
    Json pick_folder();
    // Opens one document with its default program: {"ok": true} (maybe with "note") or
    // {"ok": false, "error": ...}.
    Json open_path(const Json& path);
    // Opens the folder that holds `path`; answers null whatever happens.
    Json open_folder(const Json& path);
    // Opens at most the first 30 paths: {"count", "ok", "error"}.
    Json open_many(const Json& paths);

    // Opens a web address (http or https only) in the default browser; {"ok": true} always.
    Json open_url(const Json& address);

    // Support services (support/support.h). The sample documents go into a new folder inside
    // the chosen one, which becomes the bridge's folder: its path, empty text when the dialog
    // was cancelled, or {"error": …} when they could not be written.
    Json make_samples_folder();
    // The assistant's answer to the conversation (JSON text or a list), or {"error": …}.
    Json chat(const Json& history);
    // Remote help: {"ok": false, "store": …} where Quick Assist does not exist.
    Json live_help();
    // The version check: {"current", "latest", "url", "note"}.
    Json check_update();
    // Downloads, verifies and starts the installer, then ends the process through the host; on
    // failure {"error": …}. A second update while one runs is refused.
    Json start_update();
    // Whether the PDF text reader and page renderer work: {"pdf_reader", "pdf_renderer", …}.
    Json env_check();

    // The run and its rows (see review/review.h for the answers).
    Json process(const Json& options);
    // Asks the run in progress to stop after the documents it is reading now: {"ok": true,
    // "running": whether a run was in progress}. Answers at once, also while a run holds the
    // state; a run that starts later is not affected.
    Json stop_run();
    // `options` {"rows": "changed"} answers only the rows the correction can have changed
    // (`review::payload_of`); anything else, or none, the whole payload.
    Json set_field(const Json& src, const Json& field, const Json& value,
                   const Json& options = Json());
    Json set_text(const Json& src, const Json& field, const Json& value,
                  const Json& options = Json());
    Json set_amount(const Json& src, const Json& value, const Json& options = Json());
    Json set_vat(const Json& src, const Json& value, const Json& options = Json());
    Json set_account_many(const Json& srcs, const Json& value);
    Json remove_row(const Json& src);
    Json clear_table();
    Json set_my(const Json& client);
    Json reread_selected(const Json& paths);
    Json vies_selected(const Json& paths);

    // The lines dialog (see lines/lines.h for the answers): the lines of a row's document,
    // learning their accounts, reading a scan's lines by the service and suggestions.
    Json get_lines(const Json& src);
    Json set_line_account(const Json& src, const Json& n, const Json& account);
    Json smetka_na_vsichki_redove(const Json& src, const Json& account);
    Json confirm_lines(const Json& src, const Json& pairs);
    Json read_lines_ai(const Json& src);
    Json suggest_lines(const Json& src);

    // The accounts of an export that an accounting program would likely refuse (parent, missing
    // and stock accounts) for the format key ("microinvest" when none); never an error record.
    Json precheck_lines(const Json& format);

    // The client's chart: loading through the file dialog, confirming, forgetting, its state.
    Json load_chart(const Json& client);
    Json chart_confirm_save();
    Json forget_chart(const Json& client);
    Json chart_state(const Json& client);
    Json chart_hint_dismiss(const Json& client);

    // The row payload of the current run.
    Json _payload();
    // The client number of a chart operation: the page's value when it sent one, else the
    // bridge's client, else the stored client.
    std::string _client_eik(const Json& page_value);

    // Bridge state, for transports and tests.
    std::string folder() const;
    std::string my() const;

    // What an export works on; the caller holds the state lock.
    exports::ExportJob _export_job() const;

    // The remote service's base address; empty when the built-in engine reads.
    std::string _service_base() const;

    // Pushes one progress line into the page (`setProgress`); failures are ignored.
    void _progress(std::string_view line);

  private:
    // The row of the current run whose source path is `src` (a copy, taken under the state
    // lock) and the host's client; `no_run` is true when there is no current run.
    struct LinesRow {
        std::optional<run::FileResult> row;
        std::string client;
        bool no_run = false;
    };
    LinesRow _lines_row(const Json& src) const;

    void _push(std::string_view event, const Json& args);

    // The payload with `chart_loaded` added, or the reply as it is.
    Json _chart_answer(const accounts::ChartAnswer& answer);
    // The payload after the client's chart changed: the accounts it filled are worked out again.
    Json _payload_after_chart_change();

    std::shared_ptr<HostServices> host_;
    EventSink sink_;
    std::shared_ptr<run::ExtractionService> service_;

    // The stop request of the run in progress; outside the state lock, since the run holds it.
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> run_in_progress_{false};

    // The working day's state, shared by overlapping calls.
    mutable std::mutex state_mutex_;
    review::RunState state_;
    // The chart waiting for the user's confirmation; its own lock, since a load waits for the
    // file dialog and must not hold up the rows.
    std::mutex pending_mutex_;
    std::optional<accounts::PendingChart> pending_;
    // Held while an update downloads: its working files have fixed names.
    std::mutex update_mutex_;
};

}  // namespace tavrix::app
