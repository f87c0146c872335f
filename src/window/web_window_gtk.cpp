/*
 * Backs WebWindow with GTK and WebKitGTK. The constructor builds a view with a script message
 * handler named api, locked-down settings and signal handlers, puts it in a top-level window and
 * loads the page from a string. Each handler gets its own heap copy of the shared State pointer,
 * deleted by delete_holder when its connection goes, so State can outlive the WebWindow object.
 * Page messages go to the Dispatcher and replies come back through a weak pointer. on_destroy
 * clears the window and view pointers, and the public methods check them before touching GTK.
 */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "util/main_thread.h"
#include "window/dispatcher.h"
#include "window/web_window.h"

namespace {
// The document address of the inline page. Nothing is fetched from it.
constexpr const char* PAGE_URI = "about:blank";

// Frees strings that GLib allocates, such as the JSON text from jsc_value_to_json, with g_free
// instead of delete.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

bool is_web_address(const std::string& uri) { return uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0; }
}  // namespace

struct WebWindow::State {
    // Not owned. It is dereferenced on every page message, so it has to stay alive while the view
    // can still deliver them.
    Dispatcher* dispatcher = nullptr;
    WebWindowOptions options;
    // Both this and view become null once the widget tree is destroyed; the public methods and the
    // reply path test them before use.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set by the first navigation decision, which is the load_html in the constructor.
    bool first_navigation_done = false;
    int refused = 0;

    // Diagnostics go nowhere when no log callback was given.
    void log(const std::string& line) const {
        if (options.log) options.log(line);
    }
};

namespace {
using State = WebWindow::State;

// The page's message: a JSON object; the reply goes back through the main thread.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    // data is the holder that connect allocated; the copy keeps State alive for this call.
    auto* holder = static_cast<std::shared_ptr<State>*>(data);
    std::shared_ptr<State> state = *holder;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    GString_ json(jsc_value_to_json(value, 0));
    // A null result from jsc_value_to_json is forwarded as the message null.
    std::string message = json ? json.get() : "null";
    // The reply may arrive after the window is gone. The completion holds only a weak pointer and
    // drops the reply when State has been freed or the view destroyed.
    std::weak_ptr<State> weak = state;
    state->dispatcher->submit(std::move(message), [weak](std::string reply) {
        on_main([weak, reply = std::move(reply)] {
            auto s = weak.lock();
            if (!s || !s->view) return;
            // The reply text is inserted as written as the argument expression. The && guard makes
            // the call do nothing when the page defines no __quillora_reply.
            std::string script = "window.__quillora_reply && window.__quillora_reply(" + reply + ");";
            // No cancellable and no callback, so a failing reply script goes unreported.
            webkit_web_view_evaluate_javascript(s->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    });
}

void refuse(State& s, WebKitPolicyDecision* decision, WebKitNavigationAction* action, const char* what) {
    // Ignoring the decision is what blocks the load; the counter and the log line only record it.
    webkit_policy_decision_ignore(decision);
    ++s.refused;
    std::string uri;
    // A decision can come without an action or a request. The log then says (no address) and no
    // link opens.
    if (action) {
        if (WebKitURIRequest* r = webkit_navigation_action_get_request(action)) {
            if (const char* u = webkit_uri_request_get_uri(r)) uri = u;
        }
    }
    s.log(std::string("refused ") + what + " to " + (uri.empty() ? "(no address)" : uri));
    // A link the user clicked still opens, outside the window.
    if (action && webkit_navigation_action_is_user_gesture(action) &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        is_web_address(uri) && s.options.open_link) {
        s.options.open_link(uri);
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // The holder stays valid for the connection's life, so a plain reference to State suffices
    // here.
    State& s = **static_cast<std::shared_ptr<State>*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            // Only the load of the inline page itself goes through.
            if (!s.first_navigation_done) {
                // From here on, every navigation is refused, even one back to the page's own
                // address.
                s.first_navigation_done = true;
                webkit_policy_decision_use(decision);
                // TRUE tells WebKit that this handler made the decision.
                return TRUE;
            }
            refuse(s, decision, action, "navigation");
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            refuse(s, decision, action, "new window");
            return TRUE;
        }
        // Other decision types, such as responses, get WebKit's default handling.
        default:
            return FALSE;
    }
}

// The context menu keeps editing and selection; page navigation and opening
// things elsewhere go.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // The walk runs over a copy because webkit_context_menu_remove changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
                break;
            // Every other item, for example reload, back or open link, is removed.
            default:
                webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
}

void on_destroy(GtkWidget*, gpointer data) {
    // Holds its own reference so that State stays alive through on_closed, whatever that callback
    // does.
    std::shared_ptr<State> s = *static_cast<std::shared_ptr<State>*>(data);
    // Cleared first so that close, run_script, evaluate and the reply path already see a closed
    // window, even from inside on_closed.
    s->window = nullptr;
    s->view = nullptr;
    if (s->options.on_closed) {
        // A moved-from std::function is not guaranteed to be empty, so it is reset explicitly.
        // on_closed then runs at most once.
        auto closed = std::move(s->options.on_closed);
        s->options.on_closed = nullptr;
        closed();
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    State& s = **static_cast<std::shared_ptr<State>*>(data);
    // load-changed fires for several stages; only the first finished load calls on_loaded, which
    // is then cleared the same way as on_closed.
    if (event != WEBKIT_LOAD_FINISHED || !s.options.on_loaded) return;
    auto loaded = std::move(s.options.on_loaded);
    s.options.on_loaded = nullptr;
    loaded();
}

// Destroy notify for connect. It frees the heap shared_ptr when the handler is disconnected or its
// object finalized, dropping that connection's reference to State.
void delete_holder(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }

template <typename F>
void connect(gpointer instance, const char* signal, F handler, const std::shared_ptr<State>& s) {
    // Each connection owns a separate heap copy of the shared pointer, so no handler depends on
    // the WebWindow object itself.
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new std::shared_ptr<State>(s), delete_holder,
                          GConnectFlags(0));
}
}  // namespace

