// The desktop window on GTK 3 + WebKitGTK 4.1, and the GTK native dialogs.
#include "app/window.h"

#include "app/envelope.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

namespace tavrix::app {
namespace {

// ---- Native dialogs -------------------------------------------------------------------------

struct DialogJob {
    // Not owned; it may be null, in which case the dialog has no window to stay above.
    GtkWindow* parent = nullptr;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool multiple = false;
    DialogRequest request;
    // Fulfilled exactly once, in on_dialog_response; run_dialog blocks on the matching future.
    std::promise<std::vector<fs::path>> answer;
};

// Last stop of a DialogJob: it wakes the waiting worker, then frees both the job and the dialog
// that start_dialog created.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* job = static_cast<DialogJob*>(data);
    std::vector<fs::path> chosen;
    // Any other response, such as cancelling or closing the dialog, leaves the list empty, and
    // that is how callers recognise "nothing chosen".
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* it = names; it != nullptr; it = it->next) {
            chosen.emplace_back(static_cast<const char*>(it->data));
        }
        // GTK hands over both the list and the strings in it. The paths were copied out above, so
        // both can go.
        g_slist_free_full(names, g_free);
    }
    // The future keeps the shared state alive by itself, so the job and its promise may be deleted
    // straight after this, even if the worker has not woken yet.
    job->answer.set_value(std::move(chosen));
    delete job;
    g_object_unref(dialog);
}

