#include "app/api.h"

#include "common/text.h"
#include "common/version.h"
#include "counterparties/counterparties.h"
#include "engine/engine.h"
#include "exports/exports.h"
#include "run/run.h"
#include "stores/stores.h"
#include "support/support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tavrix::app {
namespace {

// Thrown by argument readers when the page sent something of the wrong shape; `call` turns it
// into an error record.
struct BadArguments : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The positional arguments of one call.
class Args {
  public:
    explicit Args(const Json& list) : list_(list) {}

    std::size_t size() const { return list_.is_array() ? list_.size() : 0; }
    // The argument at `i`; null when the page sent fewer.
    const Json& at(std::size_t i) const {
        static const Json null_value;
        return i < size() ? list_[i] : null_value;
    }

  private:
    const Json& list_;
};

using Handler = Json (*)(Api&, const Args&);

struct Operation {
    std::string_view name;
    std::size_t max_args;
    Handler handler;  // null: in the table but not part of this build
};

// The parameters of a function that serves an operation, a method of `Api` or a free function:
// each one positional argument of the call, as a JSON value.
template <typename... P>
struct JsonParameters {
    static constexpr std::size_t count = sizeof...(P);
    static constexpr bool all_json = (std::is_same_v<P, const Json&> && ...);
};
template <typename F>
struct Parameters;
template <typename... P>
struct Parameters<Json (Api::*)(P...)> : JsonParameters<P...> {};
template <typename... P>
struct Parameters<Json (*)(P...)> : JsonParameters<P...> {};

template <auto F, std::size_t... I>
Json invoke_with([[maybe_unused]] Api& api, [[maybe_unused]] const Args& args,
                 std::index_sequence<I...>) {
    if constexpr (std::is_member_function_pointer_v<decltype(F)>) {
        return (api.*F)(args.at(I)...);
    } else {
        return F(args.at(I)...);
    }
}

// Calls `F` with as many arguments of the call as it has parameters; the ones the page left
// out are null.
template <auto F>
Json invoke(Api& api, const Args& args) {
    return invoke_with<F>(api, args, std::make_index_sequence<Parameters<decltype(F)>::count>{});
}

// The table entry of operation `name` served by `F`: a call with more arguments than `F` has
// parameters is refused.
template <auto F>
constexpr Operation bind(std::string_view name) {
    static_assert(Parameters<decltype(F)>::all_json, "operations take JSON values");
    return Operation{name, Parameters<decltype(F)>::count, &invoke<F>};
}

// Text argument: text as is, null as empty; anything else is a wrong argument.
std::string text_arg(const Json& value) {
    if (value.is_null()) return {};
    if (!value.is_string()) throw BadArguments("expected text");
    return value.get<std::string>();
}

// The rows a correction answers with, from its optional last argument.
review::Rows answer_rows(const Json& options) {
    const bool changed = options.is_object() && options.contains("rows") &&
                         options["rows"].is_string() && options["rows"] == "changed";
    return changed ? review::Rows::changed : review::Rows::all;
}

Json error_record(std::string message) {
    return Json{{"error", std::move(message)}};
}

// Free functions in the form of an operation, where the subsystem's own takes more.
Json company_lookup(const Json& text) {
    return counterparties::company_lookup(text);
}
Json clear_read_cache() {
    return accounts::clear_read_cache([] { run::clear_extract_cache(); });
}

// Every operation the page may call, in one table. A null handler marks an operation whose
// subsystem is not part of this build; it answers NOT_AVAILABLE.
constexpr std::array OPERATIONS = {
    // The run and opening documents.
    bind<&Api::pick_folder>("pick_folder"),
    bind<&Api::process>("process"),
    bind<&Api::stop_run>("stop_run"),
    bind<&Api::open_path>("open_path"),
    bind<&Api::open_folder>("open_folder"),
    bind<&Api::open_many>("open_many"),
    // Settings.
    bind<&Api::get_config>("get_config"),
    bind<&Api::set_welcome_off>("set_welcome_off"),
    bind<&Api::set_edithint_off>("set_edithint_off"),
    bind<&Api::set_wizard_done>("set_wizard_done"),
    // Row corrections and re-reading.
    bind<&Api::set_field>("set_field"),
    bind<&Api::set_text>("set_text"),
    bind<&Api::set_amount>("set_amount"),
    bind<&Api::set_vat>("set_vat"),
    bind<&Api::set_account_many>("set_account_many"),
    bind<&Api::remove_row>("remove_row"),
    bind<&Api::clear_table>("clear_table"),
    bind<&Api::set_my>("set_my"),
    bind<&Api::reread_selected>("reread_selected"),
    // Counterparties.
    bind<&Api::vies_selected>("vies_selected"),
    bind<&company_lookup>("company_lookup"),
    bind<&counterparties::remember_company>("remember_company"),
    bind<&counterparties::forget_company>("forget_company"),
    // Line items.
    bind<&Api::get_lines>("get_lines"),
    bind<&Api::set_line_account>("set_line_account"),
    bind<&Api::smetka_na_vsichki_redove>("smetka_na_vsichki_redove"),
    bind<&Api::confirm_lines>("confirm_lines"),
    bind<&Api::read_lines_ai>("read_lines_ai"),
    bind<&Api::suggest_lines>("suggest_lines"),
    // Accounts.
    bind<&Api::load_chart>("load_chart"),
    bind<&Api::chart_confirm_save>("chart_confirm_save"),
    bind<&Api::forget_chart>("forget_chart"),
    bind<&Api::chart_state>("chart_state"),
    bind<&Api::chart_hint_dismiss>("chart_hint_dismiss"),
    bind<&clear_read_cache>("clear_read_cache"),
    bind<&accounts::acc_memory>("acc_memory"),
    bind<&accounts::acc_forget>("acc_forget"),
    bind<&accounts::set_mi_accounts>("set_mi_accounts"),
    // Export settings and exports.
    bind<&Api::set_algos>("set_algos"),
    bind<&Api::set_custom_export>("set_custom_export"),
    bind<&Api::set_nra>("set_nra"),
    bind<&Api::export_as>("export_as"),
    bind<&Api::export_selected>("export_selected"),
    bind<&Api::precheck_lines>("precheck_lines"),
    // Support services.
    bind<&Api::make_samples_folder>("make_samples_folder"),
    bind<&Api::check_update>("check_update"),
    bind<&Api::start_update>("start_update"),
    bind<&Api::chat>("chat"),
    bind<&Api::live_help>("live_help"),
    bind<&Api::env_check>("env_check"),
    bind<&Api::open_url>("open_url"),
};

const Operation* find_operation(std::string_view op) {
    for (const auto& entry : OPERATIONS) {
        if (entry.name == op) return &entry;
    }
    return nullptr;
}

// A payload that may come as JSON text or as a record; std::nullopt when it is neither.
std::optional<Json> payload_object(const Json& payload) {
    if (payload.is_object()) return payload;
    if (payload.is_string()) {
        auto parsed = common::parse_json(payload.get<std::string>());
        if (parsed && parsed->is_object()) return parsed;
    }
    return std::nullopt;
}

constexpr std::size_t OPEN_MANY_LIMIT = 30;

#ifdef _WIN32
constexpr std::string_view OPEN_REFUSED = "Windows отказа да отвори файла:";
#else
constexpr std::string_view OPEN_REFUSED = "Системата отказа да отвори файла:";
#endif

// The remote service when its address is set, else the local engine.
std::shared_ptr<run::ExtractionService> default_service() {
    const char* url = std::getenv(std::string(run::SERVER_URL_ENV).c_str());
    if (url != nullptr && *url != '\0') {
        return run::make_remote_service(url);
    }
    return engine::make_local_service();
}

}  // namespace

