#pragma once
#include <functional>

// Runs `fn` on the thread that runs the default GLib main context (the GTK main
// thread). Called from that thread it runs at once; from any other it is queued.
void on_main(std::function<void()> fn);
