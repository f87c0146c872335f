/*
 * Starts children with posix_spawnp under a merged environment: run_process wires three
 * close-on-exec pipes to the child's standard streams, feeds stdin from a thread while polling
 * stdout and stderr until both end or the deadline passes, then reaps the child; BackgroundProcess
 * leaves the streams inherited and reaps at most once.
 */
#include "support/subprocess.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {
// Copies the parent's environ into a map, skipping entries without '=', then applies the options:
// a value replaces, nullopt removes; the result is sorted by name.
std::vector<std::string> child_environment(const ProcessOptions& o) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : o.env) {
        if (v)
            env[k] = *v;
        else
            env.erase(k);
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A negative fd leaves that stream inherited. dup2 in the child clears close-on-exec on 0, 1 and
// 2, so only those copies of the pipes survive exec.
int spawn(const std::vector<std::string>& argv, const ProcessOptions& o, int in_fd, int out_fd, int err_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    std::vector<std::string> args = argv, env = child_environment(o);
    auto cargs = c_strings(args);
    auto cenv = c_strings(env);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0].c_str(), &fa, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& o) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // The parent's copies of the child's ends are closed, otherwise the reads below would never
    // see end of file.
    int pid = spawn(argv, o, in[0], out[1], err[1]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Writing from its own thread keeps a child that fills its output pipe before reading all of
    // stdin from blocking both sides.
    std::thread writer([fd = in[1], text = o.stdin_text] {
        size_t off = 0;
        while (off < text.size()) {
            ssize_t n = ::write(fd, text.data() + off, text.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    ProcessResult r;
    auto deadline = std::chrono::steady_clock::now() + o.timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // Each poll waits at most 200 ms so the deadline is checked again; a poll timeout or error
        // just loops.
        if (::poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 200))) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            // Zero or an error ends that stream; an fd of -1 makes poll skip the entry.
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    writer.join();
    r.exit_code = r.timed_out ? -1 : decode(status);
    return r;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& o) {
    pid_ = spawn(argv, o, -1, -1, -1);
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::running() {
    if (reaped_) return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs; once reaped, reaped_ keeps a later call from waiting
    // on a pid the system may have reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = decode(status);
        return false;
    }
    return true;
}

int BackgroundProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return reaped_ ? status_ : -1;
}

void BackgroundProcess::stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    // wait also gives -1 for a child killed by a signal, so reaped_ decides whether SIGKILL and a
    // blocking waitpid are still needed.
    if (wait(std::chrono::milliseconds(2000)) == -1 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
    }
}
