#pragma once
// Runs a program as a child process for tests: argv[0] is looked up on PATH,
// environment changes apply to the child only, output is captured.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
    int exit_code = -1;     // -1 when killed by a signal or timed out
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables to set (value) or remove (nullopt) in the child's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::chrono::milliseconds timeout{60000};
    std::string stdin_text;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A background child that runs until stop() or destruction (SIGTERM, then SIGKILL).
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    int pid() const { return pid_; }
    bool running();
    // Waits for the child to end; its exit code, or -1.
    int wait(std::chrono::milliseconds timeout);
    void stop();

private:
    int pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};
