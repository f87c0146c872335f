#pragma once
// Starting other programs: detached ones that outlive this process (the window,
// a relaunched agent, the update's swap script) and short ones whose output is
// read with a time limit. Any thread may call these; no shell is involved, so no
// argument is ever interpreted.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct DetachedOptions {
    // Standard output and error appended to this file (created 0600 when missing);
    // the null device when unset.
    std::optional<std::filesystem::path> append_output;
    // Working folder of the new process; this process's when empty.
    std::filesystem::path cwd;
};

struct StartResult {
    bool ok = false;
    std::string error;  // what failed when !ok
};

// Starts argv (argv[0] a path, not looked up on PATH) in a new session of its own,
// outside this process's group, with standard input from the null device, signal
// dispositions and mask reset and no descriptor but the three standard ones. It
// is reparented at once, so it never becomes this process's zombie. Returns once
// the program has been executed (or failed to be).
StartResult start_detached(const std::vector<std::string>& argv, const DetachedOptions& options = {});

struct CaptureResult {
    bool started = false;
    bool timed_out = false;   // killed (with its process group) at the time limit
    int exit_code = -1;       // -1 when killed by a signal or not started
    std::string out;          // standard output, at most `max_output` bytes kept
};

// Runs argv (a path) with standard input and error on the null device, in a
// process group of its own, and waits at most `timeout_s` seconds.
CaptureResult run_and_capture(const std::vector<std::string>& argv, double timeout_s,
                              size_t max_output = 64 * 1024);

// The full path of `name` on $PATH when it is an executable file there.
std::optional<std::filesystem::path> find_on_path(const std::string& name);