Api::Api(std::shared_ptr<HostServices> host, EventSink sink)
    : Api(std::move(host), std::move(sink), default_service()) {}

Api::Api(std::shared_ptr<HostServices> host, EventSink sink,
         std::shared_ptr<run::ExtractionService> service)
    : host_(std::move(host)), sink_(std::move(sink)), service_(std::move(service)) {
    if (!service_) service_ = run::make_remote_service("");
}

std::vector<std::string_view> Api::operation_names() {
    std::vector<std::string_view> names;
    names.reserve(OPERATIONS.size());
    for (const auto& entry : OPERATIONS)
        names.push_back(entry.name);
    return names;
}

bool Api::is_available(std::string_view op) {
    const auto* entry = find_operation(op);
    return entry != nullptr && entry->handler != nullptr;
}

Json Api::call(std::string_view op, const Json& args) noexcept {
    try {
        const Operation* entry = find_operation(op);
        if (entry == nullptr) {
            return error_record("Непозната операция „" + std::string(op.substr(0, 80)) + "“.");
        }
        if (!(args.is_null() || args.is_array()) || Args(args).size() > entry->max_args) {
            return error_record("Неправилни данни за операцията „" + std::string(op) + "“.");
        }
        if (entry->handler == nullptr) return error_record(std::string(NOT_AVAILABLE));
        try {
            return entry->handler(*this, Args(args));
        } catch (const BadArguments&) {
            return error_record("Неправилни данни за операцията „" + std::string(op) + "“.");
        } catch (const Json::exception&) {
            // A JSON type error inside an operation means the page sent a value of an
            // unexpected shape deeper inside an argument.
            return error_record("Неправилни данни за операцията „" + std::string(op) + "“.");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: operation %.*s failed: %s\n", static_cast<int>(op.size()),
                     op.data(), e.what());
    } catch (...) {
        std::fprintf(stderr, "tavrix: operation %.*s failed\n", static_cast<int>(op.size()),
                     op.data());
    }
    try {
        return error_record("Вътрешна грешка. Опитай отново.");
    } catch (...) {
        return Json();
    }
}

