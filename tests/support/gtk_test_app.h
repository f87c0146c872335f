#pragma once
// Starts tests/tools/quillora_test_app (see the top of that file for its options,
// commands and output) and follows what it reports.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TestApp {
public:
    // Starts the app and waits (up to `ready_timeout_s`) until it reports that its
    // window has the keyboard focus; ready() tells whether it did.
    explicit TestApp(const std::vector<std::string>& args, double ready_timeout_s = 20);
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    bool ready() const { return ready_; }
    int pid() const { return pid_; }

    // Sends one command line.
    void send(const std::string& command);

    // Every output line so far.
    std::vector<std::string> lines() const;
    size_t line_count() const;

    // The first line at index `from` or later that `match` accepts, waiting up to
    // `timeout_s` for it.
    std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& match, double timeout_s = 10,
                                        size_t from = 0);
    std::optional<std::string> wait_for_prefix(const std::string& prefix, double timeout_s = 10, size_t from = 0);

    // The latest text the app reported for `widget` ("" before any report).
    std::string text(const std::string& widget) const;
    // Waits until the app reports `expected` as the text of `widget`.
    bool wait_for_text(const std::string& widget, const std::string& expected, double timeout_s = 10);

    // Makes the app own its selection, serving these (target, bytes) pairs; false
    // when it did not say so within `timeout_s`.
    bool set_clipboard(const std::vector<std::pair<std::string, std::string>>& targets, double timeout_s = 10);
    // Sends a clipboard-targets command and returns the targets reported.
    std::optional<std::vector<std::string>> clipboard_targets(double timeout_s = 10);
    // The bytes of one clipboard target as the app receives them over X; nullopt
    // when the clipboard does not offer it.
    std::optional<std::string> clipboard_data(const std::string& target, double timeout_s = 10);

    // Freezes and thaws the process (a hung application).
    void pause();
    void resume();

private:
    void read_output(int fd);

    int pid_ = 0;
    int stdin_fd_ = -1;
    bool ready_ = false;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

// The text of a "text <widget> <text>" line, unescaped.
std::string test_app_unescape(const std::string& escaped);
