#pragma once
// A monotonic clock the tests move by hand, from any thread.
#include <atomic>

#include "util/clock.h"

class FakeClock final : public Clock {
public:
    double now() const override { return now_.load(); }
    void advance(double s) { now_.store(now_.load() + s); }
    void set(double t) { now_.store(t); }

private:
    std::atomic<double> now_{100.0};
};
