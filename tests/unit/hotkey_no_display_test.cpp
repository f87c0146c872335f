// Without an X display (a Wayland-only session, a server) both key listeners fail
// with a clear trace line and the program goes on.
#include <gtest/gtest.h>

#include "desktop/hotkey_x11.h"
#include "desktop/key_combos_x11.h"
#include "support/temp_dir.h"
#include "util/fs_atomic.h"

// Each row clears DISPLAY and either leaves WAYLAND_DISPLAY unset or sets it to a name. Both
// listeners are then expected to write the row's reason to the same log, each with its own ending.
TEST(KeyListenersWithoutDisplay, FailWithAClearLineAndLetTheProgramGoOn) {
    struct Row {
        std::optional<std::string> wayland;
        std::string reason;
    };
    const Row rows[] = {
        {std::nullopt, "no X display (DISPLAY is not set)"},
        {"wayland-0", "no X display in this Wayland session (Wayland is not supported yet)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        TempDir home;
        // The log is read from this temporary home, so each row sees only the lines written during
        // its own run.
        ScopedEnv env_home{"QUILLORA_HOME", home.path().string()};
        ScopedEnv env_display{"DISPLAY", std::nullopt};
        ScopedEnv env_wayland{"WAYLAND_DISPLAY", row.wayland};

        bool called = false;
        // Both callbacks set the same flag, so the final check fails if either of them fires.
        HoldToTalk hold("ctrl_r", [&] { called = true; }, [&] { called = true; });
        EXPECT_FALSE(hold.start());
        EXPECT_FALSE(hold.is_down());
        EXPECT_FALSE(ctrl_held());
        EXPECT_FALSE(shift_held());

        KeyCombosArgs args;
        args.ptt_down = [&] { return hold.is_down(); };
        args.on_lock = [&] { called = true; };
        KeyCombos combos(std::move(args));
        EXPECT_FALSE(combos.start());
        // stop is still called after a failed start, and the test expects no callback to have
        // fired by then.
        combos.stop();
        hold.stop();
        EXPECT_FALSE(called);

        // value_or("") turns a missing log into empty text, so the two checks below fail and print
        // it instead of throwing.
        std::string text = read_file(home / "hotkey.log").value_or("");
        EXPECT_NE(text.find("  hold key: " + row.reason + "; hold-to-talk is off\n"), std::string::npos) << text;
        EXPECT_NE(text.find("  combos: " + row.reason + "; key combinations are off\n"), std::string::npos) << text;
    }
}
