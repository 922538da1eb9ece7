// Opening files, folders and addresses with the desktop's default programs through GIO, and
// starting programs without a shell. Paths travel as file:// URIs built by GLib, so no part of
// a path is ever interpreted by a shell or taken for an option.
#include "app/host.h"

#include <gio/gio.h>

namespace tavrix::app {
namespace {

std::string take_message(GError* error) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    return message;
}

bool launch_uri(const char* uri, std::string& message) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return true;
    message = take_message(error);
    return false;
}

}  // namespace

OpenOutcome gio_open_path(const fs::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) return {.ok = false, .error = take_message(error)};
    std::string message;
    const bool opened = launch_uri(uri, message);
    g_free(uri);
    if (opened) return {.ok = true};
    // No program for this kind of file: show the folder that holds it instead.
    if (!fs::is_directory(path) && path.has_parent_path()) {
        gchar* folder_uri = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
        std::string ignored;
        const bool shown = folder_uri != nullptr && launch_uri(folder_uri, ignored);
        g_free(folder_uri);
        if (shown) return {.ok = true, .shown_in_folder = true};
    }
    return {.ok = false, .error = message};
}

std::string gio_open_uri(const std::string& uri) {
    std::string message;
    if (launch_uri(uri.c_str(), message)) return {};
    return message.empty() ? std::string("неизвестна грешка") : message;
}

std::string spawn_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return "Няма програма за стартиране.";
    std::vector<gchar*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<gchar*>(arg.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    const gboolean started = g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH,
                                           nullptr, nullptr, nullptr, &error);
    if (started) return {};
    const auto message = take_message(error);
    return message.empty() ? std::string("неизвестна грешка") : message;
}

}  // namespace tavrix::app
