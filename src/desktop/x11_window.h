#pragma once
// The window that has the keyboard: EWMH's _NET_ACTIVE_WINDOW, or, without a
// window manager, the top-level window that holds the input focus.
#include <optional>
#include <string>

struct ActiveWindow {
    unsigned long id = 0;
    int pid = 0;               // _NET_WM_PID, 0 when the window does not tell
    std::string instance;      // WM_CLASS instance part
    std::string wm_class;      // WM_CLASS class part
    std::string title;         // _NET_WM_NAME, else WM_NAME
};

// nullopt when no window has the focus or the X display cannot be reached.
std::optional<ActiveWindow> active_window();
