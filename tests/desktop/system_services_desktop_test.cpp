// The system services on the virtual desktop (with its window manager): bringing
// a running window to the front over EWMH, and the real permission record.
#include <gtest/gtest.h>

#include "data/locks.h"
#include "desktop/system_services_linux.h"
#include "desktop/x11_activate.h"
#include "desktop/x11_window.h"
#include "support/fake_install.h"
#include "support/session_accessibility.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"

namespace fs = std::filesystem;

namespace {
const std::string kFakeWindow = (fs::path(QUILLORA_BINARY_DIR) / "tests" / "fake_window_process").string();

int active_pid() {
    auto w = active_window();
    return w ? w->pid : 0;
}

// The rig starts the window manager alongside the test: wait until it runs, or
// the first window would be mapped before it and never get the focus.
bool window_manager_running() {
    return wait_for([] {
        return run_process({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
    }, std::chrono::seconds(10));
}

}  // namespace

TEST(OpenWindowOnTheDesktop, RaisesTheRunningWindowElseStartsOne) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/with-desktop --wm";
    ASSERT_TRUE(window_manager_running()) << "run inside scripts/with-desktop --wm";
    TempDir home;
    ScopedEnv h{"HOME", home.path().string()};
    ScopedEnv q{"QUILLORA_HOME", (home / "data").string()};
    fs::path runs = home / "runs.log";
    ScopedEnv run_log{"QUILLORA_FAKE_RUN_LOG", runs.string()};
    fs::path exe = make_fake_install(home / "opt" / "quillora", "0.3.0");
    LinuxServicesOptions o;
    o.executable = exe;
    o.probes = PermissionProbes{};
    LinuxSystemServices s(o);

    // The window process, then another application in front of it. A window
    // manager that is still starting may not focus new windows itself.
    BackgroundProcess window({kFakeWindow, "--lock", "Quillora"});
    ASSERT_TRUE(wait_for([&] { return lock_holder("window") == window.pid(); }, std::chrono::seconds(10)));
    BackgroundProcess other({kFakeWindow, "Another application"});
    ASSERT_TRUE(wait_for([&] {
        if (active_pid() == other.pid()) return true;
        activate_window_of_pid(other.pid());
        return false;
    }, std::chrono::seconds(10)));

    EXPECT_EQ(s.open_window_reporting("settings"), WindowOpening::activated);
    EXPECT_TRUE(wait_for([&] { return active_pid() == window.pid(); }, std::chrono::seconds(5)));
    EXPECT_EQ(*read_file(home / "data" / "window-page"), "settings");
    EXPECT_FALSE(fs::exists(runs));  // nothing was started

    // The window process died and left its lock file: a new one is started.
    window.stop();
    ASSERT_TRUE(fs::exists(home / ".quillora" / "window.lock"));
    EXPECT_EQ(s.open_window_reporting("notes"), WindowOpening::started);
    EXPECT_TRUE(wait_for([&] {
        return read_file(runs).value_or("") == "0.3.0 " + exe.string() + " --window --page=notes\n";
    })) << read_file(runs).value_or("(none)");
}

TEST(PermissionsOnTheDesktop, RealRecordAndTheAccessibilitySwitch) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/with-desktop";
    set_session_accessibility(false);
    LinuxServicesOptions o;
    o.executable = "/nonexistent/quillora";
    o.permission_cache.first_wait_s = 5;  // a fresh session's buses may take a moment
    LinuxSystemServices s(o);
    Permissions p = s.perm_status();
    EXPECT_EQ(p.mic, true);  // the rig's virtual microphone
    EXPECT_EQ(p.input, true);
    EXPECT_EQ(p.ax, false);
    EXPECT_FALSE(p.mac);
    s.request_permission("mic");  // no prompt on Linux: nothing happens
    s.request_permission("ax");
    EXPECT_TRUE(wait_for([&] { return s.perm_status().ax == true; }));
}
