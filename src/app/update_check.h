#pragma once
// Finding and installing a newer version: the menu's update check (asks the user
// first; called on the main thread, which only ever shows the question: asking the
// relay and installing run through `spawn`) and the window's update request (asks
// nobody; a worker thread).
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
    // Where the check's steps run: the network and the install on another thread,
    // the alert on the main thread. Unset: at once, on the caller's thread.
    std::function<void(std::function<void()>)> spawn;
    std::function<void(std::function<void()>)> on_main;
};

class Updater {
public:
    explicit Updater(UpdateHooks hooks) : hooks_(std::move(hooks)) {}
    // `known`: the newer version the background refresh found, if any.
    void check_update(const std::optional<Json>& known);
    void update_now();

private:
    void ask(const std::optional<Json>& version) const;
    void install(const Json& version) const;
    UpdateHooks hooks_;
};

// The `latest` text of a version record, "0" when missing.
std::string latest_of(const Json& version);
