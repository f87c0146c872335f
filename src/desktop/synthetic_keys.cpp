#include "desktop/synthetic_keys.h"

#include <deque>
#include <mutex>

#include "util/clock.h"

namespace {
struct Announcement {
    int keycode;
    bool press;
    double at;
    unsigned consumed_by = 0;  // one bit per SyntheticKeyReader
};
constexpr double kLifetime = 2.0;  // an event the listener never saw must not hide a later real one
// Once both key listeners have seen it, an announcement has served its purpose.
constexpr unsigned kBothListeners = (1u << static_cast<int>(SyntheticKeyReader::hold_key)) |
                                    (1u << static_cast<int>(SyntheticKeyReader::key_combos));
std::mutex mu;
std::deque<Announcement> pending;

void expire(double now) {
    while (!pending.empty() && now - pending.front().at > kLifetime) pending.pop_front();
}
}  // namespace

void announce_synthetic_key(int keycode, bool press) {
    std::lock_guard<std::mutex> lock(mu);
    double now = system_clock().now();
    expire(now);
    pending.push_back({keycode, press, now});
}

bool consume_synthetic_key(int keycode, bool press, SyntheticKeyReader reader) {
    std::lock_guard<std::mutex> lock(mu);
    expire(system_clock().now());
    const unsigned bit = 1u << static_cast<int>(reader);
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->keycode == keycode && it->press == press && !(it->consumed_by & bit)) {
            it->consumed_by |= bit;
            if ((it->consumed_by & kBothListeners) == kBothListeners) pending.erase(it);
            return true;
        }
    }
    return false;
}
