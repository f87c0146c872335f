/*
 * Dispatches on the command line. --version prints and returns, CA setup runs unless --system-ca
 * is given, --selftest exits with its result and --window runs the window process. Anything else
 * runs the agent with output redirected to the log.
 */
#include "app/entry.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "app/agent_main.h"
#include "app/ca_setup.h"
#include "app/output_redirect.h"
#include "app/selftest.h"
#include "data/version.h"
#include "window/window_process.h"

bool has_option(const std::vector<std::string>& args, const std::string& option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

int run_entry(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Answered before anything else: the updater asks a freshly unpacked program.
    if (has_option(args, "--version")) {
        std::printf("%s\n", PROGRAM_VERSION);
        return 0;
    }
    if (!has_option(args, "--system-ca")) setup_ca();
    if (has_option(args, "--selftest")) {
        // _Exit skips stdio's own flushing, so stdout is flushed by hand first.
        std::fflush(stdout);
        std::_Exit(selftest());
    }
    if (has_option(args, "--window")) return run_window_process(args);
    // The terminal's stderr is duplicated before the redirection so run_agent still gets a
    // descriptor to it; it is closed afterwards only if dup succeeded.
    int terminal_fd = ::dup(2);
    redirect_output_to_log();
    int rc = run_agent(args, terminal_fd);
    if (terminal_fd >= 0) ::close(terminal_fd);
    return rc;
}
