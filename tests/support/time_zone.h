#pragma once
#include <optional>
#include <string>

// Sets the process's time zone (TZ, then tzset) for the scope's life and restores the
// previous one afterwards. POSIX rule strings ("CET-1CEST,M3.5.0,M10.5.0/3") need no
// zone database.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

// Seconds since 1970 of a local wall-clock time in the current time zone.
double local_timestamp(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);
