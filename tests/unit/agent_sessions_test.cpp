// The session controller's gestures and listeners, on recording fakes and a real
// store in a temporary data folder. Time is stepped by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/settings.h"
#include "support/agent_harness.h"
#include "support/temp_dir.h"
#include "util/fs_atomic.h"
#include "util/text.h"

namespace {

// The HUD text that rows cancelling a recording expect, including the triple-tap and
// space-then-press rows that spoke no audio; the row that gives up processing expects the plain
// "Cancelled" instead.
const std::string CANCELLED_KEEPS = "Cancelled \u00B7 Super+Ctrl+V brings it back";

// Starts from default_config and overwrites top-level keys from `extra`, so a nested object in
// `extra` replaces the whole default value instead of merging into it; an empty `extra` returns
// the defaults unchanged.
Json settings_with(const Json& extra) {
    Json cfg = default_config();
    for (auto it = extra.begin(); it != extra.end(); ++it) cfg[it.key()] = it.value();
    return cfg;
}

// Keeps only the calls that start with `prefix` and strips it, in order. `rfind(prefix, 0) == 0`
// only matches at position 0, so it works as a starts-with test: with "mode:", "mode:dictate"
// gives "dictate" and "state:listening" is dropped.
std::vector<std::string> with_prefix(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c.substr(prefix.size()));
    return out;
}

// The member order matters. The folder and the environment variable exist before any harness is
// built. Destruction runs in reverse, so the harness goes first, while its folder and variable are
// still in place.
class AgentSessionsTest : public ::testing::Test {
protected:
    TempDir home;
    // The log that tests read at `home / "recorder.log"` sits in this folder, at its root and not
    // in a per-build data folder.
    ScopedEnv home_env{"QUILLORA_HOME", home.path().string()};
    std::unique_ptr<AgentHarness> h;

    // A controller on a data folder of its own (a new one per build).
    int builds = 0;
    // The old harness is destroyed before the new one is built. Each build gets data1, data2 and
    // so on, so a table row's store starts empty; GestureTable's single-entry assertion relies on
    // that.
    void build(const Json& extra = Json::object()) {
        h.reset();
        h = std::make_unique<AgentHarness>(home / ("data" + std::to_string(++builds)), settings_with(extra));
    }
    // Every test starts with a default harness; tests that need other settings call build again,
    // which replaces it.
    void SetUp() override { build(); }

    // Moves the clock to `offset` seconds after `t0`, firing timers on the way.
    double t0 = 0;
    // Row offsets are relative to `t0`, which each row resets. Time only moves forward: if the
    // clock is already at or past the target, as for a second step at the same offset, nothing
    // happens. For example, with t0 = 100 and a clock at 100.44, at(0.44) fires nothing more.
    void at(double offset) {
        double target = t0 + offset;
        if (target > h->clock.now()) h->threads.advance(target - h->clock.now());
    }
};

// `at` is in seconds after `t0`. `secs` is read only by "speak".
struct Step {
    double at;
    std::string what;  // press, release, space, control, other, esc, speak (seconds in `secs`)
    double secs = 0;
};

