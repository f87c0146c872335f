// The key combinations on a real X server: the user's keys come through XTest and a
// GTK test application shows which of them reached the focused window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "desktop/hotkey_x11.h"
#include "desktop/key_combos_x11.h"
#include "desktop/keys.h"
#include "desktop/synthetic_keys.h"
#include "support/call_log.h"
#include "support/gtk_test_app.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xtest_keyboard.h"
#include "util/fs_atomic.h"
#include "util/text.h"

namespace {

using Calls = std::vector<std::string>;
using Chords = std::vector<std::vector<std::string>>;

// What the agent's queries answer during a case.
struct Flags {
    // Whether the hold is down; read through the ptt_down query.
    bool ptt = false;
    bool recording = false;
    bool busy = false;
    // The only field that defaults to true, so command mode is on unless a row switches it off.
    bool command = true;
};

class KeyCombosTest : public ::testing::Test {
protected:
    // Used as QUILLORA_HOME, which is where trace() looks for hotkey.log.
    TempDir home;
    ScopedEnv env{"QUILLORA_HOME", home.path().string()};
    XTestKeyboard kb;
    CallLog log;
    // Atomic because the test thread writes them while the listener may read them through the
    // query lambdas.
    std::atomic<bool> ptt{false}, recording{false}, busy{false}, command{true};

    // Copies plain flags into the atomics; the queries read them on every call, so there is no
    // need to rebuild the args.
    void set(const Flags& f) {
        ptt = f.ptt;
        recording = f.recording;
        busy = f.busy;
        command = f.command;
    }

    // Every query reads its atomic when called and every callback records its own name in `log`,
    // so a case's outcome is the sequence of names.
    KeyCombosArgs args(const std::string& hold_key = "f6") {
        KeyCombosArgs a;
        a.ptt_down = [this] { return ptt.load(); };
        a.is_recording = [this] { return recording.load(); };
        a.is_busy = [this] { return busy.load(); };
        a.command_enabled = [this] { return command.load(); };
        a.on_lock = log.record("lock");
        a.on_command = log.record("command");
        a.on_cancel = log.record("cancel");
        a.on_paste_last = log.record("paste_last");
        a.on_copy_last = log.record("copy_last");
        a.on_other_key = log.record("other");
        a.hold_key = hold_key;
        // Derived from the hold key's name, so the Control and Shift rows change meaning with
        // "ctrl_r".
        a.ptt_is_ctrl = hold_key_is_control(hold_key);
        return a;
    }

    void send(const Chords& chords) {
        // Chords go out one after another, each through XTest.
        for (const auto& c : chords) kb.chord(c);
    }

    // A combination that always fires, sent after a case: keys are handled in order,
    // so once it has fired everything before it was handled. Esc cancels while busy;
    // otherwise (no hold, so Control means nothing) Super+Ctrl+C copies.
    std::string barrier() {
        if (busy) {
            kb.tap("Escape");
            return "cancel";
        }
        // A case at rest is sent the copy chord, so the expected list always ends in "copy_last".
        kb.chord({"Super_L", "Control_L", "c"});
        return "copy_last";
    }
    // `expected` is taken by value so the barrier's name can be appended; n counts it, so for
    // {"copy_last", "paste_last"} plus "copy_last" the wait needs two copy_last calls, not just
    // the case's own.
    void expect_calls_after_barrier(Calls expected) {
        std::string last = barrier();
        expected.push_back(last);
        size_t n = std::count(expected.begin(), expected.end(), last);
        ASSERT_TRUE(wait_for([&] { return log.count(last) >= n; })) << join(log.calls(), ",");
        // Exact equality also catches a callback that fired but should not have.
        EXPECT_EQ(log.calls(), expected);
    }

    // A missing log reads as empty text, so find() simply fails.
    std::string trace() { return read_file(home / "hotkey.log").value_or(""); }
};

// Lines the app printed for `key` (press and release) before the line `until`.
std::vector<std::string> app_lines_for(TestApp& app, const std::string& key, size_t until) {
    // Only lines before `until` count, so keys sent after the marker do not leak into a case.
    std::vector<std::string> out;
    auto lines = app.lines();
    for (size_t i = 0; i < until && i < lines.size(); ++i)
        if (lines[i] == "key press " + key || lines[i] == "key release " + key) out.push_back(lines[i]);
    return out;
}

}  // namespace

