#pragma once
// The system services on a Linux desktop (X11): the install folder, the XDG
// autostart entry, the permission record, the desktop's settings, opening the
// main window over EWMH, signed self-update and relaunch. Any thread may call
// these (request_permission from the window's main thread); none throws.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/permissions_linux.h"
#include "desktop/system_services.h"

struct LinuxServicesOptions {
    // The running program; empty: this process's executable.
    std::filesystem::path executable;
    // Hex Ed25519 key release archives must be signed with; the built-in one
    // when unset.
    std::optional<std::string> update_public_key_hex;
    // The process the update's swap script waits for; 0: this one.
    int agent_pid = 0;
    uint64_t max_update_bytes = 500ull * 1024 * 1024;
    // How the permissions are asked; the system's when unset.
    std::optional<PermissionProbes> probes;
    PermissionCacheOptions permission_cache;
};

// The window program's command line: the executable, --window and, when a page
// is given, --page=<page>.
std::vector<std::string> window_command(const std::filesystem::path& executable, const std::string& page);

// The relaunch's shell command: wait 1.5 s, then run `executable` --background.
std::string relaunch_command(const std::filesystem::path& executable);

// What open_window did.
enum class WindowOpening {
    activated,   // a running window was brought to the front
    handed_over, // a window process holds the lock but showed no window to raise;
                 // it picks the page up itself, and a second one would only exit
    started,     // a new window process was started
    failed,      // starting one failed (the reason went to standard error)
};

class LinuxSystemServices final : public SystemServices {
public:
    explicit LinuxSystemServices(LinuxServicesOptions options = {});

    std::optional<std::filesystem::path> bundle_path() override;
    std::string login_item_status() override;
    std::string set_login_item(bool on) override;
    Permissions perm_status() override;
    void request_permission(const std::string& name) override;
    void open_pane(const std::string& name) override;
    void open_window(const std::string& page = "") override;
    UpdateOutcome install_update(const std::string& url, const std::string& version) override;
    void relaunch() override;
    double boot_seconds_ago() override;

    // open_window, telling what it did.
    WindowOpening open_window_reporting(const std::string& page);

private:
    std::filesystem::path executable() const;

    LinuxServicesOptions options_;
    std::unique_ptr<PermissionCache> permissions_;
};
