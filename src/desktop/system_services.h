#pragma once
// The services the agent and the window need from the system: the install folder,
// start at login, permissions, opening the main window, self-update, relaunch and
// the time since boot. Any thread may call them unless noted; none throws.
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.h"

// Each permission: granted, not granted, or unknown (no value).
struct Permissions {
    std::optional<bool> mic;
    std::optional<bool> ax;
    std::optional<bool> input;
    bool mac = false;
    std::optional<bool> globe;  // only on macOS; never set here
    bool operator==(const Permissions&) const = default;
};

// {"mic", "ax", "input", "mac"} with null for unknown, as the window page reads it.
Json permissions_json(const Permissions& p);

struct UpdateOutcome {
    bool ok = false;
    std::string message;
};

class SystemServices {
public:
    virtual ~SystemServices() = default;
    // The self-contained install folder the running program sits in, when it is
    // one the user can write; none in a build tree or a system install.
    virtual std::optional<std::filesystem::path> bundle_path() = 0;
    // "enabled", "disabled", "needs_approval" or "unavailable".
    virtual std::string login_item_status() = 0;
    virtual std::string set_login_item(bool on) = 0;
    // Cheap enough for the agent's tick to call every 2 s.
    virtual Permissions perm_status() = 0;
    // `name` is "mic", "ax" or "input"; anything else does nothing.
    virtual void request_permission(const std::string& name) = 0;
    virtual void open_pane(const std::string& name) = 0;
    // Brings a running window to the front on `page` ("" for none), or starts one.
    virtual void open_window(const std::string& page = "") = 0;
    // Downloads, verifies and unpacks the release at `url` announced as `version`,
    // then leaves a detached script waiting to swap it in once this process exits.
    virtual UpdateOutcome install_update(const std::string& url, const std::string& version) = 0;
    // Arranges a new agent with --background about 1.5 s from now; returns at once.
    virtual void relaunch() = 0;
    // Seconds since the machine booted; 1e9 when that cannot be told.
    virtual double boot_seconds_ago() = 0;
};