// Each row rebuilds the harness with its settings and replays its steps at their offsets. It then
// checks the cues, HUD mode changes, mute calls, messages, whether a recording is still open, what
// reached processing, microphone balance and the store.
TEST_F(AgentSessionsTest, GestureTable) {
    struct Row {
        const char* name;
        Json settings;
        std::vector<Step> steps;
        std::vector<std::string> cues;
        std::vector<std::string> hud_modes;
        std::vector<std::string> mute;
        int handed_over;         // sessions handed to processing
        std::string busy_mode;   // the mode processing shows ("" when nothing was handed over)
        bool recording_after;
        std::vector<std::string> messages;
        std::string stored;      // status of the entry left in the store ("" for none)
        // Modifier states the harness reports while the steps run; they are defaulted last so most
        // rows can leave them out.
        bool ctrl = false, shift = false;
    };
    // An empty object, so settings_with yields the plain defaults.
    const Json none = Json::object();
    // These thresholds can be read from the rows. A release 0.44 s after the press is a tap, and
    // 1.0 s is a hold. A press 0.4 s after a tap's release locks, and 0.6 s after starts a new
    // hold. After a lock, a press 0.6 s later finishes and 0.3 s later cancels. In the triple tap,
    // the third press comes 0.4 s after the locking one, so it cancels. Another key at 0.5 s drops
    // the hold and one at 1.2 s is ignored. Esc after 3 s of audio stores an entry, while 0.4 s
    // stores nothing.
    const Row rows[] = {
        {"hold, speak, release: a dictation", none,
         {{0, "press"}, {0.1, "speak", 1.0}, {1.0, "release"}},
         {"start", "stop"}, {"dictate"}, {}, 1, "dictate", false, {}, ""},
        {"release within 0.45 s: a tap", none,
         {{0, "press"}, {0.44, "release"}},
         {"start"}, {"dictate"}, {}, 0, "", false, {}, ""},
        {"tap then press within 0.5 s: hands-free; its release does nothing; next press finishes", none,
         {{0, "press"}, {0.3, "release"}, {0.7, "press"}, {0.9, "release"}, {5.9, "press"}, {6.0, "release"}},
         {"start", "lock", "stop"}, {"dictate", "handsfree"}, {}, 1, "dictate", false, {}, ""},
        {"tap then press 0.6 s after the release: a new hold", none,
         {{0, "press"}, {0.3, "release"}, {0.9, "press"}},
         {"start", "start"}, {"dictate", "dictate"}, {}, 0, "", true, {}, ""},
        {"triple tap cancels the locked recording", none,
         {{0, "press"}, {0.3, "release"}, {0.7, "press"}, {0.8, "release"}, {1.1, "press"}, {1.2, "release"}},
         {"start", "lock", "cancel"}, {"dictate", "handsfree"}, {}, 0, "", false, {CANCELLED_KEEPS}, ""},
        {"space locks; release goes on; press 0.6 s after the lock finishes", none,
         {{0, "press"}, {0.6, "space"}, {1.0, "release"}, {1.2, "press"}, {1.3, "release"}},
         {"start", "lock", "stop"}, {"dictate", "handsfree"}, {}, 1, "dictate", false, {}, ""},
        {"space, then press 0.3 s after the lock cancels", none,
         {{0, "press"}, {0.6, "space"}, {0.7, "release"}, {0.9, "press"}},
         {"start", "lock", "cancel"}, {"dictate", "handsfree"}, {}, 0, "", false, {CANCELLED_KEEPS}, ""},
        {"control held before the press: a command", Json{{"hotkey", "f6"}},
         {{0, "press"}, {1.0, "release"}},
         {"start", "stop"}, {"command"}, {}, 1, "command", false, {}, "", true},
        {"control held, command mode off: a dictation", Json{{"hotkey", "f6"}, {"command_mode", false}},
         {{0, "press"}, {1.0, "release"}},
         {"start", "stop"}, {"dictate"}, {}, 1, "dictate", false, {}, "", true},
        {"control held with a control hold key: a dictation", Json{{"hotkey", "ctrl_r"}},
         {{0, "press"}, {1.0, "release"}},
         {"start", "stop"}, {"dictate"}, {}, 1, "dictate", false, {}, "", true},
        {"shift held with a control hold key: a command", Json{{"hotkey", "fn"}},
         {{0, "press"}, {1.0, "release"}},
         {"start", "stop"}, {"command"}, {}, 1, "command", false, {}, "", false, true},
        {"shift held with another hold key: a dictation", Json{{"hotkey", "f6"}},
         {{0, "press"}, {1.0, "release"}},
         {"start", "stop"}, {"dictate"}, {}, 1, "dictate", false, {}, "", false, true},
        {"control during the hold turns it into a command", none,
         {{0, "press"}, {0.5, "control"}, {1.5, "release"}},
         {"start", "stop"}, {"dictate", "command"}, {}, 1, "command", false, {}, ""},
        {"a locked command keeps its HUD mode", none,
         {{0, "press"}, {0.3, "control"}, {0.6, "space"}, {1.0, "release"}, {3.0, "press"}},
         {"start", "lock", "stop"}, {"dictate", "command"}, {}, 1, "command", false, {}, ""},
        {"another key within 1.0 s drops the hold silently", none,
         {{0, "press"}, {0.5, "other"}, {0.7, "release"}},
         {"start"}, {"dictate"}, {}, 0, "", false, {}, ""},
        {"another key after 1.0 s is ignored", none,
         {{0, "press"}, {1.2, "other"}, {2.0, "release"}},
         {"start", "stop"}, {"dictate"}, {}, 1, "dictate", false, {}, ""},
        {"another key while locked is ignored", none,
         {{0, "press"}, {0.2, "space"}, {0.5, "other"}},
         {"start", "lock"}, {"dictate", "handsfree"}, {}, 0, "", true, {}, ""},
        {"a press while holding changes nothing", none,
         {{0, "press"}, {0.5, "press"}, {1.0, "release"}},
         {"start", "stop"}, {"dictate"}, {}, 1, "dictate", false, {}, ""},
        {"esc while recording 3 s keeps the audio, even with audio retention off", Json{{"keep_audio_days", 0}},
         {{0, "press"}, {0.1, "speak", 3.0}, {3.0, "esc"}},
         {"start", "cancel"}, {"dictate"}, {}, 0, "", false, {CANCELLED_KEEPS}, "cancelled"},
        {"esc after 0.4 s of audio keeps nothing", none,
         {{0, "press"}, {0.1, "speak", 0.4}, {0.5, "esc"}},
         {"start", "cancel"}, {"dictate"}, {}, 0, "", false, {CANCELLED_KEEPS}, ""},
        {"esc while processing gives the dictation up", none,
         {{0, "press"}, {0.1, "speak", 1.0}, {1.0, "release"}, {1.5, "esc"}},
         {"start", "stop", "cancel"}, {"dictate"}, {}, 0, "dictate", false, {"Cancelled"}, ""},
        {"mute_music: a 0.1 s tap never mutes", Json{{"mute_music", true}},
         {{0, "press"}, {0.1, "release"}, {1.0, "other"}},
         {"start"}, {"dictate"}, {"unmute"}, 0, "", false, {}, ""},
        {"mute_music: a 1 s hold mutes after 0.18 s and unmutes at the end", Json{{"mute_music", true}},
         {{0, "press"}, {1.0, "release"}},
         {"start", "stop"}, {"dictate"}, {"mute", "unmute"}, 1, "dictate", false, {}, ""},
        {"sounds off: no cue", Json{{"sounds", false}},
         {{0, "press"}, {1.0, "release"}},
         {}, {"dictate"}, {}, 1, "dictate", false, {}, ""},
    };
    // SCOPED_TRACE tags each failure with the row's name, because every row shares this one test.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        build(row.settings);
        // The modifiers are set on the fresh harness before the first step, so they are already in
        // place when the press is handled.
        h->ctrl = row.ctrl;
        h->shift = row.shift;
        // The clock carries on from the previous row, so offsets are taken from the time at which
        // this row starts.
        t0 = h->clock.now();
        // The reference is taken after build, because build replaces the harness and its app.
        QuilloraApp& app = *h->app;
        // A step whose `what` matches none of these strings does nothing, so a misspelled step
        // would pass silently.
        for (const Step& step : row.steps) {
            at(step.at);
            if (step.what == "press") {
                app.on_press();
            } else if (step.what == "release") {
                app.on_release();
            } else if (step.what == "space") {
                app.on_lock();
            } else if (step.what == "control") {
                app.on_command();
            } else if (step.what == "other") {
                app.on_other_key();
            } else if (step.what == "esc") {
                app.on_cancel();
            } else if (step.what == "speak") {
                // The number of seconds comes from the step's `secs` field.
                h->speak(step.secs);
            }
        }
        h->threads.advance(0.5);  // any timer still due (the mute delay)
        // Cue and mute calls are compared in full and in order; from the HUD only the "mode:"
        // calls count, stripped to the mode name.
        EXPECT_EQ(h->cues->calls(), row.cues);
        EXPECT_EQ(with_prefix(h->hud->calls(), "mode:"), row.hud_modes);
        EXPECT_EQ(h->mute->calls(), row.mute);
        EXPECT_EQ(h->hud->messages(), row.messages);
        // The flag and the stored session pointer must agree, so a session that ended must also
        // have been cleared.
        EXPECT_EQ(app.is_recording(), row.recording_after);
        EXPECT_EQ(app.session.load() != nullptr, row.recording_after);
        // Workers have not run yet, so each handed-over session is still at its first stage,
        // "transcribing", with one deadline per stage.
        BusyView busy = app.busy_view();
        EXPECT_EQ(static_cast<int>(busy.stages.size()), row.handed_over);
        EXPECT_EQ(busy.deadlines.size(), busy.stages.size());
        for (const auto& [id, stage] : busy.stages) EXPECT_EQ(stage, "transcribing");
        // The mode is checked only when the row names one. The esc-while-processing row expects
        // zero stages but still the mode "dictate", so the mode outlives the work it described.
        if (!row.busy_mode.empty()) EXPECT_EQ(busy.mode, row.busy_mode);
        // Every session that ended closed the microphone it opened.
        EXPECT_EQ(h->mic->closed(), h->mic->opened() - (row.recording_after ? 1 : 0));

        // The cancelled recording's entry is written by a worker.
        h->threads.run_spawned();
        // This row's data folder is new, so the store holds only what this row wrote.
        Json entries = h->app->store().entries(10);
        if (row.stored.empty()) {
            // Entries with other statuses are allowed here; only a cancelled one would be wrong.
            for (const auto& e : entries) EXPECT_NE(e["status"], "cancelled");
        } else {
            // Only the esc-after-3-s row gets here. Its entry has no text but keeps audio, despite
            // keep_audio_days being 0, and its duration comes from speak(3.0) to within 0.05 s.
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0]["status"], row.stored);
            EXPECT_EQ(entries[0]["text"], "");
            EXPECT_TRUE(entries[0]["has_audio"].get<bool>());
            EXPECT_NEAR(entries[0]["duration"].get<double>(), 3.0, 0.05);
            EXPECT_EQ(entries[0]["mode"], "dictate");
        }
    }
}

