/*
 * Points descriptors 1 and 2 at the log file in append mode, so output written straight to them
 * also lands there, then writes a start banner.
 */
#include "app/output_redirect.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "data/logs.h"
#include "data/paths.h"

void redirect_output_to_log() {
    try {
        auto dir = ensure_data_dir();
        // O_CLOEXEC applies only to this descriptor; the copies that dup2 makes on 1 and 2 do not
        // carry the flag.
        int fd = ::open((dir / "quillora.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // Output still buffered from before the switch is flushed to the old destination first.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(fd, 1);  // a failure for one descriptor is ignored
        ::dup2(fd, 2);
        ::close(fd);
        // Flushed at every line end, like the file the banner promises.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::setvbuf(stderr, nullptr, _IOLBF, 0);
        std::string banner = "\n=== Quillora started " + local_time_text("%Y-%m-%d %H:%M:%S") + " (pid " +
                             std::to_string(::getpid()) + ", packaged=" + (is_packaged() ? "True" : "False") +
                             ") ===\n";
        std::fputs(banner.c_str(), stdout);
        std::fflush(stdout);
    } catch (...) {
    }
}
