#include "desktop/x11_display.h"

#include <X11/Xlibint.h>

#include <atomic>
#include <stdexcept>

namespace {
std::mutex session_mutex;
Display* shared_display = nullptr;
std::atomic<bool> error_seen{false};

// Errors on this connection only (a window that closed while we read it): the
// process-wide Xlib error handler belongs to GTK. An extension hook sees every
// error of its connection; returning 1 keeps it from the global handler.
int on_error(Display*, xError*, XExtCodes*, int* ret) {
    error_seen = true;
    *ret = 0;
    return 1;
}
}  // namespace

X11Session::X11Session() : lock_(session_mutex) {
    if (!shared_display) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) throw std::runtime_error("cannot open the X display");
        if (XExtCodes* codes = XAddExtension(d)) XESetError(d, codes->extension, on_error);
        shared_display = d;
    }
    display_ = shared_display;
}

X11Session::~X11Session() {
    if (display_) XFlush(display_);
}

bool X11Session::sync_failed() {
    XSync(display_, False);
    return error_seen.exchange(false);
}
