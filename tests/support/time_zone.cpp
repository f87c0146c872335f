/*
 * Switches TZ for a scope and builds timestamps from local fields; tzset after each change makes
 * mktime follow the new zone.
 */
#include "support/time_zone.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
    if (const char* v = std::getenv("TZ")) old_ = v;
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (old_)
        ::setenv("TZ", old_->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

double local_timestamp(int year, int month, int day, int hour, int minute, double second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    // tm_isdst -1 lets mktime choose daylight time; seconds added afterwards keep their fraction.
    return static_cast<double>(std::mktime(&tm)) + second;
}
