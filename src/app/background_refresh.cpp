/*
 * Runs the periodic refresh. refresh_once does the team refresh, the history purge and the version
 * check in that order, each in its own try so a failure skips only that step. BackgroundRefresh
 * repeats rounds on its thread until it is destroyed.
 */
#include "app/background_refresh.h"

#include <chrono>
#include <cmath>

#include "text/ai_client.h"
#include "app/update_check.h"

int64_t days_setting(const Json& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end()) return 0;
    double v = 0;
    if (it->is_number()) {
        v = it->get<double>();
    } else if (it->is_string()) {
        try {
            v = std::stod(it->get<std::string>());
        } catch (...) {
            v = 0;
        }
    }
    // Fractions are truncated toward zero, so "7.9" gives 7; NaN, infinities, non-positive values
    // and unparsable strings all give 0.
    return std::isfinite(v) && v > 0 ? static_cast<int64_t>(v) : 0;
}

void refresh_once(const RefreshHooks& h) {
    try {
        if (h.refresh_team) h.refresh_team();
    } catch (...) {
    }
    try {
        if (h.purge && h.settings) {
            const Json cfg = h.settings();
            h.purge(days_setting(cfg, "history_days"), days_setting(cfg, "keep_audio_days"));
        }
    } catch (...) {
    }
    try {
        if (h.latest_version && h.on_newer) {
            auto v = h.latest_version();
            if (v && v->is_object() && ai::newer(latest_of(*v))) h.on_newer(*v);
        }
    } catch (...) {
    }
}

void BackgroundRefresh::start() {
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mu_);
        while (!stop_) {
            // The lock is released during the round so the destructor can set stop_ without
            // waiting for the hooks to return.
            lock.unlock();
            refresh_once(hooks_);
            lock.lock();
            // Returns early once stop_ is set; a stop set during the round is seen by the
            // predicate before any waiting.
            cv_.wait_for(lock, std::chrono::duration<double>(REFRESH_EVERY_S), [this] { return stop_; });
        }
    });
}

BackgroundRefresh::~BackgroundRefresh() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}
