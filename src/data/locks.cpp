#include "data/locks.h"

#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "data/paths.h"
#include "util/fs_atomic.h"
#include "util/text.h"

bool acquire(const std::string& name) {
    try {
        std::filesystem::create_directories(lock_dir());
    } catch (...) {
        return false;
    }
    auto path = lock_dir() / (name + ".lock");
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0 || ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        // The lock itself holds; only the informational pid is missing.
    }
    ::fsync(fd);
    // The descriptor stays open on purpose: the lock lives as long as the process.
    return true;
}

bool lock_held(const std::string& name) {
    auto path = lock_dir() / (name + ".lock");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free) ::flock(fd, LOCK_UN);
    ::close(fd);
    return !free;
}

int lock_holder(const std::string& name) {
    if (!lock_held(name)) return 0;
    auto text = read_file(lock_dir() / (name + ".lock"));
    if (!text) return 0;
    // Anything but a whole positive number ("12abc", "-1") names no process.
    std::string t = trim(*text);
    int pid = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), pid);
    return ec == std::errc() && end == t.data() + t.size() && pid > 0 ? pid : 0;
}
