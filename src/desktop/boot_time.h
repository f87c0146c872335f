#pragma once
// How long ago the machine booted, from /proc/uptime. Any thread; none throws.
#include <filesystem>
#include <string>

// Reads as long ago: the answer when the time cannot be told.
inline constexpr double BOOT_TIME_UNKNOWN = 1e9;

// The first number of /proc/uptime's text; BOOT_TIME_UNKNOWN when it is not a
// finite, non-negative number.
double boot_seconds_from_uptime(const std::string& text);
double boot_seconds_ago(const std::filesystem::path& uptime_file = "/proc/uptime");
