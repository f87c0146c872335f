/*
 * Launches the test app as a child with pipes on its stdin and stdout. A reader thread splits
 * stdout into lines appended to lines_ under mu_, waking waiters through cv_. Commands go out one
 * line each through send. wait_for scans lines from a given index and sleeps on the condition
 * variable until a match or the deadline. The clipboard helpers note line_count() before sending,
 * so only replies newer than their own command can match.
 */
#include "support/gtk_test_app.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"
#include "util/text.h"

namespace {

std::string app_path() { return std::string(QUILLORA_BINARY_DIR) + "/tests/quillora_test_app"; }

}  // namespace

// Backslash escapes: \n, \r and \t become control characters, any other escaped character stands
// for itself, and a lone trailing backslash is kept. Example: a, backslash, t, b becomes a, tab,
// b.
std::string test_app_unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

TestApp::TestApp(const std::vector<std::string>& args, double ready_timeout_s) {
    // A write to an app that has gone must fail, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv_strings{app_path()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The char pointers point into argv_strings, which outlives the spawn call; the final nullptr
    // ends the list.
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    int in_fd = -1, out_fd = -1;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD leaves the exit status for the destructor's waitpid; stderr is not piped,
    // so it goes wherever the test's stderr goes.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                  &in_fd, &out_fd, nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot start the test app: " + message);
    }
    pid_ = pid;
    stdin_fd_ = in_fd;
    // The reader must run before wait_for below, since only it fills lines_.
    reader_ = std::thread([this, out_fd] { read_output(out_fd); });
    // A missing "ready" line leaves ready_ false instead of throwing, and the child keeps running
    // until destruction.
    ready_ = wait_for([](const std::string& l) { return l == "ready"; }, ready_timeout_s).has_value();
}

TestApp::~TestApp() {
    // A stopped child could neither read quit nor exit, so it is continued first.
    resume();
    send("quit");
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    bool exited = false;
    // Polls up to 100 times at 20 ms, about two seconds, before falling back to SIGKILL.
    for (int i = 0; i < 100 && !exited; ++i) {
        exited = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The reader's read returns end of file once the child has gone, so this join ends after the
    // child is reaped.
    if (reader_.joinable()) reader_.join();
}

void TestApp::read_output(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // End of file or an error stops reading; a trailing piece without a newline is never added
        // as a line.
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                lines_.push_back(pending.substr(0, newline));
            }
            // Waiters are woken once for each complete line.
            cv_.notify_all();
            pending.erase(0, newline + 1);
        }
    }
    ::close(fd);
}

void TestApp::send(const std::string& command) {
    if (stdin_fd_ < 0) return;
    std::string line = command + "\n";
    // Short or failed writes are ignored; with SIGPIPE ignored, a dead app makes write fail
    // instead of ending the test program.
    ssize_t ignored = ::write(stdin_fd_, line.data(), line.size());
    (void)ignored;
}

std::vector<std::string> TestApp::lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
}

size_t TestApp::line_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.size();
}

std::optional<std::string> TestApp::wait_for(const std::function<bool(const std::string&)>& match, double timeout_s,
                                             size_t from) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    std::unique_lock<std::mutex> lock(mu_);
    // next survives wakeups, so each line is tested by match once, and spurious wakeups only
    // rescan new lines.
    size_t next = from;
    for (;;) {
        for (; next < lines_.size(); ++next)
            if (match(lines_[next])) return lines_[next];
        // Lines that arrived during the final wait are still checked before giving up.
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; next < lines_.size(); ++next)
                if (match(lines_[next])) return lines_[next];
            return std::nullopt;
        }
    }
}

std::optional<std::string> TestApp::wait_for_prefix(const std::string& prefix, double timeout_s, size_t from) {
    return wait_for([&](const std::string& l) { return starts_with(l, prefix); }, timeout_s, from);
}

std::string TestApp::text(const std::string& widget) const {
    const std::string prefix = "text " + widget + " ";
    std::lock_guard<std::mutex> lock(mu_);
    // Scans from the newest line, so the latest report for the widget wins.
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (starts_with(*it, prefix)) return test_app_unescape(it->substr(prefix.size()));
    return "";
}

bool TestApp::wait_for_text(const std::string& widget, const std::string& expected, double timeout_s) {
    const std::string prefix = "text " + widget + " ";
    return wait_for(
               [&](const std::string& l) {
                   return starts_with(l, prefix) && test_app_unescape(l.substr(prefix.size())) == expected;
               },
               timeout_s)
        .has_value();
}

std::optional<std::vector<std::string>> TestApp::clipboard_targets(double timeout_s) {
    // Taken before sending so an older clipboard-targets reply cannot be mistaken for this one.
    size_t from = line_count();
    send("clipboard-targets");
    auto line = wait_for([](const std::string& l) { return l == "clipboard-targets" || starts_with(l, "clipboard-targets "); },
                         timeout_s, from);
    if (!line) return std::nullopt;
    // The words after the keyword, split on whitespace; a bare keyword gives an empty list.
    std::istringstream in(line->substr(std::string("clipboard-targets").size()));
    std::vector<std::string> targets;
    for (std::string t; in >> t;) targets.push_back(t);
    return targets;
}

bool TestApp::set_clipboard(const std::vector<std::pair<std::string, std::string>>& targets, double timeout_s) {
    TempDir dir;  // the app reads the files while it takes the command
    std::string command = "clipboard-set";
    for (size_t i = 0; i < targets.size(); ++i) {
        const auto path = dir / ("clip" + std::to_string(i));
        // The temporary stream closes at the end of this statement, so each file is complete
        // before the command goes out.
        std::ofstream(path, std::ios::binary) << targets[i].second;
        // Each pair becomes target=path, for example text/plain=<dir>/clip0.
        command += " " + targets[i].first + "=" + path.string();
    }
    const size_t from = line_count();
    send(command);
    return wait_for_prefix("clipboard-set ok", timeout_s, from).has_value();
}

std::optional<std::string> TestApp::clipboard_data(const std::string& target, double timeout_s) {
    TempDir dir;
    const std::string path = (dir / "data").string();
    size_t from = line_count();
    send("clipboard-get " + target + " " + path);
    auto line = wait_for(
        [&](const std::string& l) {
            return starts_with(l, "clipboard-got " + target + " ") || l == "clipboard-none " + target;
        },
        timeout_s, from);
    // A clipboard-got line means the app wrote the bytes to path; they are read back whole in
    // binary mode.
    if (!line || starts_with(*line, "clipboard-none")) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// SIGSTOP cannot be caught, so the app freezes until resume sends SIGCONT.
void TestApp::pause() { ::kill(pid_, SIGSTOP); }

void TestApp::resume() { ::kill(pid_, SIGCONT); }