// A press sets the HUD mode at once. It queues one main-loop task that sets the listening state
// and shows the HUD, and it captures the focused app's context on a spawned worker. Until that
// worker runs, the session reports its context as not ready. The capture is asked for text because
// context awareness is on by default.
TEST_F(AgentSessionsTest, AStartedSessionShowsTheHudOnTheMainThreadAndCapturesTheContext) {
    h->focus->set_record(Json{{"app", "Editor"}, {"bundle", "editor"}});
    h->app->on_press();
    // Mode at once, state and show only once the main loop runs.
    EXPECT_EQ(h->hud->calls(), (std::vector<std::string>{"mode:dictate"}));
    EXPECT_EQ(h->threads.run_main(), 1u);
    EXPECT_EQ(h->hud->calls(), (std::vector<std::string>{"mode:dictate", "state:listening", "show"}));

    // Holding a shared_ptr keeps the session alive for the checks, whatever the controller does
    // with its own pointer.
    std::shared_ptr<Session> s = h->app->session.load();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->ctx_ready());
    h->threads.run_spawned();
    EXPECT_TRUE(s->ctx_ready());
    EXPECT_EQ(s->ctx()["app"], "Editor");
    EXPECT_EQ(h->focus->captures(), (std::vector<bool>{true}));
}

