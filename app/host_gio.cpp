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
    // No program for this kind of file: show it in its folder instead.
    if (!fs::is_directory(path) && gio_show_in_folder(path).empty()) {
        return {.ok = true, .shown_in_folder = true};
    }
    return {.ok = false, .error = message};
}

std::string gio_show_in_folder(const fs::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) return take_message(error);
    // The desktop's file manager selects the file when it offers the FileManager1 interface.
    // Without a session bus address GIO would try to start a bus of its own; skip it then.
    bool shown = false;
    const char* bus_address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection* bus = bus_address != nullptr && *bus_address != '\0'
                               ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)
                               : nullptr;
    if (bus != nullptr) {
        const gchar* uris[] = {uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) {
            shown = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    if (shown) return {};
    // Otherwise the folder itself opens.
    gchar* folder_uri = g_filename_to_uri(path.parent_path().c_str(), nullptr, &error);
    if (folder_uri == nullptr) return take_message(error);
    std::string message;
    const bool opened = launch_uri(folder_uri, message);
    g_free(folder_uri);
    if (opened) return {};
    return message.empty() ? std::string("неизвестна грешка") : message;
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