WebWindow::WebWindow(std::string html, Dispatcher& dispatcher, WebWindowOptions options)
    : state_(std::make_shared<State>()) {
    state_->dispatcher = &dispatcher;
    state_->options = std::move(options);
    // o refers into State, which now owns the options.
    const WebWindowOptions& o = state_->options;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name api exposes window.webkit.messageHandlers.api to the page; the signal detail
    // "::api" below must match it.
    webkit_user_content_manager_register_script_message_handler(content, "api");
    connect(content, "script-message-received::api", on_script_message, state_);

    WebKitSettings* settings = webkit_settings_new();
    // Developer tools, windows opened by scripts, file-URL access and the page cache are all
    // turned off.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // The page's console lines land in the window's output (window.log).
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings",
                                              settings, nullptr));
    // The view holds its own references now, so the references from the two constructors are
    // released.
    g_object_unref(content);
    g_object_unref(settings);
    state_->view = WEBKIT_WEB_VIEW(view);
    connect(view, "decide-policy", on_decide_policy, state_);
    connect(view, "context-menu", on_context_menu, state_);
    connect(view, "load-changed", on_load_changed, state_);

    GdkRGBA bg;
    // A colour gdk_rgba_parse cannot read leaves the view's default background.
    if (gdk_rgba_parse(&bg, o.background.c_str())) webkit_web_view_set_background_color(state_->view, &bg);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    state_->window = window;
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
    GdkGeometry geometry{};
    geometry.min_width = o.min_width;
    geometry.min_height = o.min_height;
    // Only GDK_HINT_MIN_SIZE is passed, so the other geometry fields are ignored.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    // The window's own background shows until the page has painted.
    GtkCssProvider* css = gtk_css_provider_new();
    // The background goes into the CSS as written. The default "#EEF0F3" gives window {
    // background-color: #EEF0F3; }.
    std::string rule = "window { background-color: " + o.background + "; }";
    // No GError is requested, so a rule that fails to parse only loses the window's own
    // background.
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(window), view);
    // destroy fires both when the user closes the window and when close() destroys it.
    connect(window, "destroy", on_destroy, state_);

    // PAGE_URI becomes the document's base address; this load is the one navigation that
    // on_decide_policy lets through.
    webkit_web_view_load_html(state_->view, html.c_str(), PAGE_URI);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
}