// Text is wanted from the focus capture when context awareness or auto-learn is on, or when the
// session is a command. With f6 as the hold key, a held Control makes the press a command, which
// it would not do with a Control hold key.
TEST_F(AgentSessionsTest, TheContextWantsTextOnlyWhenSomethingReadsIt) {
    struct Row {
        const char* name;
        Json settings;
        bool command;
        bool want_text;
    };
    const Row rows[] = {
        {"context awareness on", Json{{"auto_learn", false}}, false, true},
        {"auto-learn on", Json{{"context_awareness", false}}, false, true},
        {"both off", Json{{"context_awareness", false}, {"auto_learn", false}}, false, false},
        {"both off, but a command", Json{{"context_awareness", false}, {"auto_learn", false}}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json extra = row.settings;
        extra["hotkey"] = "f6";
        // A fresh harness per row, so `captures()` holds exactly this press's one capture.
        build(extra);
        h->ctrl = row.command;
        h->app->on_press();
        h->threads.run_spawned();
        EXPECT_EQ(h->focus->captures(), (std::vector<bool>{row.want_text}));
    }
}

// A capture that fails still marks the context ready, with an empty object, and the recording goes
// on.
TEST_F(AgentSessionsTest, AFailedCaptureLeavesAnEmptyReadyContext) {
    h->focus->fail_capture = true;
    h->app->on_press();
    h->threads.run_spawned();
    std::shared_ptr<Session> s = h->app->session.load();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->ctx_ready());
    EXPECT_EQ(s->ctx(), Json::object());
    EXPECT_TRUE(h->app->is_recording());
}

