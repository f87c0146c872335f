/*
 * Starts and runs external programs with raw POSIX calls. start_detached forks twice so the
 * program runs in a new session, is adopted by another parent and never needs reaping here, and
 * learns whether exec succeeded through a close-on-exec pipe that either reaches end of file or
 * carries an errno. run_and_capture spawns a program in its own process group with stdout piped
 * back, reads until end of file or a deadline and kills the whole group on timeout. find_on_path
 * looks a bare name up in PATH. Fd closes descriptors on every early return.
 */
#include "util/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/text.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {
// Owns a descriptor.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Gives up ownership so the destructor leaves the descriptor open.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// The pointers point into the strings of argv, so argv must outlive their use; the trailing null
// ends the list as exec requires.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Between fork and exec only async-signal-safe calls: everything was prepared before.
[[noreturn]] void exec_detached(char* const* argv, const char* cwd, int in_fd, int out_fd, int report_fd,
                                unsigned max_fd) {
    // Sends errno through the report pipe; _exit skips exit handlers and stdio flushing that
    // belong to the parent's copy of memory.
    auto fail = [&](int err) {
        [[maybe_unused]] auto n = ::write(report_fd, &err, sizeof err);
        ::_exit(127);
    };
    // A new session detaches the program from our terminal and process group, so signals sent to
    // them do not reach it.
    if (::setsid() < 0) fail(errno);
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(out_fd, 2) < 0) fail(errno);
    // dup2 onto the same number keeps close-on-exec (a process started without stdin).
    for (int f = 0; f < 3; ++f) ::fcntl(f, F_SETFD, 0);
    if (cwd && ::chdir(cwd) != 0) fail(errno);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Ignored signals stay ignored across exec, so every disposition except the two unchangeable
    // ones is reset to default.
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors a library opened without close-on-exec (a lock file, a socket)
    // must not live on in a process that outlasts us. The report pipe closes on exec.
    if (report_fd > 3 && ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0) != 0 && errno == ENOSYS) {
        for (unsigned f = 3; f < static_cast<unsigned>(report_fd); ++f) ::close(static_cast<int>(f));
    }
    // Above the pipe the fallback loop stops at max_fd, computed before fork so nothing here needs
    // to allocate or query.
    if (::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0) != 0 && errno == ENOSYS) {
        for (unsigned f = static_cast<unsigned>(report_fd) + 1; f < max_fd; ++f) ::close(static_cast<int>(f));
    }
    ::execve(argv[0], argv, environ);
    fail(errno);
    ::_exit(127);
}
}  // namespace

StartResult start_detached(const std::vector<std::string>& argv, const DetachedOptions& options) {
    StartResult r;
    if (argv.empty()) {
        r.error = "nothing to start";
        return r;
    }
    // Both ends are close-on-exec here; in the child dup2 copies them onto 0 to 2, and those
    // copies are cleared of the flag.
    Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Fd out(options.append_output
               ? ::open(options.append_output->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)
               : ::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (in.fd < 0 || out.fd < 0) {
        r.error = "cannot open " + (options.append_output ? options.append_output->string() : std::string("/dev/null")) +
                  ": " + std::strerror(errno);
        return r;
    }
    int pipefd[2];
    // Close-on-exec is what makes success visible: the grandchild's write end closes at exec, and
    // the read sees end of file.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        r.error = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    Fd report_read(pipefd[0]), report_write(pipefd[1]);
    auto args = c_argv(argv);
    // An empty cwd becomes a null pointer, which skips chdir.
    std::string cwd = options.cwd.string();
    rlimit lim{};
    // The soft descriptor limit capped at 65536: a limit of 1024 gives 1024, one of 1048576 gives
    // 65536.
    unsigned max_fd = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536 ? static_cast<unsigned>(lim.rlim_cur) : 65536;

    pid_t middle = ::fork();
    if (middle < 0) {
        r.error = std::string("fork: ") + std::strerror(errno);
        return r;
    }
    if (middle == 0) {
        // The middle process exits at once, so the program is adopted by init
        // (or the session's subreaper) and never waits as our zombie.
        pid_t child = ::fork();
        if (child == 0)
            exec_detached(args.data(), cwd.empty() ? nullptr : cwd.c_str(), in.fd, out.fd, report_write.fd, max_fd);
        // A failed second fork is reported through the same pipe as a failed exec.
        if (child < 0) {
            int err = errno;
            [[maybe_unused]] auto n = ::write(report_write.fd, &err, sizeof err);
        }
        ::_exit(0);
    }
    ::close(report_write.release());
    int status = 0;
    // Reaps the middle process, which exits at once, retrying when a signal interrupts the wait.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // End of file: the program was executed. Otherwise the error number of the failure.
    int err = 0;
    ssize_t n;
    // Blocks until the grandchild has exec'd (end of file, 0 bytes) or written an errno.
    while ((n = ::read(report_read.fd, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    // Only a complete errno counts as failure; end of file, and also a short read, give ok.
    if (n == static_cast<ssize_t>(sizeof err)) {
        r.error = "cannot start " + argv[0] + ": " + std::strerror(err);
        return r;
    }
    r.ok = true;
    return r;
}

CaptureResult run_and_capture(const std::vector<std::string>& argv, double timeout_s, size_t max_output) {
    CaptureResult r;
    // An empty argv returns the default result, with started false.
    if (argv.empty()) return r;
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return r;
    Fd rd(pipefd[0]), wr(pipefd[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // dup2 does not carry close-on-exec, so the child's stdout stays open across exec while the
    // original write end closes.
    posix_spawn_file_actions_adddup2(&fa, wr.fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group id 0 makes the child lead a group of its own, so kill(-pid) below reaches it and the
    // processes it starts in that group.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    auto args = c_argv(argv);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(wr.release());
    if (rc != 0) return r;
    r.started = true;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    char buf[4096];
    while (true) {
        // Truncated to whole milliseconds: with 0.4 ms left this gives 0 and counts as a timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            break;
        }
        pollfd p{rd.fd, POLLIN, 0};
        int pr = ::poll(&p, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        // A poll that timed out or failed loops back to the deadline check rather than reading.
        if (pr <= 0) continue;
        ssize_t n = ::read(rd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error ends the reading phase.
        if (n <= 0) break;
        // Reading goes on past the cap, discarding, so the child never blocks on a full pipe. With
        // max_output 10, 8 bytes kept and 5 read, room is 2 and 2 are kept.
        size_t room = max_output - std::min(max_output, r.out.size());
        r.out.append(buf, std::min(room, static_cast<size_t>(n)));
    }
    int status = 0;
    // The whole group is killed, then the child is reaped so it is not left as a zombie.
    if (r.timed_out) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return r;
    }
    // Output closed: the program is ending; give it the rest of the time to do so.
    while (true) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        // A waitpid error other than EINTR returns without setting exit_code.
        if (w < 0 && errno != EINTR) return r;
        if (std::chrono::steady_clock::now() >= deadline) {
            r.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return r;
        }
        ::usleep(5000);
    }
    // A child ended by a signal reports -1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::optional<fs::path> find_on_path(const std::string& name) {
    // Only bare names are looked up; an empty name or one holding a slash gives nothing.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    for (const auto& dir : split(path, ':')) {
        // Empty PATH entries are skipped rather than read as the current directory.
        if (dir.empty()) continue;
        fs::path p = fs::path(dir) / name;
        std::error_code ec;
        // Requires a regular file that access() finds executable; directories and unreadable
        // entries are passed over.
        if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}
