// What the bridge needs from the machine it runs on, and how pushes leave it.
//
// Operations never talk to a window, a terminal or a browser themselves: dialogs, opening files
// and starting programs go through `HostServices`, and pushes into the page (progress lines,
// "open" notices of the scripted transports) go through an `EventSink`. Each transport supplies
// its own pair: the desktop window uses native dialogs and the desktop's default programs, the
// scripted transports answer dialogs from a queue and report openings as events instead of
// carrying them out.
#pragma once

#include "common/json.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::app {

using common::Json;
namespace fs = std::filesystem;

// A push into the page: the name of the page's script function and its arguments (a JSON list).
// Sinks may be called from any thread and must not throw; a failed push is dropped.
using EventSink = std::function<void(std::string_view event, const Json& args)>;

// A file type offered by a multi-file dialog: a label and glob patterns such as "*.xlsx".
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};

// What a dialog shows; the dialog itself belongs to the host.
struct DialogRequest {
    std::string title;
    std::vector<FileFilter> filters;
};

// The outcome of opening one path with the desktop's default program.
struct OpenOutcome {
    bool ok = false;
    bool shown_in_folder = false;  // no program for the type: its folder was opened instead
    std::string error;             // the system's message when !ok (may be empty)
};

class HostServices {
  public:
    virtual ~HostServices() = default;

    // The folder dialog; std::nullopt when cancelled.
    virtual std::optional<fs::path> choose_folder(const DialogRequest& request) = 0;
    // The multi-file dialog; an empty list when cancelled.
    virtual std::vector<fs::path> choose_files(const DialogRequest& request) = 0;
    // Opens an existing file or folder with its default program. Never throws.
    virtual OpenOutcome open_path(const fs::path& path) = 0;
    // Shows the folder that holds `path` with the file selected where the file manager can;
    // the error text, empty on success.
    virtual std::string show_in_folder(const fs::path& path) = 0;
    // Opens a web address in the default browser; the error text, empty on success.
    virtual std::string open_uri(const std::string& uri) = 0;
    // Starts a program with these arguments, without a shell; the error text, empty on success.
    virtual std::string start_program(const std::vector<std::string>& argv) = 0;
    // Starts a downloaded and verified installer the way the system installs programs; the
    // error text (a short Bulgarian reason), empty on success. Only Windows installs updates:
    // every other host refuses.
    virtual std::string start_installer(const std::vector<std::string>& argv);
    // Ends the application after the installer started: closes what the host shows, with a
    // timer that ends the process after 3 seconds whatever happens, then ends it with code 0.
    virtual void end_for_update();
};

// The host of the scripted transports: dialog answers come from a queue filled by the caller
// (an empty answer cancels; no answer queued counts as cancelled), and every opening or started
// program becomes an "open" event through the sink instead of happening.
class ScriptedHost final : public HostServices {
  public:
    explicit ScriptedHost(EventSink sink) : sink_(std::move(sink)) {}

    // Queues the answer of the next dialog: a folder dialog takes the first path, a file dialog
    // all of them.
    void queue_dialog(std::vector<std::string> paths);

    std::optional<fs::path> choose_folder(const DialogRequest& request) override;
    std::vector<fs::path> choose_files(const DialogRequest& request) override;
    OpenOutcome open_path(const fs::path& path) override;
    std::string show_in_folder(const fs::path& path) override;
    std::string open_uri(const std::string& uri) override;
    std::string start_program(const std::vector<std::string>& argv) override;
    // Reported as an "open" event with the installer and its arguments, as if it had started.
    std::string start_installer(const std::vector<std::string>& argv) override;

  private:
    std::vector<std::string> next_answer();

    EventSink sink_;
    std::mutex mutex_;
    std::deque<std::vector<std::string>> answers_;
};

// Opening through GIO (the desktop's default programs), shared by the window and by the loopback
// server when a display is present; dialogs are supplied by the caller.
OpenOutcome gio_open_path(const fs::path& path);
std::string gio_show_in_folder(const fs::path& path);
std::string gio_open_uri(const std::string& uri);
std::string spawn_program(const std::vector<std::string>& argv);

}  // namespace tavrix::app
