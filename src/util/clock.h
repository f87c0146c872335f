#pragma once
// Every timing rule reads a monotonic clock through this seam so tests can step time.

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic clock.
    virtual double now() const = 0;
};

class SystemClock final : public Clock {
public:
    double now() const override;
};

// The process-wide real clock.
Clock& system_clock();

// Wall-clock seconds since 1970, for stored times and file names only.
double wall_time();
