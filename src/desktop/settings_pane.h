#pragma once
// Which settings program to open for a permission, by the running desktop. Any
// thread; none throws.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using ProgramLookup = std::function<std::optional<std::filesystem::path>(const std::string&)>;

// The command line that opens the desktop's own settings where the permission
// `name` ("mic", "ax") is changed: GNOME's, KDE's or XFCE's settings program, by
// $XDG_CURRENT_DESKTOP (`desktops`, colon-separated), when `find` finds it. None
// for other names (X11 has no setting for "input"; "globe" exists only on macOS),
// other desktops or a missing program.
std::optional<std::vector<std::string>> pane_command(const std::string& name, const std::string& desktops,
                                                     const ProgramLookup& find);
