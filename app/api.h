// The bridge between the page and the rest of Tavrix.
//
// `Api` is the one object every transport talks to. Its public methods are the page's operations,
// named as the page calls them; `call` reaches them by name through one table, with the arguments
// as a JSON list, and always answers one JSON value: an unknown operation, arguments of the wrong
// shape or an internal failure come back as a record with `error` holding a Bulgarian message,
// never as an exception. Operations of subsystems that are not part of this build yet are in the
// table all the same and answer "Операцията още не е налична.", so the page meets one fixed set of
// names.
//
// The bridge keeps the state of the working day (the chosen folder, the client company `my`)
// behind a mutex, because every transport may run calls on threads of their own and calls may
// overlap. Pushes into the page (`setProgress`) leave through the event sink; dialogs and opening
// files go through the host services, so no operation knows which transport called it.
#pragma once

#include "app/host.h"
#include "common/json.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::app {

using common::Json;

// Answer of an operation that exists in the table but is not part of this build.
inline constexpr std::string_view NOT_AVAILABLE = "Операцията още не е налична.";

class Api {
  public:
    // `host` must outlive nothing in particular: the Api keeps it alive. `sink` receives pushes
    // from any thread; an empty sink drops them.
    Api(std::shared_ptr<HostServices> host, EventSink sink);

    // Runs operation `op` with `args` (a JSON list of positional arguments; null counts as no
    // arguments). Never throws; thread-safe.
    Json call(std::string_view op, const Json& args) noexcept;

    // Every operation the page may call, in the table's order.
    static std::vector<std::string_view> operation_names();
    // True when `op` is in the table and built in this version.
    static bool is_available(std::string_view op);

    // Settings record read by the page at start.
    Json get_config();
    // The page's one-time flags; each answers {"ok": true}.
    Json set_welcome_off(const Json& value);
    Json set_edithint_off(const Json& value);
    Json set_wizard_done(const Json& value);
    // Algos settings and the custom column layout: JSON text or a record; {"ok": true, ...} or
    // {"ok": false, "error": ...} when the payload does not parse.
    Json set_algos(const Json& payload);
    Json set_custom_export(const Json& payload);

    // The folder dialog: the chosen folder (which becomes the bridge's folder) or empty text.
    Json pick_folder();
    // Opens one document with its default program: {"ok": true} (maybe with "note") or
    // {"ok": false, "error": ...}.
    Json open_path(const Json& path);
    // Opens the folder that holds `path`; answers null whatever happens.
    Json open_folder(const Json& path);
    // Opens at most the first 30 paths: {"count", "ok", "error"}.
    Json open_many(const Json& paths);

    // Opens a web address (http or https only) in the default browser; {"ok": true} always.
    Json open_url(const Json& address);

    // Bridge state, for transports and tests.
    std::string folder() const;
    std::string my() const;

    // Pushes one progress line into the page (`setProgress`); failures are ignored.
    void _progress(std::string_view line);

  private:
    void _push(std::string_view event, const Json& args);

    std::shared_ptr<HostServices> host_;
    EventSink sink_;

    // The working day's state, shared by overlapping calls.
    mutable std::mutex state_mutex_;
    std::string folder_;
    std::string my_;
};

}  // namespace tavrix::app
