/*
 * Maps a permission name and the desktop list to a settings command by walking kDesktops, a table
 * of known desktops with their settings program and the page argument for each permission.
 */
#include "desktop/settings_pane.h"

#include "util/text.h"

namespace {
struct DesktopSettings {
    const char* desktop;   // as $XDG_CURRENT_DESKTOP names it, lower case
    const char* program;
    const char* mic_page;  // "" opens the program's overview
    const char* ax_page;
};

constexpr DesktopSettings kDesktops[] = {
    {"gnome", "gnome-control-center", "sound", "universal-access"},
    {"unity", "gnome-control-center", "sound", "universal-access"},
    {"kde", "systemsettings", "kcm_pulseaudio", "kcm_access"},
    {"xfce", "xfce4-settings-manager", "", ""},
};
}  // namespace

std::optional<std::vector<std::string>> pane_command(const std::string& name, const std::string& desktops,
                                                     const ProgramLookup& find) {
    if (name != "mic" && name != "ax") return std::nullopt;
    // Desktops are tried in the order named. For "ubuntu:GNOME", the first name matches nothing
    // and the second gives gnome-control-center with the argument sound for mic.
    for (const auto& d : split(desktops, ':')) {
        std::string want = lower_ascii(trim(d));
        for (const auto& s : kDesktops) {
            if (want != s.desktop) continue;
            auto program = find(s.program);
            if (!program) break;  // maybe the next desktop named has its program
            std::vector<std::string> argv = {program->string()};
            const char* page = name == "mic" ? s.mic_page : s.ax_page;
            // An empty page adds no argument, so XFCE opens its overview.
            if (*page) argv.push_back(page);
            return argv;
        }
    }
    return std::nullopt;
}
