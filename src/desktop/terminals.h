#pragma once
// How applications paste and copy by keyboard, by the WM_CLASS of their window.
// Terminal emulators keep Ctrl+V and Ctrl+C for the program running inside them,
// and not all of them agree on what replaces them. Pure functions, any thread.
#include <string>
#include <vector>

// A key chord (X keysym names) and the selection it pastes from.
struct PasteKeys {
    std::vector<std::string> modifiers;
    std::string key;
    // The chord pastes the PRIMARY selection (xterm's Shift+Insert), so the text
    // must be offered there as well as on the CLIPBOARD.
    bool primary = false;
};

struct CopyKeys {
    std::vector<std::string> modifiers;
    std::string key;
};

// True when a window's WM_CLASS (instance and class parts) names a terminal
// emulator.
bool is_terminal_window(const std::string& instance, const std::string& wm_class);

// The paste chord for a window: Ctrl+V outside terminals.
PasteKeys paste_keys_for(const std::string& instance, const std::string& wm_class);
// The copy chord for a window: Ctrl+C outside terminals.
CopyKeys copy_keys_for(const std::string& instance, const std::string& wm_class);
