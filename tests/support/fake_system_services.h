/*
 * Stands in for the system services in tests. Reads return the public fields a test sets. Each
 * call that would change something appends one string to a mutex-guarded log, which calls() copies
 * out and clear() empties. set_login_item both logs and rewrites login_item, so a later
 * login_item_status() sees the new state.
 */
#pragma once
// A fake of the system services for tests: answers with the values the test sets
// and records every call that would change something, in order, with its
// argument ("set_login_item true", "request_permission mic", ...). Any thread.
#include <mutex>
#include <string>
#include <vector>

#include "desktop/system_services.h"

class FakeSystemServices final : public SystemServices {
public:
    // What the fake reports.
    std::string login_item = "disabled";
    Permissions permissions{std::nullopt, std::nullopt, std::nullopt, false, std::nullopt};
    UpdateOutcome update_outcome{true, ""};

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.clear();
    }

    // Always reports no bundle, since there is no field to set one.
    std::optional<std::filesystem::path> bundle_path() override { return std::nullopt; }
    std::string login_item_status() override {
        std::lock_guard<std::mutex> lock(mu_);
        return login_item;
    }
    std::string set_login_item(bool on) override {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(std::string("set_login_item ") + (on ? "true" : "false"));
        // The returned status is read back from the field just written, so it is "enabled" or
        // "disabled".
        login_item = on ? "enabled" : "disabled";
        return login_item;
    }
    Permissions perm_status() override {
        std::lock_guard<std::mutex> lock(mu_);
        return permissions;
    }
    void request_permission(const std::string& name) override { add("request_permission " + name); }
    void open_pane(const std::string& name) override { add("open_pane " + name); }
    void open_window(const std::string& page) override { add("open_window " + page); }
    UpdateOutcome install_update(const std::string& url, const std::string& version) override {
        add("install_update " + url + " " + version);
        // add() has already taken and released mu_ before this lock is taken; std::mutex is not
        // recursive, so holding both at once would deadlock.
        std::lock_guard<std::mutex> lock(mu_);
        return update_outcome;
    }
    void relaunch() override { add("relaunch"); }
    // Fixed at 1e9 seconds whatever the test sets, because no field controls it.
    double boot_seconds_ago() override { return 1e9; }

private:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(call);
    }
    mutable std::mutex mu_;
    std::vector<std::string> calls_;
};
