// The bridge's operations on folders, documents and web addresses, through the host services.
#include "app/api.h"
#include "app/api_private.h"
#include "common/text.h"

#include <algorithm>
#include <system_error>

namespace tavrix::app {
namespace {

// Handles the page's requests that need the desktop: choosing the invoice folder and opening
// files, folders and web addresses. Input is checked here before it reaches host_. open_path holds
// the checks on paths, and open_folder and open_many both go through it, so a change there affects
// all three. The state lock is taken just to store the chosen folder.
constexpr std::size_t OPEN_MANY_LIMIT = 30;

#ifdef _WIN32
constexpr std::string_view OPEN_REFUSED = "Windows отказа да отвори файла:";
#else
constexpr std::string_view OPEN_REFUSED = "Системата отказа да отвори файла:";
#endif

}  // namespace

Json Api::pick_folder() {
    const auto chosen = host_->choose_folder({.title = "Избери папка с фактури"});
    std::error_code ec;
    // A cancelled dialog, an empty path or something that is not a directory answers "" and leaves
    // state_.folder as it was. The error_code overload keeps is_directory from throwing.
    if (!chosen || chosen->empty() || !fs::is_directory(*chosen, ec)) return "";
    const std::string text = chosen->string();
    // Locked after the dialog has closed; held any earlier, a dialog left open would block the
    // operations that need state_.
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
    // Things that exist but are neither, such as sockets or devices, stop here. fs::status follows
    // symbolic links, so a link to a regular file passes.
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
    // For "/a/b/../c/x.pdf" the normal form is "/a/c/x.pdf" and "/a/c" opens. A bare "x.pdf" has
    // an empty parent, so nothing opens.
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
    // With 35 paths the first 30 are tried, while count still answers 35.
    for (std::size_t i = 0; i < count && i < OPEN_MANY_LIMIT; ++i) {
        const Json answer = open_path(paths[i]);
        if (answer.value("ok", false)) {
            ++opened;
        } else if (first_error.empty()) {
            first_error = common::json_text(answer, "error", "неизвестна грешка");
        }
    }
    // The first error is reported just when nothing opened: one success out of three gives count
    // 3, ok 1 and an empty error.
    return Json{{"count", count}, {"ok", opened}, {"error", opened == 0 ? first_error : ""}};
}

Json Api::open_url(const Json& address) {
    // Only web addresses reach the browser: other schemes (file:, custom handlers) could start
    // programs or open local files on the page's behalf.
    if (address.is_string()) {
        const std::string& text = address.get_ref<const std::string&>();
        const std::string lower = common::to_lower(text.substr(0, 8));
        const bool web = lower.starts_with("https://") || lower.starts_with("http://");
        // Rejects spaces, control characters and DEL. Without the cast, UTF-8 bytes above 0x7f
        // would be negative where char is signed and count as control characters.
        const bool clean = std::none_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        });
        if (web && clean && text.size() <= 4096) host_->open_uri(text);
    }
    return Json{{"ok", true}};
}

}  // namespace tavrix::app
