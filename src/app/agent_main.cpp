/*
 * Runs the agent mode from start to exit. The steps are: ensure the data folder, take the per-user
 * lock (a second start only opens the running agent's window), open the GTK loop, and build the
 * agent from settings and a tray. It then starts the agent, ticks it every TICK_S on the loop, and
 * maps the stop signal to quit_app. After the loop returns, the process ends through _exit without
 * tearing anything down.
 */
#include "app/agent_main.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "app/agent.h"
#include "app/agent_labels.h"
#include "app/agent_wiring.h"
#include "app/entry.h"
#include "data/locks.h"
#include "data/logs.h"
#include "data/paths.h"
#include "data/settings.h"
#include "desktop/main_loop.h"
#include "desktop/system_services_linux.h"
#include "desktop/tray.h"

namespace {
// Lines for a person at a terminal; the log gets its own copy where it matters.
void tell(int fd, const std::string& text) {
    // A negative descriptor means there is no terminal to tell.
    if (fd < 0) return;
    const std::string line = text + "\n";
    // The write's result is ignored, and a short write is not retried.
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
}

// Flushing stdio before _exit keeps the printed lines. _exit skips destructors and atexit
// handlers.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}
}  // namespace

int run_agent(const std::vector<std::string>& args, int terminal_fd) {
    // The start-up hints need a real tty, but error lines go to any descriptor that is not
    // negative.
    const bool at_terminal = terminal_fd >= 0 && ::isatty(terminal_fd);
    try {
        ensure_data_dir();
    } catch (...) {
        // The agent still runs; its files fail one by one, each said in its place.
    }
    // The lock is already held, so this process opens the window through fresh LinuxSystemServices
    // and exits with 0.
    if (!acquire("agent")) {
        std::puts("Quillora is already running.");
        std::fflush(stdout);
        if (at_terminal) tell(terminal_fd, "Quillora is already running; its window opens.");
        LinuxSystemServices().open_window("");
        return 0;
    }

    std::string error;
    std::unique_ptr<MainLoop> loop = open_gtk_main_loop(error);
    if (!loop) {
        const std::string text = "quillora: " + error + "; the dictation agent needs an X11 desktop session.";
        std::fprintf(stderr, "%s\n", text.c_str());
        tell(terminal_fd, text);
        return 1;
    }

    std::unique_ptr<Agent> agent;
    try {
        const Json cfg = load_config();
        TrayOptions t;
        // The icon path is set only when the asset file exists on disk.
        if (auto icon = asset("menubar_icon@2x.png"); std::filesystem::exists(icon)) t.icon_path = icon.string();
        t.on_problem = [](const std::string& what) { log_recorder("tray: " + what); };
        AgentShell shell;
        shell.tray = make_indicator_tray(t);
        // The loop is captured by reference. It stays valid because the function never returns
        // after run(); it ends in end_process.
        shell.quit = [&loop] { loop->quit(); };
        shell.background = has_option(args, "--background");
        shell.make_watcher = make_agent_watcher;
        agent = std::make_unique<Agent>(make_agent_services(cfg), std::move(shell));
    } catch (const std::exception& e) {
        const std::string text = std::string("quillora: cannot start the agent: ") + e.what();
        std::fprintf(stderr, "%s\n", text.c_str());
        tell(terminal_fd, text);
        return 1;
    }

    agent->start();
    loop->every(Agent::TICK_S, [&agent] { agent->_tick(); });
    // On a stop signal, quit_app stops the hotkeys and unmutes, then shell.quit ends loop->run().
    loop->on_stop_signal([&agent] { agent->quit_app(); });
    const std::string key = hotkey_label(setting_text(*agent->app().settings(), "hotkey", "ctrl_r"));
    if (at_terminal) {
        tell(terminal_fd, "Quillora is running: hold " + key + " to talk, let go to paste. Ctrl+C quits.");
        tell(terminal_fd, "Logs: " + (data_dir() / "quillora.log").string() + " and recorder.log beside it.");
    }
    std::printf("agent running; hold %s to talk\n", key.c_str());
    std::fflush(stdout);
    loop->run();
    std::puts("agent quit");
    // Workers may still be running with the agent's objects; nothing more to
    // tear down once the listeners are stopped and the output is unmuted.
    end_process(0);
}
