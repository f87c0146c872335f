#include "data/locks.h"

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

int lock_holder(const std::string& name) {
    auto path = lock_dir() / (name + ".lock");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return 0;
    }
    ::close(fd);
    auto text = read_file(path);
    try {
        return text ? std::stoi(trim(*text)) : 0;
    } catch (...) {
        return 0;
    }
}
