// The bridge's table of operations and its dispatch: each operation's name bound to the method
// or function that serves it, the call that checks the arguments against it and turns every
// failure into an error record, and the pushes into the page. The operations themselves live in
// the api_*.cpp files by subsystem.
#include "app/api.h"
#include "app/api_private.h"
#include "counterparties/counterparties.h"
#include "engine/engine.h"
#include "run/run.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace tavrix::app {
namespace {

// The positional arguments of one call.
class Args {
  public:
    // Keeps a reference and copies nothing, so the list must outlive this object. That holds in
    // `call`, where an Args is a temporary around the caller's own argument list.
    explicit Args(const Json& list) : list_(list) {}

    // A null list counts as no arguments. Without the array test, size() on an object would count
    // its members as if they were positions.
    std::size_t size() const { return list_.is_array() ? list_.size() : 0; }
    // The argument at `i`; null when the page sent fewer.
    const Json& at(std::size_t i) const {
        // Static because `at` returns a reference: a local null would be gone by the time the
        // handler read it.
        static const Json null_value;
        return i < size() ? list_[i] : null_value;
    }

  private:
    const Json& list_;
};

using Handler = Json (*)(Api&, const Args&);

struct Operation {
    std::string_view name;
    // An upper limit, not a required count. A call with fewer arguments still reaches the handler,
    // which sees null in the missing positions, so a handler has to cope with null in each of
    // them.
    std::size_t max_args;
    // A plain function pointer, so entries are lambdas without captures and the table can be
    // constexpr; the Api they work on is passed in with each call.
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

// Free functions in the form of an operation, where the subsystem's own takes more.
Json company_lookup(const Json& text) {
    return counterparties::company_lookup(text);
}
Json clear_read_cache() {
    return accounts::clear_read_cache([] { run::clear_extract_cache(); });
}

// Every operation the page may call, in one table.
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

// Exact, case-sensitive match by linear scan. If a name were entered twice, the first entry would
// win. The pointer refers to the static table, so it stays valid for the life of the program.
const Operation* find_operation(std::string_view op) {
    for (const auto& entry : OPERATIONS) {
        if (entry.name == op) return &entry;
    }
    return nullptr;
}

// The remote service when its address is set, else the local engine.
std::shared_ptr<run::ExtractionService> default_service() {
    const char* url = std::getenv(std::string(run::SERVER_URL_ENV).c_str());
    if (url != nullptr && *url != '\0') {
        return run::make_remote_service(url);
    }
    return engine::make_local_service();
}

}  // namespace

// Text argument: text as is, null as empty; anything else is a wrong argument.
std::string text_arg(const Json& value) {
    if (value.is_null()) return {};
    if (!value.is_string()) throw BadArguments("expected text");
    return value.get<std::string>();
}

// The rows a correction answers with, from its optional last argument.
review::Rows answer_rows(const Json& options) {
    // Only {"rows": "changed"} narrows the answer; null, another shape or another word means all
    // rows. The contains test must come before the subscript, because operator[] on a const object
    // requires the key to exist.
    const bool changed = options.is_object() && options.contains("rows") &&
                         options["rows"].is_string() && options["rows"] == "changed";
    return changed ? review::Rows::changed : review::Rows::all;
}

Json error_record(std::string message) {
    // The doubled braces build an object with one member: a JSON initializer list made up of pairs
    // that start with a string becomes an object, not an array.
    return Json{{"error", std::move(message)}};
}

// A payload that may come as JSON text or as a record; std::nullopt when it is neither.
std::optional<Json> payload_object(const Json& payload) {
    if (payload.is_object()) return payload;
    if (payload.is_string()) {
        // Text is accepted only if it parses to an object: the string {"filer":"x"} gives the same
        // record as the object itself, while broken text and a valid list such as [1] both end in
        // std::nullopt.
        auto parsed = common::parse_json(payload.get<std::string>());
        if (parsed && parsed->is_object()) return parsed;
    }
    return std::nullopt;
}

Api::Api(std::shared_ptr<HostServices> host, EventSink sink)
    : Api(std::move(host), std::move(sink), default_service()) {}

Api::Api(std::shared_ptr<HostServices> host, EventSink sink,
         std::shared_ptr<run::ExtractionService> service)
    : host_(std::move(host)), sink_(std::move(sink)), service_(std::move(service)) {
    if (!service_) service_ = run::make_remote_service("");
}

// Lists the names in table order, including entries whose handler is null; is_available tells
// those apart. The views point at string literals, so they outlive the returned vector.
std::vector<std::string_view> Api::operation_names() {
    std::vector<std::string_view> names;
    names.reserve(OPERATIONS.size());
    for (const auto& entry : OPERATIONS)
        names.push_back(entry.name);
    return names;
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
    // Running without a sink is allowed; events are then dropped before anything is called.
    if (!sink_) return;
    try {
        sink_(event, args);
    } catch (...) {
        // A push that cannot reach the page is dropped; the operation goes on.
    }
}

// The line travels as a list of one, since an event carries positional arguments just as a call
// does.
void Api::_progress(std::string_view line) {
    _push("setProgress", Json::array({line}));
}

// Returns a copy made under the lock, because a reference could be read while another operation
// replaces the string. It waits while `process` runs, since that holds the same mutex.
std::string Api::folder() const {
    std::lock_guard lock(state_mutex_);
    return state_.folder;
}

std::string Api::my() const {
    std::lock_guard lock(state_mutex_);
    return state_.my;
}

}  // namespace tavrix::app
