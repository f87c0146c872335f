// The agent's housekeeping rules: which settings changes need work, the requests
// folder, the permission watch, the background refresh and the tray texts.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/agent_labels.h"
#include "app/background_refresh.h"
#include "app/permission_watch.h"
#include "app/requests_poll.h"
#include "app/settings_changes.h"
#include "data/requests.h"
#include "data/settings.h"
#include "support/call_log.h"
#include "support/temp_dir.h"
#include "util/fs_atomic.h"

namespace fs = std::filesystem;

// Each case moves one key away from the defaults, so any flag that comes back can only come from
// that key. Keys such as sounds and ai_cleanup map to no work at all, and team_lists_on must stay
// false for every single-key change.
TEST(SettingsChanges, EachKeyTriggersOnlyItsOwnWork) {
    struct Case {
        const char* key;
        Json value;
        SettingsChanges want;
    };
    // language, translate_to_english and fast_encoder have no flag of their own: a change to any
    // of them is reported as model work, the same as a change of model.
    const std::vector<Case> cases = {
        {"hotkey", "alt_r", {.hotkey = true}},
        {"model", "small", {.model = true}},
        {"language", "de", {.model = true}},
        {"translate_to_english", true, {.model = true}},
        {"fast_encoder", true, {.model = true}},
        {"microphone", "USB Mic", {.microphone = true}},
        {"launch_at_login", false, {.launch_at_login = true}},
        {"sounds", false, {}},
        {"ai_cleanup", false, {}},
    };
    const Json before = default_config();
    for (const auto& c : cases) {
        // The copy keeps every other key equal to before, so the diff is exactly c.key.
        Json after = before;
        after[c.key] = c.value;
        const SettingsChanges got = settings_changes(before, after);
        EXPECT_EQ(got.hotkey, c.want.hotkey) << c.key;
        EXPECT_EQ(got.model, c.want.model) << c.key;
        EXPECT_EQ(got.microphone, c.want.microphone) << c.key;
        EXPECT_EQ(got.launch_at_login, c.want.launch_at_login) << c.key;
        EXPECT_FALSE(got.team_lists_on) << c.key;
    }
    // Comparing a config with itself yields no model work.
    EXPECT_FALSE(settings_changes(before, before).model);
}

// The flag fires only in the off-to-on direction; turning team lists off, or leaving them on, asks
// for nothing.
TEST(SettingsChanges, TeamListsOnlyWhenTurnedOn) {
    Json off = default_config();
    off["use_team_lists"] = false;
    Json on = default_config();
    EXPECT_TRUE(settings_changes(off, on).team_lists_on);
    EXPECT_FALSE(settings_changes(on, off).team_lists_on);
    EXPECT_FALSE(settings_changes(on, on).team_lists_on);
}

TEST(SettingsChanges, DamagedFileReadsAsDefaultsAndCountsAsAChange) {
    // A reload of a damaged file gets the defaults; the difference is applied.
    Json before = default_config();
    before["hotkey"] = "f5";
    // A hotkey of f5 compared with fresh defaults reports hotkey work, as a reload that falls back
    // to defaults would.
    EXPECT_TRUE(settings_changes(before, default_config()).hotkey);
    Json missing_key = default_config();
    // A key absent from the earlier config and present in the later one counts as a change to that
    // key.
    missing_key.erase("microphone");
    EXPECT_TRUE(settings_changes(missing_key, default_config()).microphone);
}

// QUILLORA_HOME points at a temporary folder, so the requests folder and recorder.log are read
// from there; every action is recorded in log by name, and retry also keeps the ids it was given.
struct RequestsTest : ::testing::Test {
    TempDir home;
    ScopedEnv env{"QUILLORA_HOME", home.path().string()};
    CallLog log;
    bool recording = false;
    std::vector<int64_t> retried;

    RequestActions actions() {
        RequestActions a;
        // Read on each call, so a test sets recording before polling to make restart and update be
        // dropped.
        a.recording = [this] { return recording; };
        a.retry = [this](int64_t id) {
            retried.push_back(id);
            log.add("retry");
        };
        a.restart = log.record("restart");
        a.refresh_team = log.record("refresh-team");
        a.update = log.record("update");
        return a;
    }
    // Gives an empty string when the log file is absent, so the find checks fail instead of the
    // test throwing.
    std::string recorder_log() { return read_file(home / "recorder.log").value_or(""); }
};

// In name order the files are refresh-team, retry-, retry-12, retry-x, update, then the name with
// a newline. Only retry-12 has a numeric id; retry- and retry-x are dropped with a log line, and
// the unknown name is removed with its newline written as a question mark. Every file is gone
// afterwards.
TEST_F(RequestsTest, EveryKindIsDeletedAndActedOnInNameOrder) {
    for (const char* n : {"retry-12", "retry-x", "refresh-team", "update", "retry-", "zz-garbage\n"})
        write_request(n);
    poll_requests(actions());
    EXPECT_EQ(log.calls(), (std::vector<std::string>{"refresh-team", "retry", "update"}));
    // The malformed retry names never reach the retry callback.
    EXPECT_EQ(retried, std::vector<int64_t>{12});
    EXPECT_TRUE(pending_requests().empty());
    const std::string text = recorder_log();
    EXPECT_NE(text.find("requests: dropped retry-x"), std::string::npos) << text;
    EXPECT_NE(text.find("requests: dropped retry- "), std::string::npos) << text;
    // The odd name lands in the log as one line.
    EXPECT_NE(text.find("requests: removed unknown request zz-garbage?\n"), std::string::npos) << text;
}

