// The hold-to-talk key on a real X server, with the user's keys sent through XTest.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <regex>

#include "desktop/hotkey_x11.h"
#include "desktop/synthetic_keys.h"
#include "support/call_log.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xtest_keyboard.h"
#include "util/fs_atomic.h"
#include "util/text.h"

namespace {

class HoldKeyTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv env{"QUILLORA_HOME", home.path().string()};
    XTestKeyboard kb;
    CallLog log;

    std::unique_ptr<HoldToTalk> listen(const std::string& key_name) {
        auto l = std::make_unique<HoldToTalk>(key_name, log.record("start"), log.record("stop"));
        EXPECT_TRUE(l->start());
        return l;
    }

    std::vector<std::string> trace() {
        std::vector<std::string> lines;
        for (auto& l : split(read_file(home / "hotkey.log").value_or(""), '\n'))
            if (!l.empty()) lines.push_back(l);
        return lines;
    }
    // Keycodes named by the PRESS lines of the trace, in order.
    std::vector<int> pressed_keycodes() {
        std::vector<int> out;
        std::regex press(R"(\d\d:\d\d:\d\d  PRESS   \(xi2, keycode=(\d+)\))");
        for (auto& l : trace()) {
            std::smatch m;
            if (std::regex_match(l, m, press)) out.push_back(std::stoi(m[1]));
        }
        return out;
    }
    // Seconds of the release lines, in order; fails on a malformed one.
    std::vector<double> release_seconds() {
        std::vector<double> out;
        std::regex release(R"(\d\d:\d\d:\d\d  release \(xi2\) after (\d+\.\d\d)s)");
        for (auto& l : trace()) {
            if (l.find("release") == std::string::npos) continue;
            std::smatch m;
            EXPECT_TRUE(std::regex_match(l, m, release)) << l;
            if (!m.empty()) out.push_back(std::stod(m[1]));
        }
        return out;
    }
};

using Calls = std::vector<std::string>;

}  // namespace

