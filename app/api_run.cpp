// The run, its rows and its exports on the bridge: each operation holds the state lock for its
// whole length, so a correction that meets a run waits for it and then corrects the new run, and
// an export sees no half-corrected row.
#include "app/api.h"
#include "app/api_private.h"
#include "exports/exports.h"
#include "review/review.h"
#include "stores/stores.h"

namespace tavrix::app {

// ---- The run and its rows -------------------------------------------------------------------

Json Api::_payload() {
    std::lock_guard lock(state_mutex_);
    return review::payload(state_);
}

Json Api::process(const Json& options) {
    std::lock_guard lock(state_mutex_);
    // A stop asked before this run began belongs to an earlier run.
    stop_requested_ = false;
    run_in_progress_ = true;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{run_in_progress_};
    return review::process_run(
        state_, options, *service_, [this](const std::string& line) { _progress(line); },
        &stop_requested_);
}

Json Api::stop_run() {
    const bool running = run_in_progress_.load();
    if (running) stop_requested_ = true;
    return Json{{"ok", true}, {"running", running}};
}

Json Api::set_field(const Json& src, const Json& field, const Json& value, const Json& options) {
    std::lock_guard lock(state_mutex_);
    return review::set_field(state_, src, field, value, answer_rows(options));
}

Json Api::set_text(const Json& src, const Json& field, const Json& value, const Json& options) {
    std::lock_guard lock(state_mutex_);
    return review::set_text(state_, src, field, value, answer_rows(options));
}

Json Api::set_amount(const Json& src, const Json& value, const Json& options) {
    std::lock_guard lock(state_mutex_);
    return review::set_amount(state_, src, value, answer_rows(options));
}

Json Api::set_vat(const Json& src, const Json& value, const Json& options) {
    std::lock_guard lock(state_mutex_);
    return review::set_vat(state_, src, value, answer_rows(options));
}

Json Api::set_account_many(const Json& srcs, const Json& value) {
    std::lock_guard lock(state_mutex_);
    return review::set_account_many(state_, srcs, value);
}

Json Api::remove_row(const Json& src) {
    std::lock_guard lock(state_mutex_);
    return review::remove_row(state_, src);
}

Json Api::clear_table() {
    std::lock_guard lock(state_mutex_);
    return review::clear_table(state_);
}

Json Api::set_my(const Json& client) {
    std::lock_guard lock(state_mutex_);
    return review::set_my(state_, client);
}

Json Api::reread_selected(const Json& paths) {
    std::lock_guard lock(state_mutex_);
    return review::reread_selected(state_, paths, *service_);
}

Json Api::vies_selected(const Json& paths) {
    std::lock_guard lock(state_mutex_);
    return review::vies_selected_rows(state_, paths);
}

// ---- Exports --------------------------------------------------------------------------------

Json Api::export_as(const Json& key) {
    const std::string format = key.is_string() ? key.get<std::string>() : "";
    // The run is held for the whole export, so a correction or a new run waits for the file.
    std::lock_guard lock(state_mutex_);
    return exports::export_as(_export_job(), format);
}

Json Api::export_selected(const Json& paths, const Json& key) {
    if (!(paths.is_null() || paths.is_array())) throw BadArguments("expected a list");
    const std::string format = key.is_string() ? key.get<std::string>() : "";
    std::lock_guard lock(state_mutex_);
    return exports::export_selected(_export_job(), paths, format);
}

exports::ExportJob Api::_export_job() const {
    exports::ExportJob job;
    if (state_.report) job.results = &state_.report->results;
    job.folder = state_.folder;
    job.client = state_.my;
    job.config = stores::load_config();
    job.now = exports::Clock::now();
    return job;
}

Json Api::precheck_lines(const Json& format) {
    const std::string key = format.is_string() ? format.get<std::string>() : "microinvest";
    std::lock_guard lock(state_mutex_);
    if (!state_.report || state_.folder.empty()) {
        return exports::precheck_results({}, "", Json::object(), key, nullptr);
    }
    return exports::precheck_lines(state_.report->results, state_.my, stores::load_config(), key);
}

}  // namespace tavrix::app
