#pragma once
// Bringing another process's window to the front on X11. Any thread (through the
// shared desktop X connection); none throws.

// Finds the top-level window whose _NET_WM_PID is `pid` (in the window manager's
// _NET_CLIENT_LIST, or among the root's mapped children when no window manager
// keeps one) and activates it: an EWMH _NET_ACTIVE_WINDOW request, which also
// brings it from another workspace or from being minimised, or, without a window
// manager, raising it and giving it the focus. False when there is no such
// window or no display.
bool activate_window_of_pid(int pid);
