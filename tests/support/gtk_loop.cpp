/*
 * Starts a detached thread once per process that owns the default GLib main context, initialises
 * GTK and runs a loop on it. The caller blocks until an idle callback proves the loop is running,
 * or until GTK init fails. run_on_gtk posts work through on_main and rethrows its exceptions in
 * the waiting thread.
 */
#include "support/gtk_loop.h"

#include <gtk/gtk.h>

#include <future>
#include <mutex>
#include <thread>

#include "util/main_thread.h"

namespace {
std::once_flag started;
bool gtk_ok = false;
}  // namespace

bool start_gtk_loop() {
    std::call_once(started, [] {
        std::promise<bool> ready;
        auto future = ready.get_future();
        // `ready` lives on the caller's frame; taking it by reference holds because future.get()
        // waits for exactly one set_value, and the thread never touches it again.
        std::thread([&ready] {
            GMainContext* context = g_main_context_default();
            // Own the default context before anyone can hand work to it, so that
            // on_main never runs a job on the caller's thread.
            g_main_context_acquire(context);
            if (!gtk_init_check(nullptr, nullptr)) {
                g_main_context_release(context);
                ready.set_value(false);
                return;
            }
            GMainLoop* loop = g_main_loop_new(context, FALSE);
            g_idle_add(
                [](gpointer p) -> gboolean {
                    static_cast<std::promise<bool>*>(p)->set_value(true);
                    return G_SOURCE_REMOVE;
                },
                &ready);
            g_main_loop_run(loop);
        }).detach();
        gtk_ok = future.get();
    });
    return gtk_ok;
}

void run_on_gtk(const std::function<void()>& fn) {
    std::promise<void> done;
    on_main([&] {
        try {
            fn();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    // This wait keeps fn and done alive for the lambda that captured them by reference.
    done.get_future().get();
}
