// The support operations of the bridge: sample documents, the assistant, remote help, updates and
// the check of the PDF components.
#include "app/api.h"
#include "app/api_private.h"
#include "run/run.h"
#include "stores/stores.h"
#include "support/support.h"

#include <system_error>

namespace tavrix::app {

Json Api::make_samples_folder() {
    const auto chosen = host_->choose_folder({.title = "Избери папка за примерните фактури"});
    if (!chosen || chosen->empty()) return "";
    const support::SamplesOutcome outcome = support::make_samples_in(*chosen);
    if (!outcome.error.empty()) return error_record(outcome.error);
    const std::string text = outcome.folder.string();
    std::lock_guard lock(state_mutex_);
    state_.folder = text;
    return text;
}

std::string Api::_service_base() const {
    return run::remote_base_url(*service_).value_or(std::string());
}

Json Api::chat(const Json& history) {
    // Without a remote service the built-in engine answers the assistant's questions.
    const std::string base = _service_base();
    if (!base.empty()) return support::chat(base, history);
    if (run::remote_base_url(*service_)) {
        return Json{{"error", std::string(support::MSG_NO_SERVER)}};
    }
    return support::chat_with(*service_, history);
}

Json Api::live_help() {
    // Quick Assist exists on Windows only; elsewhere the page offers its Store page.
    return support::live_help_unavailable(stores::load_config());
}

Json Api::check_update() {
    return support::check_update(_service_base());
}

Json Api::start_update() {
    std::unique_lock lock(update_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return error_record("Обновяването вече тече.");
    support::UpdateEnv env;
    env.base_url = _service_base();
    env.config = stores::load_config();
    std::error_code ec;
    env.work_dir = fs::temp_directory_path(ec);
    if (ec)
        return error_record("Обновяването не успя (няма временна папка). Свали ръчно от " +
                            support::site_url(env.config) + " — нищо не е пипнато.");
    env.progress = [this](std::string_view line) { _progress(line); };
    env.start = [this](const std::vector<std::string>& argv) {
        return host_->start_installer(argv);
    };
    Json answer = support::run_update(env);
    if (answer.value("ok", false)) host_->end_for_update();
    return answer;
}

Json Api::env_check() {
    return support::env_check();
}

}  // namespace tavrix::app
