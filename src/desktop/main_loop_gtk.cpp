/*
 * Implements MainLoop over a GLib main loop: run() and quit() drive one GMainLoop, and every() and
 * on_stop_signal() add GLib sources whose ids are kept so the destructor can remove them. Each
 * source carries a heap Job, which GLib frees through delete_job when the source goes away.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "desktop/main_loop.h"

namespace {

struct Job {
    std::function<void()> fn;
};

// The callback shared by all sources; returning G_SOURCE_CONTINUE keeps the source installed, so a
// timer repeats until the loop object is destroyed.
gboolean run_job(gpointer data) {
    try {
        static_cast<Job*>(data)->fn();
    } catch (...) {
        // One failing run must not stop the timer or the loop.
    }
    return G_SOURCE_CONTINUE;
}

gboolean run_signal(gpointer data) {
    run_job(data);
    return G_SOURCE_CONTINUE;
}

void delete_job(gpointer data) { delete static_cast<Job*>(data); }

class GtkMainLoop final : public MainLoop {
public:
    GtkMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
    ~GtkMainLoop() override {
        for (guint id : sources_) g_source_remove(id);
        g_main_loop_unref(loop_);
    }

    void run() override { g_main_loop_run(loop_); }
    void quit() override { g_main_loop_quit(loop_); }

    void every(double seconds, std::function<void()> fn) override {
        // Seconds become rounded whole milliseconds, so 1.5 gives 1500; a zero or negative period
        // becomes 1 ms.
        const guint ms = seconds <= 0 ? 1 : static_cast<guint>(seconds * 1000.0 + 0.5);
        sources_.push_back(g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_job, new Job{std::move(fn)}, delete_job));
    }

    void on_stop_signal(std::function<void()> fn) override {
        // Both signal sources run the same function, so it is shared rather than copied into each
        // Job; each Job is still freed on its own.
        auto shared = std::make_shared<std::function<void()>>(std::move(fn));
        for (int sig : {SIGINT, SIGTERM}) {
            sources_.push_back(g_unix_signal_add_full(G_PRIORITY_HIGH, sig, run_signal, new Job{[shared] { (*shared)(); }},
                                                      delete_job));
        }
    }

private:
    GMainLoop* loop_;
    std::vector<guint> sources_;
};

}  // namespace

std::unique_ptr<MainLoop> open_gtk_main_loop(std::string& error) {
    const char* display = std::getenv("DISPLAY");
    // DISPLAY is read only to word the error.
    if (!gtk_init_check(nullptr, nullptr)) {
        error = display && *display ? std::string("cannot open the X display ") + display
                                    : "no X display (DISPLAY is not set)";
        return nullptr;
    }
    return std::make_unique<GtkMainLoop>();
}
