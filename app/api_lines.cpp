// The lines dialog's operations on the bridge: each finds its row in the current run under the
// state lock and works on a copy of it, so a service reading of several minutes never holds up
// the rest of the page.

#include "app/api.h"
#include "lines/lines.h"

namespace tavrix::app {
namespace {

constexpr std::string_view MSG_NO_FOLDER = "Няма заредена папка.";
constexpr std::string_view MSG_NO_ROW = "Редът не е намерен.";

}  // namespace

Api::LinesRow Api::_lines_row(const Json& src) const {
    LinesRow found;
    std::lock_guard lock(state_mutex_);
    found.client = state_.my;
    if (!state_.report) {
        found.no_run = true;
        return found;
    }
    if (!src.is_string()) return found;
    const std::string& text = src.get_ref<const std::string&>();
    for (const auto& r : state_.report->results) {
        if (r.src.string() == text) {
            found.row = r;
            break;
        }
    }
    return found;
}

namespace {

// The error answer of an operation that shows lines, or none when the row was found.
std::optional<Json> missing_row(bool no_run, bool found) {
    if (no_run) return Json{{"error", MSG_NO_FOLDER}};
    if (!found) return Json{{"error", MSG_NO_ROW}};
    return std::nullopt;
}

}  // namespace

Json Api::get_lines(const Json& src) {
    const LinesRow found = _lines_row(src);
    if (auto answer = missing_row(found.no_run, found.row.has_value())) return *answer;
    return lines::get_lines(*found.row, found.client);
}

Json Api::set_line_account(const Json& src, const Json& n, const Json& account) {
    const LinesRow found = _lines_row(src);
    if (!found.row) return Json{{"ok", false}};
    return lines::set_line_account(*found.row, found.client, n, account);
}

Json Api::smetka_na_vsichki_redove(const Json& src, const Json& account) {
    const LinesRow found = _lines_row(src);
    if (!found.row) return Json{{"ok", false}, {"broj", 0}};
    return lines::smetka_na_vsichki_redove(*found.row, found.client, account);
}

Json Api::confirm_lines(const Json& src, const Json& pairs) {
    const LinesRow found = _lines_row(src);
    if (!found.row) return Json{{"ok", false}};
    return lines::confirm_lines(*found.row, found.client, pairs);
}

Json Api::read_lines_ai(const Json& src) {
    const LinesRow found = _lines_row(src);
    if (auto answer = missing_row(found.no_run, found.row.has_value())) return *answer;
    return lines::read_lines_ai(*found.row, found.client, *service_);
}

Json Api::suggest_lines(const Json& src) {
    const LinesRow found = _lines_row(src);
    if (auto answer = missing_row(found.no_run, found.row.has_value())) return *answer;
    return lines::suggest_lines(*found.row, found.client, *service_);
}

}  // namespace tavrix::app
