// The client's chart on the bridge: the client number of a chart operation, the file dialog and
// the pending chart, and the payload after the chart changed.
#include "accounts/accounts.h"
#include "app/api.h"
#include "app/api_private.h"
#include "review/review.h"
#include "stores/stores.h"

#include <algorithm>

namespace tavrix::app {

// Serves the page's chart operations by settling which client is meant, handing the work to the
// accounts functions and answering with their reply or a fresh row payload. Loading may leave a
// pending chart in pending_, which chart_confirm_save takes up later. state_mutex_ and
// pending_mutex_ are each held for a short block and never together here; the helpers lock
// state_mutex_ themselves, so they must not be called while it is held.
std::string Api::_client_eik(const Json& page_value) {
    std::string my;
    {
        std::lock_guard lock(state_mutex_);
        my = state_.my;
    }
    std::optional<Json> value;
    if (!page_value.is_null()) value = page_value;
    return accounts::client_number(value, my, stores::load_config());
}

// Clearing and rebuilding happen under one lock, so no other call sees rows between the two steps.
Json Api::_payload_after_chart_change() {
    std::lock_guard lock(state_mutex_);
    review::clear_filled_accounts(state_);
    return review::payload(state_);
}

// Without the payload flag the reply goes back untouched and the rows keep their accounts.
Json Api::_chart_answer(const accounts::ChartAnswer& answer) {
    if (!answer.payload) return answer.reply;
    Json out = _payload_after_chart_change();
    if (out.is_object()) out["chart_loaded"] = answer.chart_loaded;
    return out;
}

Json Api::load_chart(const Json& client) {
    const std::string eik = _client_eik(client);
    std::vector<fs::path> chosen;
    // With no client number the dialog is skipped, and accounts::load_chart decides the answer
    // from the empty number and choice.
    if (!eik.empty()) {
        DialogRequest request{.title = "Избери сметкоплан"};
        for (const auto& [label, patterns] : accounts::CHART_FILE_FILTERS) {
            FileFilter filter{.name = std::string(label)};
            // Splits a filter such as "*.a;*.b" into two patterns, skipping empty pieces. At the
            // last piece end equals the size, so start passes it and the loop stops.
            for (std::size_t start = 0; start <= patterns.size();) {
                const std::size_t end = std::min(patterns.find(';', start), patterns.size());
                if (end > start) filter.patterns.emplace_back(patterns.substr(start, end - start));
                start = end + 1;
            }
            request.filters.push_back(std::move(filter));
        }
        chosen = host_->choose_files(request);
    }
    accounts::ChartAnswer answer;
    {
        // Taken only after the dialog has closed, and released before _chart_answer, which may
        // lock the row state.
        std::lock_guard lock(pending_mutex_);
        answer = accounts::load_chart(eik, chosen, pending_);
    }
    return _chart_answer(answer);
}

Json Api::chart_confirm_save() {
    accounts::ChartAnswer answer;
    {
        std::lock_guard lock(pending_mutex_);
        answer = accounts::chart_confirm_save(pending_);
    }
    return _chart_answer(answer);
}

Json Api::forget_chart(const Json& client) {
    accounts::forget_chart(_client_eik(client));
    return _payload_after_chart_change();
}

Json Api::chart_state(const Json& client) {
    return accounts::chart_state(_client_eik(client));
}

Json Api::chart_hint_dismiss(const Json& client) {
    return accounts::chart_hint_dismiss(_client_eik(client));
}

}  // namespace tavrix::app