void Api::_push(std::string_view event, const Json& args) {
    if (!sink_) return;
    try {
        sink_(event, args);
    } catch (...) {
        // A push that cannot reach the page is dropped; the operation goes on.
    }
}

void Api::_progress(std::string_view line) {
    _push("setProgress", Json::array({line}));
}

std::string Api::folder() const {
    std::lock_guard lock(state_mutex_);
    return state_.folder;
}

std::string Api::my() const {
    std::lock_guard lock(state_mutex_);
    return state_.my;
}

// ---- Settings -------------------------------------------------------------------------------

Json Api::get_config() {
    const Json config = stores::load_config();
    const auto list_or_empty = [&](const char* key) {
        const auto it = config.find(key);
        return it != config.end() && it->is_array() ? *it : Json::array();
    };
    Json answer = Json::object();
    answer["my_company"] = common::json_text(config, "my_company");
    answer["welcome_off"] = common::json_bool(config, "welcome_off");
    answer["edithint_off"] = common::json_bool(config, "edithint_off");
    answer["wizard_done"] = common::json_bool(config, "wizard_done");
    answer["companies"] = list_or_empty("companies");
    answer["company_book"] = counterparties::_company_book(config);
    answer["mi_accounts"] = accounts::accounts_json(accounts::mi_accounts_from_config(config));
    answer["algos"] = exports::algos_json(exports::algos_from_config(config));
    answer["custom_export"] = exports::custom_export_from_config(config);
    answer["nra"] = Json{{"filer", common::json_text(config, exports::NRA_FILER_KEY)}};
    answer["support"] = support::support_contacts(config);
    answer["acc_memory"] = accounts::acc_memory_list(&config);
    answer["version"] = std::string(common::APP_VERSION);
    return answer;
}

Json Api::set_welcome_off(const Json& value) {
    return stores::set_welcome_off(value);
}
Json Api::set_edithint_off(const Json& value) {
    return stores::set_edithint_off(value);
}
Json Api::set_wizard_done(const Json& value) {
    return stores::set_wizard_done(value);
}

Json Api::set_algos(const Json& payload) {
    const auto record = payload_object(payload);
    if (!record) return Json{{"ok", false}, {"error", "Настройките не се разчетоха."}};
    const Json defaults = exports::algos_json(exports::ALGOS_DEFAULTS);
    const bool saved = stores::update_config([&](Json& config) {
        for (const auto& entry : defaults.items()) {
            const std::string& key = entry.key();
            const auto it = record->find(key);
            const std::string value =
                it == record->end() ? ""
                                    : stores::setting_text(common::trim(common::json_value_text(
                                          *it, common::TruthSpelling::settings)));
            if (value.empty()) {
                config.erase("algos_" + key);
            } else {
                config["algos_" + key] = value;
            }
        }
    });
    if (!saved) return Json{{"ok", false}, {"error", std::string(stores::MSG_NOT_SAVED)}};
    return Json{{"ok", true},
                {"algos", exports::algos_json(exports::algos_from_config(stores::load_config()))}};
}

Json Api::set_nra(const Json& payload) {
    const auto record = payload_object(payload);
    if (!record) return Json{{"ok", false}, {"error", "Настройките не се разчетоха."}};
    const auto it = record->find("filer");
    const std::string filer = it == record->end()
                                  ? ""
                                  : stores::setting_text(common::trim(common::json_value_text(
                                        *it, common::TruthSpelling::settings)));
    const std::string key(exports::NRA_FILER_KEY);
    const bool saved = stores::update_config([&](Json& config) {
        if (filer.empty()) {
            config.erase(key);
        } else {
            config[key] = filer;
        }
    });
    if (!saved) return Json{{"ok", false}, {"error", std::string(stores::MSG_NOT_SAVED)}};
    return Json{{"ok", true}, {"nra", {{"filer", filer}}}};
}

