#pragma once
// The desktop services' own X connection (active window, synthetic keys), separate
// from GTK's. Worker threads use it one at a time through X11Session. Internal to
// desktop/: nothing above it includes this header.
#include <X11/Xlib.h>

#include <mutex>

class X11Session {
public:
    // Locks the shared connection, opening it on first use; throws
    // std::runtime_error when no X display can be opened.
    X11Session();
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    Display* display() const { return display_; }
    // Waits for the server to process every request sent so far and tells whether
    // any of them failed since the last call (a vanished window, say). X errors on
    // this connection never reach the process-wide handler.
    bool sync_failed();

private:
    std::unique_lock<std::mutex> lock_;
    Display* display_ = nullptr;
};
