#include "util/threads.h"

#include <chrono>
#include <thread>

void spawn_detached(std::function<void()> fn) {
    std::thread([fn = std::move(fn)] {
        try {
            if (fn) fn();
        } catch (...) {
            // A detached job has nobody to report to; its owner logs what matters.
        }
    }).detach();
}

void sleep_seconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