// A microphone that fails to open ends the session inside on_press. The start cue has already
// played, mute is undone, a message and a log line appear, and no session is left. The delayed
// mute then finds nothing to mute.
TEST_F(AgentSessionsTest, AMicrophoneThatDoesNotOpenEndsTheSessionAndTheNextPressTriesAgain) {
    build(Json{{"mute_music", true}});
    h->mic->fail_open = true;
    h->app->on_press();
    EXPECT_FALSE(h->app->is_recording());
    EXPECT_FALSE(h->app->session.load());
    EXPECT_EQ(h->cues->calls(), (std::vector<std::string>{"start"}));
    EXPECT_EQ(h->mute->calls(), (std::vector<std::string>{"unmute"}));
    EXPECT_EQ(h->hud->messages(), (std::vector<std::string>{"Microphone didn't start \u00B7 try again"}));
    h->threads.advance(0.5);  // the mute timer finds no session
    EXPECT_EQ(h->mute->count("mute"), 0u);
    // The log is read from the home folder's root, where the harness writes it.
    std::string log = read_file(home / "recorder.log").value_or("");
    EXPECT_NE(log.find("press: mic did not open"), std::string::npos) << log;

    h->app->on_release();  // nothing open: nothing happens
    h->mic->fail_open = false;
    // One second puts the next press well past the 0.5 s window after a release that GestureTable
    // treats as the start of hands-free.
    h->threads.advance(1.0);
    h->app->on_press();
    EXPECT_TRUE(h->app->is_recording());
}

// When model_failed is set, a press clears the flag, shows a message and starts a model load on a
// spawned worker instead of opening the microphone. The load only counts once that worker runs.
TEST_F(AgentSessionsTest, APressAfterAFailedModelLoadStartsALoadInsteadOfRecording) {
    StateChange failed;
    failed.model_failed = true;
    h->app->state.set(failed);
    h->app->on_press();
    EXPECT_FALSE(h->app->is_recording());
    EXPECT_EQ(h->mic->opened(), 0);
    EXPECT_FALSE(h->app->state.get().model_failed);
    EXPECT_EQ(h->hud->last_message(), "Getting the voice model \u00B7 try again in a moment");
    EXPECT_EQ(h->model_loads.load(), 0);  // on a worker of its own
    h->threads.run_spawned();
    EXPECT_EQ(h->model_loads.load(), 1);

    h->app->on_release();
    // Waiting clears the gesture windows, so the next press is read as an ordinary hold.
    h->threads.advance(1.0);
    h->app->on_press();  // the flag is clear: an ordinary session
    EXPECT_TRUE(h->app->is_recording());
}

// Two dictations are each spoken for 1 s and released, so both wait in processing. One Esc gives
// up both of them, with a single message and a single cancel cue, and it empties both the stages
// and the deadlines.
TEST_F(AgentSessionsTest, EscWhileTwoDictationsProcessGivesBothUpOnce) {
    QuilloraApp& app = *h->app;
    std::vector<int64_t> ids;
    for (int i = 0; i < 2; ++i) {
        app.on_press();
        ids.push_back(app.session.load()->id);
        h->speak(1.0);
        // The 1 s of speech lies between the press and the release, so each session is long enough
        // to be handed over rather than read as a tap.
        h->threads.advance(1.0);
        app.on_release();
        // The pause before the next press keeps it out of the lock window that follows a release.
        h->threads.advance(1.0);
    }
    EXPECT_EQ(app.busy_view().stages.size(), 2u);
    EXPECT_TRUE(app.is_busy());
    app.on_cancel();
    EXPECT_EQ(h->hud->messages(), (std::vector<std::string>{"Cancelled"}));
    EXPECT_EQ(h->cues->count("cancel"), 1u);
    EXPECT_TRUE(app.busy_view().stages.empty());
    EXPECT_TRUE(app.busy_view().deadlines.empty());
    EXPECT_FALSE(app.is_busy());
    for (int64_t id : ids) EXPECT_TRUE(app.given_up(id));
    // Nothing left: another Esc does nothing.
    app.on_cancel();
    EXPECT_EQ(h->hud->messages().size(), 1u);
}

