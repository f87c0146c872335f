#pragma once
// Start at login the freedesktop way: the autostart entry quillora.desktop in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart by default). Any thread; none
// throws.
#include <filesystem>
#include <string>

// Where the entry lives for this user.
std::filesystem::path autostart_entry_path();

// "enabled" when the entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false, as desktops honour them), else "disabled".
std::string autostart_state(const std::filesystem::path& entry);

// The entry's text: start `executable` with --background at login.
std::string autostart_entry_text(const std::filesystem::path& executable);

// Writes (on) or removes (off) the entry; false when that failed.
bool set_autostart(const std::filesystem::path& entry, const std::filesystem::path& executable, bool on);

// One argument of an Exec= line: double-quoted with the characters the desktop
// entry format reserves inside quotes escaped, "%" doubled, then escaped once more
// as a key-file string value (backslashes doubled, line breaks as \n).
std::string desktop_exec_argument(const std::string& arg);