TEST_F(KeyCombosTest, EachCombinationFiresItsCallback) {
    struct Row {
        const char* what;
        Flags flags;
        Chords keys;
        Calls expected;
        std::string hold_key = "f6";
    };
    // `holding` sets every flag; `processing` is busy with no hold and no recording.
    const Flags idle{}, holding{true, true, true, true}, processing{false, false, true, true};
    const Row rows[] = {
        {"space during a hold", holding, {{"space"}}, {"lock"}},
        {"space at rest", idle, {{"space"}}, {}},
        {"esc while recording", {false, true, true, true}, {{"Escape"}}, {"cancel"}},
        {"esc while processing", processing, {{"Escape"}}, {"cancel"}},
        {"esc at rest", idle, {{"Escape"}}, {}},
        {"super+ctrl+v", idle, {{"Super_L", "Control_L", "v"}}, {"paste_last"}},
        {"right super+right ctrl+c", idle, {{"Super_R", "Control_R", "c"}}, {"copy_last"}},
        {"with shift", idle, {{"Super_L", "Control_L", "Shift_L", "v"}}, {}},
        {"with alt", idle, {{"Super_L", "Control_L", "Alt_L", "c"}}, {}},
        {"ctrl+v alone", idle, {{"Control_L", "v"}}, {}},
        {"an arrow during a hold", holding, {{"Up"}}, {"other"}},
        {"shift during a hold", holding, {{"Shift_L"}}, {}},
        {"the hold key's own press", holding, {{"F6"}}, {}},
        {"control during a hold", holding, {{"Control_L"}}, {"command"}},
        {"control with command mode off", {true, true, true, false}, {{"Control_L"}}, {}},
        {"control when the hold key is right control", holding, {{"Control_L"}}, {}, "ctrl_r"},
        {"shift when the hold key is right control", holding, {{"Shift_R"}}, {"command"}, "ctrl_r"},
        {"shift with right control held, command mode off", {true, true, true, false}, {{"Shift_R"}}, {}, "ctrl_r"},
        {"control at rest", idle, {{"Control_L"}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Cleared first so each row's expected list starts from an empty log.
        log.clear();
        set(row.flags);
        // A fresh listener per row starts under that row's flags and hold key, and is destroyed at
        // the end of the iteration.
        KeyCombos combos(args(row.hold_key));
        ASSERT_TRUE(combos.start());
        send(row.keys);
        expect_calls_after_barrier(row.expected);
    }
}

TEST_F(KeyCombosTest, KeysThatMeanSomethingAreTakenFromTheApplication) {
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    struct Row {
        const char* what;
        Flags flags;
        Chords keys;
        std::string app_key;  // the key as the application would name it
        bool reaches_app;
        Calls expected;
    };
    // Here `holding` turns command mode off, so no Control-driven command gets mixed into these
    // rows.
    const Flags idle{}, holding{true, true, true, false}, processing{false, false, true, true};
    const Row rows[] = {
        {"space during a hold", holding, {{"space"}}, "space", false, {"lock"}},
        {"space at rest", idle, {{"space"}}, "space", true, {}},
        {"esc while recording", {false, true, true, true}, {{"Escape"}}, "Escape", false, {"cancel"}},
        {"esc while only processing", processing, {{"Escape"}}, "Escape", true, {"cancel"}},
        {"super+ctrl+v", idle, {{"Super_L", "Control_L", "v"}}, "v", false, {"paste_last"}},
        {"super+ctrl+c", idle, {{"Super_L", "Control_L", "c"}}, "c", false, {"copy_last"}},
        {"super+ctrl+shift+v", idle, {{"Super_L", "Control_L", "Shift_L", "v"}}, "V", true, {}},
        {"an arrow during a hold", holding, {{"Up"}}, "Up", true, {"other"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        set(row.flags);
        // Uses the default hold key "f6".
        KeyCombos combos(args());
        ASSERT_TRUE(combos.start());
        // The space grab follows the hold and the Escape grab follows recording; waiting for both
        // keeps keys from being sent before the grabs match the row.
        ASSERT_TRUE(wait_for([&] { return combos.grabbed(KeyCombos::Grab::space) == row.flags.ptt; }));
        ASSERT_TRUE(wait_for([&] { return combos.grabbed(KeyCombos::Grab::escape) == row.flags.recording; }));
        size_t from = app.line_count();
        send(row.keys);
        // The x tap is a marker: once the app prints its press, every earlier key has been
        // delivered or eaten.
        kb.tap("x");  // reaches the app after whatever came before it
        auto x = app.wait_for([](const std::string& l) { return l == "key press x"; }, 10, from);
        ASSERT_TRUE(x.has_value());
        auto lines = app.lines();
        size_t until = from;
        while (until < lines.size() && lines[until] != "key press x") ++until;
        auto seen = app_lines_for(app, row.app_key, until);
        if (row.reaches_app)
            EXPECT_EQ(seen, (Calls{"key press " + row.app_key, "key release " + row.app_key}));
        else
            EXPECT_TRUE(seen.empty()) << join(seen, ", ");
        Calls expected = row.expected;
        // During a hold the x counts as another key, so "other" is expected before the barrier.
        if (row.flags.ptt) expected.push_back("other");  // the x
        expect_calls_after_barrier(expected);
    }
}

TEST_F(KeyCombosTest, WithTheHoldListenerSpaceLocksAndNeverReachesTheApplication) {
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    CallLog hold_log;
    // The real hold listener on right Control drives ptt_down, so the space grab follows an actual
    // key.
    HoldToTalk hold("ctrl_r", hold_log.record("start"), hold_log.record("stop"));
    ASSERT_TRUE(hold.start());
    KeyCombosArgs a = args("ctrl_r");
    a.ptt_down = [&] { return hold.is_down(); };
    KeyCombos combos(std::move(a));
    ASSERT_TRUE(combos.start());
    // A trace line shows the listener took the active path, the one that can keep keys from the
    // app.
    EXPECT_NE(trace().find("  combos: active tap ready\n"), std::string::npos) << trace();

    size_t from = app.line_count();
    kb.press("Control_R");
    // The space grab appears only once the hold is seen down; sending space before then would
    // reach the app.
    ASSERT_TRUE(wait_for([&] { return combos.grabbed(KeyCombos::Grab::space); }));
    // Held long enough for the server to repeat it: one lock, and neither the key nor
    // its repeats nor its release reach the application.
    const auto repeating = std::chrono::milliseconds(900);
    kb.press("space");
    std::this_thread::sleep_for(repeating);
    kb.release("space");
    // With a Control hold key, tapping left Control must not fire "command"; only the lock is
    // expected.
    kb.tap("Control_L");  // the hold key is a Control key: no command
    kb.release("Control_R");
    // The space grab goes away after the hold ends, so the next space belongs to the user.
    ASSERT_TRUE(wait_for([&] { return !combos.grabbed(KeyCombos::Grab::space); }));
    kb.press("space");  // no hold any more: the key and its repeats are the user's
    std::this_thread::sleep_for(repeating);
    kb.release("space");
    ASSERT_TRUE(app.wait_for([](const std::string& l) { return l == "key release space"; }, 10, from));
    auto lines = app.lines();
    // At least two presses come from the server's autorepeat of the second space; a single release
    // means the first space's release was eaten too.
    EXPECT_GE(std::count(lines.begin() + from, lines.end(), "key press space"), 2) << "the server repeats";
    EXPECT_EQ(std::count(lines.begin() + from, lines.end(), "key release space"), 1);
    auto hold_ended = std::find(lines.begin() + from, lines.end(), "key release Control_R");
    ASSERT_NE(hold_ended, lines.end());
    // The first space press the app sees comes after the hold ended, so nothing from the first
    // space got through.
    EXPECT_LT(hold_ended, std::find(lines.begin() + from, lines.end(), "key press space"))
        << "a space reached the application during the hold";
    expect_calls_after_barrier({"lock"});
    ASSERT_TRUE(wait_for([&] { return hold_log.size() == 2; }));
    EXPECT_EQ(hold_log.calls(), (Calls{"start", "stop"}));
}

// Another client grabs Super+Ctrl+V first.
TEST_F(KeyCombosTest, ACombinationAnotherClientHoldsStillFiresWithoutBeingEaten) {
    // Another program already grabbed Super+Ctrl+V (with its lock variants).
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    int v = kb.keycode("v");
    // One grab per lock state: plain, Caps Lock (LockMask), Mod2 (commonly Num Lock) and both.
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(other, v, Mod4Mask | ControlMask | locks, DefaultRootWindow(other), False, GrabModeAsync,
                 GrabModeAsync);
    // XSync makes sure the other client's grabs are in place before the listener starts.
    XSync(other, False);

    KeyCombos combos(args());
    ASSERT_TRUE(combos.start());
    // Because one combination is held elsewhere, the listener only listens; the free Super+Ctrl+C
    // is still grabbed.
    EXPECT_TRUE(combos.listen_only());
    EXPECT_FALSE(combos.grabbed(KeyCombos::Grab::paste_last));
    EXPECT_TRUE(combos.grabbed(KeyCombos::Grab::copy_last));
    std::string t = trace();
    EXPECT_NE(t.find("  combos: Super+Ctrl+V is grabbed by another program; it fires without being eaten\n"),
              std::string::npos) << t;
    EXPECT_NE(t.find("  combos: listen-only tap ready\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("active tap ready"), std::string::npos) << t;

    kb.chord({"Super_L", "Control_L", "v"});
    // Super+Ctrl+V still fires while the other client keeps its grab.
    expect_calls_after_barrier({"paste_last"});
    combos.stop();
    XCloseDisplay(other);
}

// The keys are real XTest events, but each one is announced just before it is sent, in the order
// an injector would use.
TEST_F(KeyCombosTest, TheProgramsOwnKeysAreNotTheUsers) {
    KeyCombos combos(args());
    ASSERT_TRUE(combos.start());
    // The injector announces each event of its chord before sending it.
    std::vector<int> chord{kb.keycode("Super_L"), kb.keycode("Control_L"), kb.keycode("v")};
    for (int kc : chord) {
        announce_synthetic_key(kc, true);
        kb.press_keycode(kc);
    }
    // Releases go in reverse order, each announced first, mirroring the presses.
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) {
        announce_synthetic_key(*it, false);
        kb.release_keycode(*it);
    }
    // Only the barrier's own call may appear.
    expect_calls_after_barrier({});
}

TEST_F(KeyCombosTest, FollowsAChangedKeyboardMap) {
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    KeyCombos combos(args());
    ASSERT_TRUE(combos.start());
    // v and b trade places, as with another layout: the grab moves with v.
    int old_v = kb.keycode("v"), old_b = kb.keycode("b");
    // v's symbols move to the old b key and b's to the old v key.
    kb.set_keysyms(old_b, {"v", "V"});
    kb.set_keysyms(old_v, {"b", "B"});
    // Once a later key has been handled, so has the change announced before it.
    kb.chord({"Super_L", "Control_L", "c"});
    ASSERT_TRUE(wait_for([&] { return log.size() == 1; }));
    size_t from = app.line_count();
    // The grab has left the old v key, so this b must reach the app.
    kb.chord({"Super_L", "Control_L", "b"});  // now on the old v key
    // This v, now on the old b key, is grabbed: it fires paste_last and never reaches the app.
    kb.chord({"Super_L", "Control_L", "v"});
    kb.tap("x");
    ASSERT_TRUE(app.wait_for([](const std::string& l) { return l == "key press x"; }, 10, from));
    size_t until = app.line_count();
    EXPECT_EQ(app_lines_for(app, "b", until), (Calls{"key press b", "key release b"})) << join(app.lines(), "\n");
    EXPECT_TRUE(app_lines_for(app, "v", until).empty());
    expect_calls_after_barrier({"copy_last", "paste_last"});
}

TEST_F(KeyCombosTest, StopReleasesEveryGrabAndEndsListening) {
    set({true, true, true, true});
    auto combos = std::make_unique<KeyCombos>(args());
    ASSERT_TRUE(combos->start());
    EXPECT_NE(trace().find("  combos: active tap ready\n"), std::string::npos) << trace();
    ASSERT_TRUE(wait_for([&] { return combos->grabbed(KeyCombos::Grab::space); }));
    ASSERT_TRUE(wait_for([&] { return combos->grabbed(KeyCombos::Grab::escape); }));
    combos->stop();
    // A stopped listener cannot be started again.
    EXPECT_FALSE(combos->start());

    // Every combination it held can now be grabbed by another client.
    static int errors;
    errors = 0;
    // Installed before opening the display so grab errors are counted instead of going to the
    // default handler; the previous handler is put back afterwards.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { ++errors; return 0; });
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    struct Key {
        const char* keysym;
        unsigned modifiers;
    };
    const Key keys[] = {{"v", Mod4Mask | ControlMask}, {"c", Mod4Mask | ControlMask}, {"space", 0}, {"Escape", 0}};
    for (const Key& k : keys) {
        SCOPED_TRACE(k.keysym);
        XGrabKey(other, kb.keycode(k.keysym), k.modifiers, DefaultRootWindow(other), False, GrabModeAsync,
                 GrabModeAsync);
        // X reports errors asynchronously, so XSync is needed for a grab failure to be counted
        // before `errors` is checked.
        XSync(other, False);
        EXPECT_EQ(errors, 0);
    }
    XCloseDisplay(other);
    XSetErrorHandler(previous);

    // Keys pressed after stop must fire nothing.
    kb.chord({"Super_L", "Control_L", "v"});
    kb.tap("space");
    // Destruction returns only after the listener's threads end, so the empty log below cannot
    // still change.
    combos.reset();  // returns: its threads have ended
    EXPECT_EQ(log.size(), 0u);
}
