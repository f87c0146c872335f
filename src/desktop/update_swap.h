#pragma once
// The script that swaps an unpacked release in for the running install folder
// once the agent has exited. Pure; any thread.
#include <filesystem>
#include <string>

struct SwapPaths {
    int agent_pid = 0;
    std::filesystem::path app;   // the install folder in use
    std::filesystem::path work;  // the update's work folder (beside `app`)
    std::filesystem::path fresh; // the unpacked folder inside `work`
};

// A bash script that waits up to 10 s for the agent to exit, moves the install
// folder aside into the work folder, moves the new one into its place (moving
// the old one back when that fails), starts whichever is then in place with
// --background, and only then removes the work folder with the old one; when no
// folder could be put in place it removes nothing. Every path is quoted for the
// shell.
std::string swap_script(const SwapPaths& paths);
