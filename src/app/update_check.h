#pragma once
// Finding and installing a newer version: the menu's update check (asks the user
// first; main thread) and the window's update request (asks nobody; a worker
// thread).
#include <functional>
#include <optional>
#include <string>

#include "desktop/alert.h"
#include "desktop/system_services.h"
#include "util/json.h"

struct UpdateHooks {
    // The relay's {latest, notes, url}, or none.
    std::function<std::optional<Json>()> latest_version;
    std::function<int(const AlertOptions&)> alert;
    // A HUD message for `seconds`.
    std::function<void(const std::string& text, double seconds)> message;
    std::function<UpdateOutcome(const std::string& url, const std::string& version)> install;
    // After a successful install: unmute and end the process so the swap can run.
    std::function<void()> finish;
};

class Updater {
public:
    explicit Updater(UpdateHooks hooks) : hooks_(std::move(hooks)) {}
    // `known`: the newer version the background refresh found, if any.
    void check_update(const std::optional<Json>& known);
    void update_now();

private:
    void install(const Json& version);
    UpdateHooks hooks_;
};

// The `latest` text of a version record, "0" when missing.
std::string latest_of(const Json& version);
