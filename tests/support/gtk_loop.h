#pragma once
// The GTK main loop for desktop tests. The program runs GTK on its main thread
// and hands GTK work over with on_main; in a test the test body stands in for the
// worker threads, so GTK and the default main context run on a dedicated thread
// instead, started once per test process and left running until it exits.
#include <functional>

// Initialises GTK on the loop thread and starts the loop, once. False when GTK
// cannot open the display.
bool start_gtk_loop();

// Runs `fn` on the loop thread and waits for it.
void run_on_gtk(const std::function<void()>& fn);
