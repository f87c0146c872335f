#pragma once
// The agent's main thread: the GTK/GLib main loop, repeating timers on it, and a
// clean end on Ctrl+C or SIGTERM. Everything here is called on the main thread,
// except quit(), which any thread may call.
#include <functional>
#include <memory>
#include <string>

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Runs until quit().
    virtual void run() = 0;
    virtual void quit() = 0;
    // Calls `fn` every `seconds` on the main thread until the loop ends; a throw
    // from `fn` is swallowed and the timer keeps running.
    virtual void every(double seconds, std::function<void()> fn) = 0;
    // Calls `fn` on the main thread when SIGINT or SIGTERM arrives.
    virtual void on_stop_signal(std::function<void()> fn) = 0;
};

// Opens the display for GTK. None, with the reason in `error`, when there is no
// X display to open.
std::unique_ptr<MainLoop> open_gtk_main_loop(std::string& error);
