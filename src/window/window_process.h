#pragma once
// The window process (quillora --window [--page=<name>]): takes the per-user
// window lock or hands its page to the window already running, brands itself as
// Quillora, shows the assembled page in the main window over the bridge, brings
// it to the front or runs the page self-test, and returns when the window has
// closed. Call on the process's main thread only, once.
#include <string>
#include <vector>

// The process's exit status: 0 after the window closed or the request was handed
// over; 1 when the window could not start (no display, a missing page file).
int run_window_process(const std::vector<std::string>& args);
