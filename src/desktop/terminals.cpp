/*
 * Maps a window's WM_CLASS parts to the key chords that paste and copy in it. find_terminal looks
 * up the instance and then the class in a fixed table of terminal emulators. The public functions
 * turn a match, or no match, into a chord: a plain Ctrl chord outside terminals, or the table's
 * key family inside them. Nothing is cached or shared, so every call stands alone.
 */
#include "desktop/terminals.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "util/text.h"

namespace {

// The chord family a terminal answers to; paste_keys_for and copy_keys_for each switch on it.
enum class Keys {
    control_shift,  // Ctrl+Shift+V / Ctrl+Shift+C: the VTE family, konsole, kitty, alacritty, st, ...
    control_alt,    // Ctrl+Alt+V / Ctrl+Alt+C: rxvt-unicode
    primary_only,   // no CLIPBOARD key by default; Shift+Insert pastes PRIMARY: xterm
};

struct Terminal {
    std::string_view name;  // a lower-cased WM_CLASS part (instance or class)
    Keys keys;
};

// Terminal emulators by WM_CLASS part, including the application identifiers
// newer ones use as their class.
constexpr Terminal kTerminals[] = {
    {"gnome-terminal", Keys::control_shift},       {"gnome-terminal-server", Keys::control_shift},
    {"org.gnome.terminal", Keys::control_shift},   {"konsole", Keys::control_shift},
    {"org.kde.konsole", Keys::control_shift},      {"xfce4-terminal", Keys::control_shift},
    {"tilix", Keys::control_shift},                {"com.gexperts.tilix", Keys::control_shift},
    {"terminator", Keys::control_shift},           {"kitty", Keys::control_shift},
    {"alacritty", Keys::control_shift},            {"org.alacritty", Keys::control_shift},
    {"wezterm", Keys::control_shift},              {"org.wezfurlong.wezterm", Keys::control_shift},
    {"wezterm-gui", Keys::control_shift},          {"foot", Keys::control_shift},
    {"footclient", Keys::control_shift},           {"st", Keys::control_shift},
    {"st-256color", Keys::control_shift},          {"lxterminal", Keys::control_shift},
    {"mate-terminal", Keys::control_shift},        {"qterminal", Keys::control_shift},
    {"terminology", Keys::control_shift},          {"sakura", Keys::control_shift},
    {"guake", Keys::control_shift},                {"tilda", Keys::control_shift},
    {"yakuake", Keys::control_shift},              {"cool-retro-term", Keys::control_shift},
    {"ghostty", Keys::control_shift},              {"com.mitchellh.ghostty", Keys::control_shift},
    {"kgx", Keys::control_shift},                  {"org.gnome.console", Keys::control_shift},
    {"ptyxis", Keys::control_shift},               {"org.gnome.ptyxis", Keys::control_shift},
    {"blackbox", Keys::control_shift},             {"com.raggesilver.blackbox", Keys::control_shift},
    {"deepin-terminal", Keys::control_shift},      {"contour", Keys::control_shift},
    {"urxvt", Keys::control_alt},                  {"rxvt", Keys::control_alt},
    {"urxvt-256color", Keys::control_alt},         {"rxvt-unicode", Keys::control_alt},
    {"xterm", Keys::primary_only},                 {"uxterm", Keys::primary_only},
};

// Lower-cases each part and looks for an exact match in the table, instance first; the first hit
// wins. For example, instance "xterm" and class "XTerm" both become "xterm" and find primary_only.
// A name that only begins with a listed one, such as "xterm-foo", matches nothing.
const Terminal* find_terminal(const std::string& instance, const std::string& wm_class) {
    for (const std::string* part : {&instance, &wm_class}) {
        const std::string l = lower_ascii(*part);
        // An empty part is skipped, so two empty parts give nullptr and the window does not count
        // as a terminal.
        if (l.empty()) continue;
        auto it = std::find_if(std::begin(kTerminals), std::end(kTerminals),
                               [&](const Terminal& t) { return t.name == l; });
        if (it != std::end(kTerminals)) return &*it;
    }
    return nullptr;
}

}  // namespace

bool is_terminal_window(const std::string& instance, const std::string& wm_class) {
    return find_terminal(instance, wm_class) != nullptr;
}

PasteKeys paste_keys_for(const std::string& instance, const std::string& wm_class) {
    const Terminal* t = find_terminal(instance, wm_class);
    // No match: the ordinary Ctrl+V, which pastes from the CLIPBOARD.
    if (!t) return {{"Control_L"}, "v", false};
    switch (t->keys) {
        case Keys::control_alt: return {{"Control_L", "Alt_L"}, "v", false};
        // xterm has no CLIPBOARD paste key, so Shift+Insert is used, and primary tells the caller
        // to offer the text on PRIMARY as well.
        case Keys::primary_only: return {{"Shift_L"}, "Insert", true};
        case Keys::control_shift: break;
    }
    // control_shift breaks out of the switch to here: Ctrl+Shift+V.
    return {{"Control_L", "Shift_L"}, "v", false};
}

CopyKeys copy_keys_for(const std::string& instance, const std::string& wm_class) {
    const Terminal* t = find_terminal(instance, wm_class);
    if (!t) return {{"Control_L"}, "c"};
    // xterm has no copy key: Ctrl+Shift+C does nothing there, so the copy finds
    // the clipboard unchanged and reports nothing copied.
    if (t->keys == Keys::control_alt) return {{"Control_L", "Alt_L"}, "c"};
    // Reached by control_shift and by primary_only, which has no copy chord of its own.
    return {{"Control_L", "Shift_L"}, "c"};
}
