#include "desktop/terminals.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "util/text.h"

namespace {
// Lower-cased WM_CLASS parts (instance or class) of terminal emulators, including
// the application identifiers newer ones use as their class.
constexpr std::string_view kTerminals[] = {
    "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "konsole", "org.kde.konsole",
    "xfce4-terminal", "tilix", "com.gexperts.tilix", "terminator", "kitty", "alacritty", "org.alacritty",
    "wezterm", "org.wezfurlong.wezterm", "wezterm-gui", "foot", "footclient", "xterm", "uxterm", "urxvt",
    "rxvt", "urxvt-256color", "rxvt-unicode", "st", "st-256color", "lxterminal", "mate-terminal", "qterminal",
    "terminology", "sakura", "guake", "tilda", "yakuake", "cool-retro-term", "ghostty", "com.mitchellh.ghostty",
    "kgx", "org.gnome.console", "ptyxis", "org.gnome.ptyxis", "blackbox", "com.raggesilver.blackbox",
    "deepin-terminal", "contour"};
}  // namespace

bool is_terminal_window(const std::string& instance, const std::string& wm_class) {
    auto known = [](const std::string& part) {
        const std::string l = lower_ascii(part);
        return !l.empty() && std::find(std::begin(kTerminals), std::end(kTerminals), l) != std::end(kTerminals);
    };
    return known(instance) || known(wm_class);
}