// Runs on the GTK main thread: shows the dialog; the answer arrives in on_dialog_response.
gboolean start_dialog(gpointer data) {
    auto* job = static_cast<DialogJob*>(data);
    // A native dialog belongs to the code that created it, not to GTK's window list. This
    // reference is held until on_dialog_response drops it.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        job->request.title.c_str(), job->parent, job->action, "Избери", "Отказ");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, job->multiple);
    for (const auto& filter_spec : job->request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, filter_spec.name.c_str());
        for (const auto& pattern : filter_spec.patterns) {
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    // Connected before the dialog is shown, since the response is the only thing that releases the
    // worker and frees the job.
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    // Makes the idle callback run once. Staying installed would open the same dialog again with a
    // job that may already be freed.
    return G_SOURCE_REMOVE;
}

// Shows a dialog on the main thread and waits for the user's answer. Calls come from worker
// threads; the main thread itself must never wait here.
std::vector<fs::path> run_dialog(GtkWindow* parent, GtkFileChooserAction action, bool multiple,
                                 const DialogRequest& request) {
    // Waiting here would stop the very loop that has to show the dialog, so a call on the main
    // thread gets the same empty answer as a cancelled dialog.
    if (g_main_context_is_owner(g_main_context_default())) return {};
    // The request is copied into the job, so the main thread never reads the caller's object.
    auto* job = new DialogJob{parent, action, multiple, request, {}};
    // Taken before the job is queued: afterwards the main thread owns it and may delete it at any
    // moment.
    auto answer = job->answer.get_future();
    g_idle_add(start_dialog, job);
    // Blocks without a timeout, so some thread must be running the default main loop, through
    // run() or native_run().
    return answer.get();
}

// The chooser methods go through run_dialog and block until the user answers; the remaining
// methods forward directly to shared helpers on the calling thread.
class GtkHost final : public HostServices {
  public:
    explicit GtkHost(GtkWindow* parent) : parent_(parent) {}

    std::optional<fs::path> choose_folder(const DialogRequest& request) override {
        auto chosen = run_dialog(parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, request);
        // An empty list means cancelled or refused on the main thread, so front() is reached only
        // with at least one path.
        if (chosen.empty()) return std::nullopt;
        return chosen.front();
    }
    std::vector<fs::path> choose_files(const DialogRequest& request) override {
        return run_dialog(parent_, GTK_FILE_CHOOSER_ACTION_OPEN, true, request);
    }
    OpenOutcome open_path(const fs::path& path) override { return gio_open_path(path); }
    std::string show_in_folder(const fs::path& path) override { return gio_show_in_folder(path); }
    std::string open_uri(const std::string& uri) override { return gio_open_uri(uri); }
    std::string start_program(const std::vector<std::string>& argv) override {
        return spawn_program(argv);
    }

  private:
    // Borrowed; null when the host comes from native_host(), which has no window.
    GtkWindow* parent_;
};

// ---- The window -----------------------------------------------------------------------------

class GtkWebWindow;

// GTK switches the whole process to the user's locale. Messages and collation may follow it, but
// numbers stay in the C form: under bg_BG the C library's decimal mark is a comma, and the
// libraries that write our workbooks print numbers with it.
// The window's icon from PNG bytes; a picture that does not decode leaves the default.
void set_window_icon(GtkWidget* window, const std::string& png) {
    if (png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written = gdk_pixbuf_loader_write(
        loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // The loader has to be closed before its last reference goes, even after a failed write, so
    // this call does not depend on the result above.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    // The pixbuf belongs to the loader. The window takes its own reference, which is why the
    // loader can be released right after.
    if (GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
        gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(loader);
}

// Shared by the window's constructor and native_init(). It may run more than once, because GTK
// initialises itself only the first time.
bool init_toolkit() {
    const bool ok = gtk_init_check(nullptr, nullptr);
    // Must follow gtk_init_check, which applies the user's locale to all categories; set earlier,
    // this would be overwritten. With a comma locale, 1.5 would be printed as "1,5".
    std::setlocale(LC_NUMERIC, "C");
    return ok;
}

// Carries one script from post(), on whatever thread calls it, to run_script on the main thread,
// which deletes it.
struct ScriptJob {
    GtkWebWindow* window;
    std::string script;
    std::string trace;  // printed when the page's function answers true; empty: no trace
};

class GtkWebWindow final : public Window {
  public:
    explicit GtkWebWindow(const WindowConfig& config) : trace_(config.trace) {
        if (!init_toolkit()) {
            throw std::runtime_error("cannot open the display (GTK initialisation failed)");
        }
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        // The mask tells GTK that only the minimum size in the struct is filled in; the zeroed
        // fields are not read as limits.
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
        set_window_icon(window_, config.icon_png);

        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        // The operation names become a JSON array in a page global. Injecting it at document start
        // means the page's own scripts can already read it when they first run.
        std::string ops = "window.__tavrixOps = " + operations_json(config.operations) + ";";
        WebKitUserScript* script =
            webkit_user_script_new(ops.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
        // The detail after "::" must equal the name registered below, and connecting first leaves
        // no moment in which a message could arrive unheard.
        g_signal_connect(manager, "script-message-received::tavrix", G_CALLBACK(on_message), this);
        if (!webkit_user_content_manager_register_script_message_handler(manager, "tavrix")) {
            throw std::runtime_error("cannot register the page's message handler");
        }

        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
        // The manager stays referenced for the window's life: the signal handlers live on it.
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
        // Comes before the load starts, so that on_load is connected in time to see the load
        // finish.
        load_probe();
        if (!probe_.empty()) g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

        const std::string html(config.html);
        // With no base address the document loads as about:blank, the one navigation
        // on_decide_policy lets through.
        webkit_web_view_load_html(view_, html.c_str(), nullptr);
        host_ = std::make_shared<GtkHost>(GTK_WINDOW(window_));
        gtk_widget_show_all(window_);
    }

    // Holds one handler, and a later call replaces it. Messages that arrive before the first call
    // are dropped in on_message.
    void on_call(CallHandler handler) override { handler_ = std::move(handler); }

    // Builds a call such as window.__tavrixHost.resolve(7, {"ok":true}). The id is the one
    // on_message passed to the handler, so the page can match the answer to its call.
    void resolve(const Json& id, const Json& result) override {
        post("window.__tavrixHost.resolve(" + common::dump_json(id, true) + ", " +
                 common::dump_json(result, true) + ")",
             trace_ ? "tavrix: page took answer " + common::dump_json(id, true) : "");
    }

    // Array elements become separate arguments: push("progress", [1, 2]) evaluates progress(1, 2).
    // If args is not an array, the function is called with none.
    void push(std::string_view function, const Json& args) override {
        // Only a plain global function name is ever evaluated.
        const bool plain = !function.empty() &&
                           std::isdigit(static_cast<unsigned char>(function[0])) == 0 &&
                           std::all_of(function.begin(), function.end(), [](char c) {
                               // The cast matters because isalnum is undefined for negative char
                               // values, which bytes of non-ASCII text can be.
                               return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
                           });
        // Names such as "a.b" or "1x" are refused silently, and nothing is queued.
        if (!plain) return;
        std::string script(function);
        script += "(";
        if (args.is_array()) {
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (i > 0) script += ", ";
                script += common::dump_json(args[i], true);
            }
        }
        script += ")";
        post(std::move(script), "");
    }

    void run() override { gtk_main(); }

    std::shared_ptr<HostServices> host() override { return host_; }

  private:
    static std::string operations_json(const std::vector<std::string_view>& operations) {
        Json list = Json::array();
        for (const auto op : operations)
            list.push_back(op);
        return common::dump_json(list, true);
    }

    // Evaluation happens on the main thread; a window already closed drops the script.
    void post(std::string script, std::string trace) {
        // g_idle_add may be called from any thread. Idle callbacks of equal priority run in the
        // order they were added, so scripts posted by one thread start in that order.
        g_idle_add(run_script, new ScriptJob{this, std::move(script), std::move(trace)});
    }

    static gboolean run_script(gpointer data) {
        auto* job = static_cast<ScriptJob*>(data);
        GtkWebWindow* self = job->window;
        // Once the window is destroyed view_ must not be touched; the job is still deleted below.
        if (!self->closed_) {
            // Evaluation finishes after this job is gone, so the trace travels as its own copy,
            // which on_script_done frees. A null pointer means no trace.
            webkit_web_view_evaluate_javascript(
                self->view_, job->script.c_str(), -1, nullptr, nullptr, nullptr, on_script_done,
                job->trace.empty() ? nullptr : g_strdup(job->trace.c_str()));
        }
        delete job;
        return G_SOURCE_REMOVE;
    }

    static void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
        char* trace = static_cast<char*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
            // Only a real boolean true prints the trace; a function that returns 1 or undefined
            // prints nothing.
            if (trace != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value)) {
                std::fprintf(stderr, "%s\n", trace);
            }
            g_object_unref(value);
        } else if (error != nullptr) {
            std::fprintf(stderr, "tavrix: script in the page failed: %s\n", error->message);
            g_error_free(error);
        }
        g_free(trace);
    }

    // A probe for tests of the window itself: TAVRIX_PROBE names a file holding the body of an
    // async script function, run once in the page after it has loaded. Its answer (text) is
    // printed on stderr as one line "tavrix: probe <answer>", so a test can read element boxes
    // and stored values from the real web view.
    void load_probe() {
        // An unset variable and an empty one both mean that there is no probe.
        const char* file = std::getenv("TAVRIX_PROBE");
        if (file == nullptr || *file == '\0') return;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream body;
        // A file that could not be opened adds nothing to the stream, so missing and empty files
        // end in the same message below.
        body << in.rdbuf();
        probe_ = body.str();
        if (probe_.empty())
            std::fprintf(stderr, "tavrix: probe file %s is empty or unreadable\n", file);
    }

    static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        // load-changed fires for several stages of each load. The flag keeps the probe to a single
        // run even if another load finishes later.
        if (event != WEBKIT_LOAD_FINISHED || self->probe_.empty() || self->probe_started_) return;
        self->probe_started_ = true;
        webkit_web_view_call_async_javascript_function(view, self->probe_.c_str(), -1, nullptr,
                                                       nullptr, nullptr, nullptr, on_probe_done,
                                                       nullptr);
    }

    static void on_probe_done(GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // No value means that the script threw or its promise was rejected; the error then holds
        // the reason.
        if (value == nullptr) {
            std::fprintf(stderr, "tavrix: probe failed: %s\n",
                         error != nullptr ? error->message : "no answer");
            if (error != nullptr) g_error_free(error);
            return;
        }
        char* text = jsc_value_to_string(value);
        std::fprintf(stderr, "tavrix: probe %s\n", text != nullptr ? text : "");
        std::fflush(stderr);
        g_free(text);
        g_object_unref(value);
    }

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                           gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(message);
        if (value == nullptr || !jsc_value_is_string(value) || !self->handler_) return;
        char* text = jsc_value_to_string(value);
        BridgeMessage call = read_bridge_message(text != nullptr ? text : "", MessageForms::calls);
        g_free(text);
        // Arguments that are not a list still reach the bridge, which answers the page's promise
        // with its own error; a message with no operation to answer is dropped.
        if (call.kind != BridgeMessage::Kind::call &&
            call.fault != BridgeMessage::Fault::bad_args) {
            std::fprintf(stderr, "tavrix: ignored a malformed message from the page\n");
            return;
        }
        self->handler_(std::move(call.id), std::move(call.op), std::move(call.args));
    }

    // The page is the whole application: it never navigates away, and nothing opens new views.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        // FALSE leaves the decision to WebKit's default handling.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && std::string_view(uri) == "about:blank") return FALSE;
        }
        // Reached by navigation to other addresses and by requests for a new window. TRUE stops
        // further handlers, so the default cannot allow it after all.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Setting the flag makes scripts still in the queue drop out in run_script; quitting the loop
    // lets run() return.
    static void on_destroy(GtkWidget*, gpointer data) {
        static_cast<GtkWebWindow*>(data)->closed_ = true;
        gtk_main_quit();
    }

    bool trace_;
    GtkWidget* window_ = nullptr;
    // Owned by the window it was added to, so it is valid only until closed_ is set.
    WebKitWebView* view_ = nullptr;
    CallHandler handler_;
    std::shared_ptr<GtkHost> host_;
    bool closed_ = false;  // touched on the main thread only
    std::string probe_;
    bool probe_started_ = false;
};

}  // namespace

// Throws std::runtime_error when the display cannot be opened or the message handler cannot be
// registered.
std::unique_ptr<Window> make_window(const WindowConfig& config) {
    return std::make_unique<GtkWebWindow>(config);
}

// Prepares GTK for dialogs without a web window; false means that no display could be opened.
bool native_init() {
    return init_toolkit();
}

std::shared_ptr<HostServices> native_host() {
    return std::make_shared<GtkHost>(nullptr);
}

void native_run() {
    gtk_main();
}

// Queued rather than called directly, so any thread may ask for the end and the quit happens
// inside the running loop.
void native_quit() {
    g_idle_add(
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace tavrix::app
