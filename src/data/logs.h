#pragma once
#include <string>

enum class LogFile { recorder, hotkey, overlay };

// Appends "<time>  <message>\n" to the log in the data folder: local date and time
// for recorder.log and overlay.log, local time only for hotkey.log. Never fails.
void log_line(LogFile file, const std::string& message);

inline void log_recorder(const std::string& m) { log_line(LogFile::recorder, m); }
inline void log_hotkey(const std::string& m) { log_line(LogFile::hotkey, m); }
inline void log_overlay(const std::string& m) { log_line(LogFile::overlay, m); }

// Local time formatted with strftime, e.g. "%Y-%m-%d %H:%M:%S".
std::string local_time_text(const char* format);
