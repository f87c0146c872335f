#pragma once
// What the agent refreshes every 30 minutes on a thread of its own: the team
// lists, retention of old dictations and the check for a newer version. Each step's
// failure is swallowed and the next step runs.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "util/json.h"

inline constexpr double REFRESH_EVERY_S = 1800.0;

struct RefreshHooks {
    std::function<void()> refresh_team;
    std::function<Json()> settings;
    std::function<void(int64_t history_days, int64_t keep_audio_days)> purge;
    std::function<std::optional<Json>()> latest_version;
    // Told about a version newer than this program's.
    std::function<void(const Json&)> on_newer;
};

// One round of the three steps.
void refresh_once(const RefreshHooks& hooks);

// A whole-number setting; missing, empty, negative or odd values count as 0.
int64_t days_setting(const Json& settings, const char* key);

class BackgroundRefresh {
public:
    explicit BackgroundRefresh(RefreshHooks hooks) : hooks_(std::move(hooks)) {}
    // Stops the thread (between steps or while it waits).
    ~BackgroundRefresh();
    void start();

private:
    RefreshHooks hooks_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};