TEST_F(HoldKeyTest, EveryKeyNameListensToItsOwnKey) {
    struct Row {
        std::string name;
        std::string key;    // the key that must start a hold
        std::string decoy;  // a neighbour that must not
    };
    const Row rows[] = {
        {"alt_r", "Alt_R", "Alt_L"},     {"alt", "Alt_L", "Alt_R"},
        {"alt_l", "Alt_L", "Alt_R"},     {"cmd_r", "Super_R", "Super_L"},
        {"cmd", "Super_L", "Super_R"},   {"ctrl_r", "Control_R", "Control_L"},
        {"ctrl", "Control_L", "Control_R"}, {"fn", "Control_R", "Control_L"},
        {"f5", "F5", "F6"},              {"f6", "F6", "F5"},
        {"f13", "Alt_R", "F12"},  // this keyboard has no F13: as a name outside the table
        {"a", "a", "b"},
        {"A", "a", "b"},                 {"!", "1", "2"},
        {"\u00e9", "Alt_R", "Alt_L"},    // no key types it here: as a name outside the table
        {"space_bar", "Alt_R", "Alt_L"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("key name " + row.name);
        std::filesystem::remove(home / "hotkey.log");
        CallLog calls;
        HoldToTalk l(row.name, calls.record("start"), calls.record("stop"));
        ASSERT_TRUE(l.start());
        kb.tap(row.decoy);
        kb.press(row.key);
        ASSERT_TRUE(wait_for([&] { return calls.size() == 1; }));
        EXPECT_TRUE(l.is_down());
        kb.release(row.key);
        ASSERT_TRUE(wait_for([&] { return calls.size() == 2; }));
        EXPECT_FALSE(l.is_down());
        // Events are handled in order, so a decoy taken for the key would show first.
        EXPECT_EQ(calls.calls(), (Calls{"start", "stop"}));
        EXPECT_EQ(pressed_keycodes(), std::vector<int>{kb.keycode(row.key)});
        EXPECT_EQ(release_seconds().size(), 1u);
    }
}

TEST_F(HoldKeyTest, F13IsUsedWhereTheKeyboardHasIt) {
    int kc = kb.unused_keycode();
    kb.set_keysyms(kc, {"F13"});
    auto l = listen("f13");
    kb.tap("Alt_R");
    kb.press_keycode(kc);
    kb.release_keycode(kc);
    ASSERT_TRUE(wait_for([&] { return log.size() == 2; }));
    EXPECT_EQ(pressed_keycodes(), std::vector<int>{kc});
}

TEST_F(HoldKeyTest, CallbacksAlternateOnTheirOwnThreadWhateverTheyDo) {
    // on_start blocks until the test lets it go and throws the first time: the key must
    // still be followed meanwhile, and the queued callbacks run afterwards, in order.
    std::mutex mu;
    std::condition_variable cv;
    bool let_go = false;
    std::atomic<int> starts{0};
    CallLog calls;
    HoldToTalk l(
        "ctrl_r",
        [&] {
            calls.add("start");
            if (starts++ == 0) {
                std::unique_lock<std::mutex> lock(mu);
                cv.wait(lock, [&] { return let_go; });
                throw std::runtime_error("handler failed");
            }
        },
        calls.record("stop"));
    ASSERT_TRUE(l.start());

    kb.press("Control_R");
    ASSERT_TRUE(wait_for([&] { return calls.size() == 1; }));
    kb.release("Control_R");
    EXPECT_TRUE(wait_for([&] { return !l.is_down(); })) << "the release waited for a callback";
    kb.tap("Control_R");
    {
        std::lock_guard<std::mutex> lock(mu);
        let_go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(wait_for([&] { return calls.size() == 4; }));
    EXPECT_EQ(calls.calls(), (Calls{"start", "stop", "start", "stop"}));
    auto threads = calls.threads();
    for (auto id : threads) EXPECT_EQ(id, threads[0]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(release_seconds().size(), 2u);
}

TEST_F(HoldKeyTest, TwoKeysOfOneNameMakeOneHold) {
    // "1" is typed by the top-row key and by the keypad key: pressing the second during
    // a hold neither starts another nor, released first, ends this one.
    auto l = listen("1");
    kb.press("1");
    kb.press("KP_1");
    kb.release("KP_1");
    ASSERT_TRUE(wait_for([&] { return log.size() == 1; }));
    EXPECT_TRUE(l->is_down());
    kb.release("1");
    ASSERT_TRUE(wait_for([&] { return log.size() == 2; }));
    EXPECT_EQ(log.calls(), (Calls{"start", "stop"}));
    EXPECT_EQ(pressed_keycodes(), std::vector<int>{kb.keycode("1")});
}

TEST_F(HoldKeyTest, TheProgramsOwnKeysAreNotTheUsers) {
    // The user holds the key while the program releases and presses it again for its
    // paste shortcut: the hold goes on.
    auto l = listen("ctrl_r");
    int kc = kb.keycode("Control_R");
    kb.press_keycode(kc);
    ASSERT_TRUE(wait_for([&] { return log.size() == 1; }));
    announce_synthetic_key(kc, false);
    kb.release_keycode(kc);
    announce_synthetic_key(kc, true);
    kb.press_keycode(kc);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a hold the trace can tell apart
    kb.release_keycode(kc);
    // Handled in order: once the user's release is traced, the program's were handled.
    ASSERT_TRUE(wait_for([&] {
        auto r = release_seconds();
        return !r.empty() && r.back() >= 0.35;
    }));
    EXPECT_EQ(release_seconds().size(), 1u);
    ASSERT_TRUE(wait_for([&] { return log.size() == 2; }));
    EXPECT_EQ(log.calls(), (Calls{"start", "stop"}));
}

TEST_F(HoldKeyTest, FollowsAChangedKeyboardMap) {
    auto l = listen("f6");
    // Swap F6 and F12 between their keys, as a keyboard-layout tool would.
    int f6 = kb.keycode("F6"), f12 = kb.keycode("F12");
    kb.set_keysyms(f12, {"F6", "F6"});
    kb.set_keysyms(f6, {"F12", "F12"});
    // The key that used to be F6 now does nothing; the one that carries F6 now holds.
    kb.press_keycode(f6);
    kb.release_keycode(f6);
    kb.press_keycode(f12);
    kb.release_keycode(f12);
    ASSERT_TRUE(wait_for([&] { return log.size() == 2; }));
    EXPECT_EQ(log.calls(), (Calls{"start", "stop"}));
    EXPECT_EQ(pressed_keycodes(), std::vector<int>{f12});
}

TEST_F(HoldKeyTest, StopEndsListeningForGood) {
    auto first = listen("ctrl_r");
    first->stop();
    EXPECT_FALSE(first->start()) << "a stopped listener is not started again";
    kb.tap("Control_R");
    // A second listener sees the same key; the stopped one has no connection left.
    CallLog second_calls;
    HoldToTalk second("ctrl_r", second_calls.record("start"), second_calls.record("stop"));
    ASSERT_TRUE(second.start());
    kb.tap("Control_R");
    ASSERT_TRUE(wait_for([&] { return second_calls.size() == 2; }));
    first.reset();  // returns: its threads are gone
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(HoldKeyTest, CtrlHeldAndShiftHeldReadTheKeysThatAreDown) {
    struct Row {
        std::vector<std::string> held;
        bool ctrl;
        bool shift;
    };
    const Row rows[] = {
        {{}, false, false},
        {{"Control_L"}, true, false},
        {{"Control_R"}, true, false},
        {{"Shift_L"}, false, true},
        {{"Shift_R"}, false, true},
        {{"Alt_L", "Super_L"}, false, false},
        {{"Shift_R", "Control_R"}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(join(row.held, "+"));
        for (auto& k : row.held) kb.press(k);
        EXPECT_EQ(ctrl_held(), row.ctrl);
        EXPECT_EQ(shift_held(), row.shift);
        for (auto& k : row.held) kb.release(k);
        EXPECT_FALSE(ctrl_held());
        EXPECT_FALSE(shift_held());
    }
}