// Destroying the widgets emits destroy, so on_closed also runs when a WebWindow that is still open
// is dropped.
WebWindow::~WebWindow() { close(); }

void WebWindow::present() {
    if (!state_->window) return;
    // GDK_CURRENT_TIME remains as the stamp off X11 or before the widget has a GdkWindow.
    guint32 stamp = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(state_->window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) stamp = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(GTK_WINDOW(state_->window), stamp);
}

void WebWindow::close() {
    // Destroying leads to on_destroy, which clears window, so a second close does nothing.
    if (state_->window) gtk_widget_destroy(state_->window);
}

bool WebWindow::is_open() const { return state_->window != nullptr; }

int WebWindow::refused_navigations() const { return state_->refused; }

unsigned long WebWindow::xid() const {
    if (!state_->window) return 0;
    GdkWindow* w = gtk_widget_get_window(state_->window);
    // 0 before the widget has a GdkWindow and on backends other than X11.
    return w && GDK_IS_X11_WINDOW(w) ? gdk_x11_window_get_xid(w) : 0;
}

void WebWindow::evaluate(const std::string& script) {
    // Silently dropped once the window has closed; unlike run_script, there is no outcome to
    // report.
    if (!state_->view) return;
    webkit_web_view_evaluate_javascript(state_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

namespace {
struct ScriptJob {
    // Lives on the heap between the call and its callback, because the async API carries only a
    // raw pointer.
    std::function<void(ScriptOutcome)> done;
};

void script_finished(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back ownership, so the job is freed on every path out of this function.
    std::unique_ptr<ScriptJob> job(static_cast<ScriptJob*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    ScriptOutcome out;
    if (!value) {
        // A failure without a GError still gets a message, so error is not empty whenever ok is
        // false.
        out.error = error ? error->message : "the script failed";
        if (error) g_error_free(error);
    } else {
        out.ok = true;
        // A body that returns nothing yields undefined, which has no JSON form.
        if (jsc_value_is_undefined(value)) {
            out.json = "null";
        } else {
            GString_ json(jsc_value_to_json(value, 0));
            out.json = json ? json.get() : "null";
        }
        // The finish call returned a new reference; it is released once converted.
        g_object_unref(value);
    }
    // Called after a failure too, with ok false.
    if (job->done) job->done(std::move(out));
}
}  // namespace

void WebWindow::run_script(const std::string& body, std::function<void(ScriptOutcome)> done) {
    // A closed window answers at once, before returning, so done is not left uncalled.
    if (!state_->view) {
        if (done) done(ScriptOutcome{false, "", "the window is closed"});
        return;
    }
    // WebKit runs the body as an async function, so await works; no arguments, world or
    // cancellable are passed.
    webkit_web_view_call_async_javascript_function(state_->view, body.c_str(), static_cast<gssize>(body.size()),
                                                   nullptr, nullptr, nullptr, nullptr, script_finished,
                                                   new ScriptJob{std::move(done)});
}

void choose_page_drawing() {
    // If /dev/dri cannot be opened, ec is set and the loop is empty, which counts as having no
    // render node.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        // Any entry named like renderD128 keeps accelerated drawing. Otherwise compositing is
        // turned off, with overwrite 0, so a value already in the environment stays.
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return;
    }
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}