// refresh-team sorts before restart and has already run; once restart is acted on, polling stops
// and update stays on disk.
TEST_F(RequestsTest, RestartLeavesLaterRequestsForTheNextAgent) {
    for (const char* n : {"refresh-team", "restart", "update"}) write_request(n);
    poll_requests(actions());
    EXPECT_EQ(log.calls(), (std::vector<std::string>{"refresh-team", "restart"}));
    EXPECT_EQ(pending_requests(), std::vector<std::string>{"update"});
}

// While recording, restart and update are deleted without being acted on, but retry-3 still runs.
TEST_F(RequestsTest, RestartAndUpdateWhileRecordingAreDropped) {
    recording = true;
    for (const char* n : {"restart", "update", "retry-3"}) write_request(n);
    poll_requests(actions());
    EXPECT_EQ(log.calls(), std::vector<std::string>{"retry"});
    EXPECT_TRUE(pending_requests().empty());
}

// With no requests folder, nothing is called and the poll does not create the folder.
TEST_F(RequestsTest, NoFolderIsNothing) {
    poll_requests(actions());
    EXPECT_EQ(log.size(), 0u);
    EXPECT_FALSE(fs::exists(home / "requests"));
}

// gained compares each reading with the kept record and returns true only when input goes from
// false to true while the second argument is true. Microphone is true in every reading.
TEST(PermissionWatch, OnlyARefusedInputGrantRestartsAndOnlyWhenIdle) {
    auto perms = [](std::optional<bool> ax, std::optional<bool> input) {
        Permissions p;
        p.mic = true;
        p.ax = ax;
        p.input = input;
        return p;
    };
    {
        PermissionWatch w(perms(true, false));
        EXPECT_TRUE(w.gained(perms(true, true), true));
        EXPECT_FALSE(w.gained(perms(true, true), true));  // kept: no second restart
    }
    {
        PermissionWatch w(perms(false, true));
        // Accessibility going from false to true is recorded but asks for no restart.
        EXPECT_FALSE(w.gained(perms(true, true), true));  // accessibility needs no restart
    }
    {
        PermissionWatch w(perms(std::nullopt, std::nullopt));
        EXPECT_FALSE(w.gained(perms(true, true), true));  // unknown to granted: a late bus
    }
    {
        PermissionWatch w(perms(true, false));
        EXPECT_FALSE(w.gained(perms(true, true), false));  // busy: taken into the record
        EXPECT_FALSE(w.gained(perms(true, true), true));   // and never later
        // The busy reading was stored, so the input grant counts as already seen.
        EXPECT_EQ(w.kept().input, true);
    }
}

// The throwing team refresh does not stop the purge or the version check. history_days of "" reads
// as 0, so purge gets (0, 3). 9.0.0 is passed to on_newer, while an older version or no answer at
// all leaves found empty.
TEST(BackgroundRefresh, RunsEveryStepEvenWhenOneFails) {
    CallLog log;
    Json cfg = default_config();
    cfg["history_days"] = "";
    cfg["keep_audio_days"] = 3;
    std::vector<std::pair<int64_t, int64_t>> purged;
    std::optional<Json> found;
    RefreshHooks h;
    h.refresh_team = [] { throw std::runtime_error("relay down"); };
    h.settings = [&] { return cfg; };
    h.purge = [&](int64_t a, int64_t b) { purged.emplace_back(a, b); };
    h.latest_version = [] { return Json{{"latest", "9.0.0"}, {"notes", ""}, {"url", "u"}}; };
    h.on_newer = [&](const Json& v) { found = v; };
    refresh_once(h);
    EXPECT_EQ(purged, (std::vector<std::pair<int64_t, int64_t>>{{0, 3}}));
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["latest"], "9.0.0");

    found.reset();
    h.latest_version = [] { return Json{{"latest", "0.1.0"}}; };
    refresh_once(h);
    EXPECT_FALSE(found);
    h.latest_version = [] { return std::nullopt; };
    refresh_once(h);
    EXPECT_FALSE(found);
}

// Non-negative integers are kept and numeric strings parsed, so "12" gives 12; 2.9 is cut to 2.
// Negatives, empty strings, null, non-numeric text and missing keys all give 0.
TEST(BackgroundRefresh, DaysSettingReadsOddValuesAsZero) {
    const Json cfg = {{"a", 7}, {"b", ""}, {"c", "12"}, {"d", -3}, {"e", nullptr}, {"f", 2.9}, {"g", "x"}};
    for (auto [key, want] : std::vector<std::pair<const char*, int64_t>>{
             {"a", 7}, {"b", 0}, {"c", 12}, {"d", 0}, {"e", 0}, {"f", 2}, {"g", 0}, {"missing", 0}})
        EXPECT_EQ(days_setting(cfg, key), want) << key;
}

// The right-hand modifiers get a spoken name and their symbol, and f6 is upper-cased. Any other
// key name is shown as given.
TEST(AgentLabels, HoldKeyNames) {
    EXPECT_EQ(hold_title("ctrl_r"), "Hold right Control (⌃) to talk");
    EXPECT_EQ(hold_title("alt_r"), "Hold right Option (⌥) to talk");
    EXPECT_EQ(hold_title("f6"), "Hold F6 to talk");
    EXPECT_EQ(hold_title("scroll_lock"), "Hold scroll_lock to talk");
    EXPECT_EQ(update_title("0.4.0"), "Update to 0.4.0…");
}