// Three taps, each 0.2 s long, open three sessions whose ids come out consecutive and start at 1
// or more. The 1 s pause keeps each press from locking the previous tap.
TEST_F(AgentSessionsTest, SessionIdsComeFromOneCounter) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        h->app->on_press();
        ids.push_back(h->app->session.load()->id);
        h->threads.advance(0.2);
        h->app->on_release();  // a tap
        h->threads.advance(1.0);
    }
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[1] + 1);
    EXPECT_GE(ids[0], 1);
}

TEST_F(AgentSessionsTest, TheListenersGetTheHandlersAndLockFreePredicates) {
    // With the right Control key as the hold key, the combo listener is told that push-to-talk is
    // Control (`ptt_is_ctrl`).
    build(Json{{"hotkey", "ctrl_r"}});
    h->app->_start_hotkeys();
    FakeHoldKeyListener* hold = h->listeners.hold();
    FakeKeyComboListener* combos = h->listeners.combos();
    ASSERT_TRUE(hold && combos);
    EXPECT_TRUE(hold->started);
    EXPECT_TRUE(combos->started);
    EXPECT_EQ(hold->key, "ctrl_r");
    EXPECT_TRUE(combos->args.ptt_is_ctrl);
    EXPECT_EQ(combos->args.hold_key, "ctrl_r");

    // The hold key's callbacks are the press and release handlers.
    EXPECT_FALSE(combos->args.is_recording());
    EXPECT_FALSE(combos->args.is_busy());
    // The combo listener's ptt_down reports the hold listener's `down` state.
    hold->down = true;
    EXPECT_TRUE(combos->args.ptt_down());
    // Calling the hold listener's start callback has the same effect as a press: a session opens,
    // and both predicates turn true.
    hold->on_start();
    EXPECT_TRUE(combos->args.is_recording());
    EXPECT_TRUE(combos->args.is_busy());
    combos->args.on_lock();
    EXPECT_TRUE(h->app->session.load()->locked);
    combos->args.on_command();
    EXPECT_EQ(h->app->session.load()->mode(), "command");
    combos->args.on_cancel();
    EXPECT_FALSE(combos->args.is_recording());

    // command_enabled follows the setting at each call.
    EXPECT_TRUE(combos->args.command_enabled());
    // The current settings are copied, edited and set back. The predicate reads them again when it
    // is called, so no rebuild is needed for this change.
    Json cfg = *h->app->settings();
    cfg["command_mode"] = false;
    h->app->set_settings(cfg);
    EXPECT_FALSE(combos->args.command_enabled());

    // A new hold key: both listeners are stopped and built again.
    cfg["hotkey"] = "f6";
    h->app->set_settings(cfg);
    // The recorded events show the restart order: combos stop before hold, and hold starts again
    // before combos.
    h->app->_restart_hotkeys();
    EXPECT_EQ(h->listeners.events.calls(),
              (std::vector<std::string>{"hold:start:ctrl_r", "combos:start", "combos:stop", "hold:stop",
                                        "hold:start:f6", "combos:start"}));
    // Two hold listeners have been built in all: the first one, and the one for f6.
    EXPECT_EQ(h->listeners.holds_built(), 2u);
    EXPECT_EQ(h->listeners.hold()->key, "f6");
    EXPECT_FALSE(h->listeners.combos()->args.ptt_is_ctrl);
}

// Five learned words give one "learn" cue. They are joined with ", " and cut to 48 characters: the
// four words and separators before the fifth reach 45, so only three letters of the fifth word
// remain. Messages last 2.4 s by default, _message takes its own duration, and _done holds for
// 0.85 s.
TEST_F(AgentSessionsTest, LearnedWordsPlayTheCueAndShowACutMessage) {
    h->app->_learned({"Kubernetes", "PostgreSQL", "Quillora", "Wireguard", "Zanzibar"});
    EXPECT_EQ(h->cues->calls(), (std::vector<std::string>{"learn"}));
    // The joined words are cut to their first 48 characters.
    EXPECT_EQ(h->hud->last_message(),
              "Added to dictionary: Kubernetes, PostgreSQL, Quillora, Wireguard, Zan");
    EXPECT_NEAR(h->app->_msg_until.load(), h->clock.now() + 2.4, 1e-9);
    h->app->_message("x", 60);
    EXPECT_NEAR(h->app->_msg_until.load(), h->clock.now() + 60, 1e-9);
    h->app->_done();
    EXPECT_NEAR(h->app->_done_until.load(), h->clock.now() + 0.85, 1e-9);
}

}  // namespace
