#pragma once
// Terminal emulators paste with Ctrl+Shift+V and copy with Ctrl+Shift+C: their
// Ctrl+V and Ctrl+C go to the program running inside them.
#include <string>

// True when a window's WM_CLASS (instance and class parts) names a terminal
// emulator.
bool is_terminal_window(const std::string& instance, const std::string& wm_class);
