/*
 * Implements SystemServices for Linux by handing each request to a helper: the install folder
 * lookup, autostart entries, the PermissionCache, desktop settings panes, the window lock, the
 * update installer and detached processes. The options can replace the executable, the permission
 * probes, the update key and the agent pid. Each service method runs its helpers inside a try
 * block and turns a caught throw into a fallback value or a message on stderr.
 */
#include "desktop/system_services_linux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "data/locks.h"
#include "data/paths.h"
#include "data/requests.h"
#include "desktop/atspi_client.h"
#include "desktop/autostart.h"
#include "desktop/boot_time.h"
#include "desktop/install_folder.h"
#include "desktop/settings_pane.h"
#include "desktop/shell_quote.h"
#include "desktop/update_installer.h"
#include "desktop/update_key.h"
#include "desktop/x11_activate.h"
#include "util/process.h"

namespace fs = std::filesystem;

std::vector<std::string> window_command(const fs::path& executable, const std::string& page) {
    // Example: executable agent with page "mic" gives agent --window --page=mic; an empty page
    // adds no --page argument.
    std::vector<std::string> argv = {executable.string(), "--window"};
    if (!page.empty()) argv.push_back("--page=" + page);
    return argv;
}

std::string relaunch_command(const fs::path& executable) {
    // The shell waits 1.5 s and then replaces itself with the agent; the quoting keeps a path
    // containing spaces or $ intact.
    return "sleep 1.5; exec " + shell_quote(executable.string()) + " --background";
}

LinuxSystemServices::LinuxSystemServices(LinuxServicesOptions options)
    : options_(std::move(options)),
      permissions_(std::make_unique<PermissionCache>(options_.probes ? *options_.probes : system_permission_probes(),
                                                     options_.permission_cache)) {}

fs::path LinuxSystemServices::executable() const {
    return options_.executable.empty() ? executable_path() : options_.executable;
}

std::optional<fs::path> LinuxSystemServices::bundle_path() {
    try {
        return install_folder_of(executable());
    } catch (...) {
        return std::nullopt;
    }
}

std::string LinuxSystemServices::login_item_status() {
    // Without a writable install folder, there is no autostart entry to manage.
    if (!bundle_path()) return "unavailable";
    try {
        return autostart_state(autostart_entry_path());
    } catch (...) {
        return "unavailable";
    }
}

std::string LinuxSystemServices::set_login_item(bool on) {
    auto folder = bundle_path();
    if (!folder) return "unavailable";
    try {
        if (!set_autostart(autostart_entry_path(), install_executable(*folder), on))
            std::fprintf(stderr, "cannot %s the autostart entry %s\n", on ? "write" : "remove",
                         autostart_entry_path().c_str());
    } catch (...) {
    }
    // The result is the state read back after the change, not the requested one, so a failed write
    // reports the old state.
    return login_item_status();
}

Permissions LinuxSystemServices::perm_status() {
    try {
        return permissions_->get();
    } catch (...) {
        return {};
    }
}

void LinuxSystemServices::request_permission(const std::string& name) {
    // Only accessibility can be switched on from here; X11 and the sound server
    // have no prompt for the others.
    if (name != "ax") return;
    try {
        enable_session_accessibility();
        // Invalidating makes the next get() start a fresh probe, so the record shows the change
        // soon after.
        permissions_->invalidate();
    } catch (...) {
    }
}

void LinuxSystemServices::open_pane(const std::string& name) {
    try {
        const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
        auto argv = pane_command(name, desktops ? desktops : "", find_on_path);
        if (!argv) return;
        auto started = start_detached(*argv);
        if (!started.ok) std::fprintf(stderr, "%s\n", started.error.c_str());
    } catch (...) {
    }
}

WindowOpening LinuxSystemServices::open_window_reporting(const std::string& page) {
    // The page request is written before any window is looked for or started.
    if (!page.empty()) {
        try {
            write_page_request(page);
        } catch (...) {
            // The window then opens on its default page.
        }
    }
    try {
        if (lock_held("window")) {
            // A window process that has only just started may not have mapped its
            // window yet: look for it a little while.
            int pid = lock_holder("window");
            // Ten tries 100 ms apart give a just-started window about one second to appear. A pid
            // of 0 or less skips the loop.
            for (int attempt = 0; attempt < 10 && pid > 0; ++attempt) {
                if (activate_window_of_pid(pid)) return WindowOpening::activated;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // If the lock is still held, a window process is alive even though no window was
            // activated, so no second one is started.
            if (lock_held("window")) return WindowOpening::handed_over;
        }
        fs::path log = ensure_data_dir() / "window.log";
        fs::path exe = executable();
        DetachedOptions o;
        o.append_output = log;
        // A new window process appends its output to window.log in the data folder.
        auto started = start_detached(window_command(exe, page), o);
        if (started.ok) return WindowOpening::started;
        std::fprintf(stderr, "cannot open the window: %s\n", started.error.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot open the window: %s\n", e.what());
    }
    return WindowOpening::failed;
}

void LinuxSystemServices::open_window(const std::string& page) { open_window_reporting(page); }

UpdateOutcome LinuxSystemServices::install_update(const std::string& url, const std::string& version) {
    try {
        UpdateRequest r;
        r.install_folder = bundle_path();
        r.url = url;
        r.version = version;
        // The built-in update key and this process's pid are used unless the options override
        // them.
        r.public_key_hex = options_.update_public_key_hex ? *options_.update_public_key_hex : built_in_update_key_hex();
        r.agent_pid = options_.agent_pid > 0 ? options_.agent_pid : static_cast<int>(::getpid());
        r.max_archive_bytes = options_.max_update_bytes;
        return install_release(r);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "update: %s\n", e.what());
        return {false, UPDATE_DOWNLOAD_FAILED};
    }
}

void LinuxSystemServices::relaunch() {
    try {
        fs::path exe = executable();
        DetachedOptions o;
        // The new agent starts in the executable's folder.
        o.cwd = exe.parent_path();
        auto started = start_detached({"/bin/sh", "-c", relaunch_command(exe)}, o);
        if (!started.ok) std::fprintf(stderr, "cannot relaunch: %s\n", started.error.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot relaunch: %s\n", e.what());
    }
}

double LinuxSystemServices::boot_seconds_ago() {
    try {
        // The leading :: calls the free function; without it, the name would resolve to this
        // member and recurse.
        return ::boot_seconds_ago();
    } catch (...) {
        return BOOT_TIME_UNKNOWN;
    }
}
