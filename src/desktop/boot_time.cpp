/*
 * Parses seconds since boot from /proc/uptime text; boot_seconds_ago reads the file and falls back
 * to BOOT_TIME_UNKNOWN when reading or parsing fails.
 */
#include "desktop/boot_time.h"

#include <charconv>
#include <cmath>

#include "util/fs_atomic.h"

double boot_seconds_from_uptime(const std::string& text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    double v = 0;
    auto [ptr, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || ptr == begin) return BOOT_TIME_UNKNOWN;
    // The number must end the text or be followed by a space or newline: "12.5 40\n" gives 12.5,
    // while "12.5x" is refused.
    if (ptr != end && *ptr != ' ' && *ptr != '\n') return BOOT_TIME_UNKNOWN;
    if (!std::isfinite(v) || v < 0) return BOOT_TIME_UNKNOWN;
    return v;
}

double boot_seconds_ago(const std::filesystem::path& uptime_file) {
    auto text = read_file(uptime_file);
    return text ? boot_seconds_from_uptime(*text) : BOOT_TIME_UNKNOWN;
}
