// The desktop window: one native window with an embedded web view showing the page, and the
// native dialogs. Everything that touches a toolkit or a web view lives behind this header, in
// one file per backend (window_gtk.cpp: GTK 3 + WebKitGTK), so another backend can replace it
// without changes elsewhere.
//
// The page posts {id, op, args} to the host; the window hands each message to the call handler
// on the UI thread, and `resolve` settles the page's promise later from any thread by evaluating
// the page's resolve function on the UI thread. `push` calls one of the page's global functions
// the same way.
#pragma once

#include "app/host.h"
#include "common/json.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::app {

struct WindowConfig {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string_view html;                     // the whole page
    std::vector<std::string_view> operations;  // names the page's handle exposes
    bool trace = false;                        // report answers the page took on stderr
    std::string icon_png;                      // the window's icon; empty: the desktop's default
};

class Window {
  public:
    using CallHandler = std::function<void(Json id, std::string op, Json args)>;

    virtual ~Window() = default;
    // Called on the UI thread for every call of the page; it must not block.
    virtual void on_call(CallHandler handler) = 0;
    // Thread-safe: settles the page's promise of call `id` with `result`.
    virtual void resolve(const Json& id, const Json& result) = 0;
    // Thread-safe: runs the page's global function `function` with `args` (a JSON list).
    virtual void push(std::string_view function, const Json& args) = 0;
    // Runs the event loop until the window is closed.
    virtual void run() = 0;
    // Native dialogs on this window and the desktop's default programs.
    virtual std::shared_ptr<HostServices> host() = 0;
};

// Creates and shows the window with the page. Throws std::runtime_error when it cannot (no
// display, no web view).
std::unique_ptr<Window> make_window(const WindowConfig& config);

// Native dialogs without a window, for the loopback server on a desktop. `native_init` answers
// false when no display can be opened; the dialogs run on the loop of `native_run`, which the
// caller runs on its main thread while other threads call the host; `native_quit` is
// thread-safe.
bool native_init();
std::shared_ptr<HostServices> native_host();
void native_run();
void native_quit();

}  // namespace tavrix::app
