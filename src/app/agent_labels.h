#pragma once
// The texts of the agent's tray item: the title glyphs, the hold-key names and the
// menu titles that change while it runs. Plain data; any thread.
#include <string>

inline constexpr const char* GLYPH_IDLE = "◍";
inline constexpr const char* GLYPH_LOADING = "◌";
inline constexpr const char* GLYPH_RECORDING = "●";
inline constexpr const char* GLYPH_BUSY = "◐";

// The hold key's name for the menu: "right Control (⌃)" for "ctrl_r"; a setting
// without a name of its own is shown as it stands.
std::string hotkey_label(const std::string& hotkey);
// "Hold right Control (⌃) to talk".
std::string hold_title(const std::string& hotkey);
// "Update to 0.4.0…".
std::string update_title(const std::string& latest);

inline constexpr const char* STATUS_STARTING = "Starting…";
inline constexpr const char* STATUS_LOADING = "Loading voice model…";
inline constexpr const char* STATUS_READY = "Ready";
inline constexpr const char* STATUS_IDLE = "Ready · hold to talk";
inline constexpr const char* STATUS_MODEL_FAILED = "Voice model didn't download · check your internet";
inline constexpr const char* CHECK_UPDATES_TITLE = "Check for updates";
