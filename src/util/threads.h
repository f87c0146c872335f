#pragma once
// Small thread helpers shared by the agent's parts. Any thread may call them.
#include <functional>

// Runs `fn` on a new detached thread; an exception it throws is swallowed, so a
// failing job never ends the process.
void spawn_detached(std::function<void()> fn);

// Blocks the calling thread for `seconds` (nothing for zero or less).
void sleep_seconds(double seconds);
