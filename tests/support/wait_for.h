#pragma once
#include <chrono>
#include <functional>
#include <thread>

// Polls `done` until it answers true or `timeout` passes; the last answer. For
// waiting on work other threads or processes do, never for measuring time.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
