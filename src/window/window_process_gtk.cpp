#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "data/locks.h"
#include "data/logs.h"
#include "data/paths.h"
#include "data/requests.h"
#include "desktop/system_services_linux.h"
#include "util/json.h"
#include "window/api.h"
#include "window/color_scheme_gtk.h"
#include "window/dispatcher.h"
#include "window/page_assembly.h"
#include "window/ui_selftest.h"
#include "window/web_window.h"
#include "window/window_command_line.h"
#include "window/window_process.h"

namespace {

constexpr const char* PROGRAM_NAME = "quillora";
constexpr const char* WINDOW_CLASS = "Quillora";

// The window's output goes to window.log when the agent or a second window
// started it (they append its standard error there).
void say(const std::string& message) {
    std::fprintf(stderr, "%s  window: %s\n", local_time_text("%Y-%m-%d %H:%M:%S").c_str(), message.c_str());
    std::fflush(stderr);
}

// Before the display opens, so that WM_CLASS and the desktop entry match.
void brand_before_display() {
    g_set_prgname(PROGRAM_NAME);
    g_set_application_name(WINDOW_CLASS);
    gdk_set_program_class(WINDOW_CLASS);
}

// After GTK is up: the icon every window of the process shows. A missing or
// broken picture only costs the icon.
void brand_icon() {
    std::error_code ec;
    auto icon = asset("appicon.png");
    if (!std::filesystem::is_regular_file(icon, ec)) return;
    GError* error = nullptr;
    if (!gtk_window_set_default_icon_from_file(icon.c_str(), &error) && error) {
        say(std::string("no window icon: ") + error->message);
        g_error_free(error);
    }
}

using WindowSlot = std::unique_ptr<WebWindow>;

gboolean close_window(gpointer data) {
    if (auto& w = *static_cast<WindowSlot*>(data)) w->close();
    return G_SOURCE_CONTINUE;
}

gboolean run_selftest(gpointer data) {
    if (auto& w = *static_cast<WindowSlot*>(data)) w->evaluate(ui_selftest_script());
    return G_SOURCE_REMOVE;
}

struct Loop {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ~Loop() { g_main_loop_unref(loop); }
};

}  // namespace

int run_window_process(const std::vector<std::string>& args) {
    const std::string page = page_argument(args);
    try {
        ensure_data_dir();
    } catch (const std::exception& e) {
        say(std::string("cannot create the data folder: ") + e.what());
        return 1;
    }

    LinuxSystemServices system;
    if (!acquire("window")) {
        // One window per user: the running one shows the page and comes forward.
        system.open_window(page);
        say("a window is already open; handed it the page '" + page + "'");
        return 0;
    }

    brand_before_display();
    choose_page_drawing();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "quillora: cannot open the main window: %s\n",
                     display && *display ? (std::string("cannot open the X display ") + display).c_str()
                                         : "no X display (DISPLAY is not set)");
        return 1;
    }
    brand_icon();
    follow_desktop_color_scheme();

    if (!page.empty()) {
        try {
            write_page_request(page);
        } catch (const std::exception& e) {
            say(std::string("cannot note the page to show: ") + e.what());
        }
    }

    std::string html;
    try {
        html = load_page();
    } catch (const std::exception& e) {
        say(std::string("cannot start: ") + e.what());
        return 1;
    }

    Loop loop;
    std::unique_ptr<WebWindow> window;
    ApiServices services;
    services.system = &system;
    services.close_windows = [&window] {
        if (window) window->close();
    };
    Api api(std::move(services));
    Dispatcher dispatcher(api);

    WebWindowOptions options;
    options.log = say;
    options.on_closed = [&loop] { g_main_loop_quit(loop.loop); };
    options.open_link = [&dispatcher](const std::string& url) {
        Json message = {{"id", "link"}, {"method", "open_url"}, {"args", Json::array({url})}};
        dispatcher.submit(dump_json(message, -1), [](std::string) {});
    };
    // Once the page has loaded: the self-test, or bring the window to the front.
    const bool selftest = ui_selftest_requested();
    options.on_loaded = [&window, selftest] {
        if (!selftest) {
            if (window) window->present();
            return;
        }
        say("running the page self-test");
        g_timeout_add(static_cast<guint>(SELFTEST_LOAD_WAIT_S * 1000), run_selftest, &window);
    };
    window = std::make_unique<WebWindow>(std::move(html), dispatcher, options);

    // Ctrl+C or a polite kill closes the window the normal way.
    guint sigint = g_unix_signal_add(SIGINT, close_window, &window);
    guint sigterm = g_unix_signal_add(SIGTERM, close_window, &window);

    g_main_loop_run(loop.loop);
    g_source_remove(sigint);
    g_source_remove(sigterm);
    window.reset();
    return 0;
}
