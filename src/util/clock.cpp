/*
 * Backs the clock seam with std::chrono: now() reads steady_clock for timing, wall_time() reads
 * system_clock for stored times.
 */
#include "util/clock.h"

#include <chrono>

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

double wall_time() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
