#pragma once
// The agent mode of the program: one agent per user, the GTK main loop, the tray
// item and the tick, until "Quit Quillora", Ctrl+C or SIGTERM. Runs on the main
// thread; output already goes to quillora.log, `terminal_fd` is where the program
// was started from.
#include <string>
#include <vector>

int run_agent(const std::vector<std::string>& args, int terminal_fd);
