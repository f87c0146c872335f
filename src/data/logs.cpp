/*
 * Appends timestamped lines to one of three log files in the data folder, picking the file name
 * and time format from the LogFile value. A static mutex serializes writers within one process,
 * and each line opens, writes and closes the file on its own.
 */
#include "data/logs.h"

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "data/paths.h"

std::string local_time_text(const char* format) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // strftime returns 0 when the text would not fit in 64 bytes, so the time prefix is then
    // empty.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

void log_line(LogFile file, const std::string& message) {
    static std::mutex mu;
    const char* name = "recorder.log";
    const char* format = "%Y-%m-%d %H:%M:%S";
    if (file == LogFile::hotkey) {
        name = "hotkey.log";
        format = "%H:%M:%S";
    } else if (file == LogFile::overlay) {
        name = "overlay.log";
    }
    std::string line = local_time_text(format) + "  " + message + "\n";
    std::lock_guard<std::mutex> lock(mu);
    // A failure to create the data folder is swallowed here, so logging never throws to its
    // callers.
    try {
        auto dir = ensure_data_dir();
        int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // One write per line so lines from the two processes never interleave.
        [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
        ::close(fd);
    } catch (...) {
    }
}