Json Api::set_custom_export(const Json& payload) {
    const auto record = payload_object(payload);
    if (!record) return Json{{"ok", false}, {"error", "Описанието не се разчете."}};
    Json layout = exports::custom_layout_from_payload(*record);
    if (!stores::update_config([&](Json& config) { config["custom_export"] = layout; })) {
        return Json{{"ok", false}, {"error", std::string(stores::MSG_NOT_SAVED)}};
    }
    return Json{{"ok", true}, {"custom_export", layout}};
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

// ---- Folder and documents -------------------------------------------------------------------

Json Api::pick_folder() {
    const auto chosen = host_->choose_folder({.title = "Избери папка с фактури"});
    std::error_code ec;
    if (!chosen || chosen->empty() || !fs::is_directory(*chosen, ec)) return "";
    const std::string text = chosen->string();
    std::lock_guard lock(state_mutex_);
    state_.folder = text;
    return text;
}

Json Api::open_path(const Json& path_arg) {
    const std::string text = text_arg(path_arg);
    if (text.empty()) return Json{{"ok", false}, {"error", "Няма път към файла за този ред."}};
    const fs::path path(text);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // Only absolute paths of existing files and folders are handed to the desktop; a relative
    // path would depend on the process's working folder, which the page knows nothing about.
    if (text.find('\0') != std::string::npos || !path.is_absolute() || ec || !fs::exists(status)) {
        return Json{{"ok", false},
                    {"error", "Файлът вече го няма на това място:\n\n" + text +
                                  "\n\nПреместен ли е, или папката е подреждана наново?"}};
    }
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
        return Json{{"ok", false}, {"error", "Това не е файл или папка:\n\n" + text}};
    }
    const OpenOutcome outcome = host_->open_path(path);
    if (outcome.ok) {
        Json answer{{"ok", true}};
        if (outcome.shown_in_folder) {
            answer["note"] = "Няма програма за този вид файл — показах ти го в папката.";
        }
        return answer;
    }
    const std::string reason = outcome.error.empty() ? "неизвестна грешка" : outcome.error;
    return Json{{"ok", false}, {"error", std::string(OPEN_REFUSED) + "\n\n" + reason}};
}

Json Api::open_folder(const Json& path_arg) {
    const std::string text = text_arg(path_arg);
    if (text.empty()) return nullptr;
    fs::path path = fs::path(text).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // "…/folder/" names the folder itself
    const fs::path parent = path.parent_path();
    if (!parent.empty()) open_path(parent.string());
    return nullptr;
}

Json Api::open_many(const Json& paths) {
    if (!(paths.is_null() || paths.is_array())) throw BadArguments("expected a list");
    const std::size_t count = paths.is_array() ? paths.size() : 0;
    std::size_t opened = 0;
    std::string first_error;
    for (std::size_t i = 0; i < count && i < OPEN_MANY_LIMIT; ++i) {
        const Json answer = open_path(paths[i]);
        if (answer.value("ok", false)) {
            ++opened;
        } else if (first_error.empty()) {
            first_error = common::json_text(answer, "error", "неизвестна грешка");
        }
    }
    return Json{{"count", count}, {"ok", opened}, {"error", opened == 0 ? first_error : ""}};
}

Json Api::open_url(const Json& address) {
    // Only web addresses reach the browser: other schemes (file:, custom handlers) could start
    // programs or open local files on the page's behalf.
    if (address.is_string()) {
        const std::string& text = address.get_ref<const std::string&>();
        const std::string lower = common::to_lower(text.substr(0, 8));
        const bool web = lower.starts_with("https://") || lower.starts_with("http://");
        const bool clean = std::none_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        });
        if (web && clean && text.size() <= 4096) host_->open_uri(text);
    }
    return Json{{"ok", true}};
}

// ---- Support services -----------------------------------------------------------------------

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

// ---- The client's chart -----------------------------------------------------------------------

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

Json Api::_payload_after_chart_change() {
    std::lock_guard lock(state_mutex_);
    review::clear_filled_accounts(state_);
    return review::payload(state_);
}

Json Api::_chart_answer(const accounts::ChartAnswer& answer) {
    if (!answer.payload) return answer.reply;
    Json out = _payload_after_chart_change();
    if (out.is_object()) out["chart_loaded"] = answer.chart_loaded;
    return out;
}

Json Api::load_chart(const Json& client) {
    const std::string eik = _client_eik(client);
    std::vector<fs::path> chosen;
    if (!eik.empty()) {
        DialogRequest request{.title = "Избери сметкоплан"};
        for (const auto& [label, patterns] : accounts::CHART_FILE_FILTERS) {
            FileFilter filter{.name = std::string(label)};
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

Json Api::precheck_lines(const Json& format) {
    const std::string key = format.is_string() ? format.get<std::string>() : "microinvest";
    std::lock_guard lock(state_mutex_);
    if (!state_.report || state_.folder.empty()) {
        return exports::precheck_results({}, "", Json::object(), key, nullptr);
    }
    return exports::precheck_lines(state_.report->results, state_.my, stores::load_config(), key);
}

Json Api::chart_state(const Json& client) {
    return accounts::chart_state(_client_eik(client));
}

Json Api::chart_hint_dismiss(const Json& client) {
    return accounts::chart_hint_dismiss(_client_eik(client));
}

}  // namespace tavrix::app
