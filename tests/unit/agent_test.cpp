// The running agent around the controller, with every service a recording fake,
// a clock the test steps and the tray kept in memory: start-up, the menu, model
// loading, the tick's rules and the housekeeping it drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/agent.h"
#include "app/agent_labels.h"
#include "data/requests.h"
#include "data/settings.h"
#include "support/agent_fakes.h"
#include "support/agent_harness.h"
#include "support/fake_tray.h"
#include "support/temp_dir.h"
#include "util/fs_atomic.h"

namespace fs = std::filesystem;

namespace {

// The fixture inherits the fake services (clock, threads, recognizer, recorder, system and the
// others), so tests use them without qualification. The shell's alert, quit, exit and model-build
// callbacks record into the fields below.
class AgentTest : public ::testing::Test, protected FakeAgentServices {
protected:
    TempDir dir;
    // The data folder and HOME both point into the temporary folder, so settings, requests and the
    // log stay inside it.
    ScopedEnv data_env{"QUILLORA_HOME", (dir / "data").string()};
    ScopedEnv home_env{"HOME", (dir / "home").string()};
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    std::vector<AlertOptions> alerts;
    // The button index every alert returns. The tests treat 1 as Later and 0 as Install.
    int alert_answer = 1;
    std::vector<int> exits;
    int quits = 0;
    // When set, the shell's model builder throws, as a failed download would.
    bool model_fails = false;
    std::vector<std::string> models_built;
    std::optional<Json> relay_version;
    // click_update compares this count against `alerts` to tell whether a click showed anything
    // before the main loop ran.
    size_t asked = 0;  // alerts seen before the latest menu click
    std::unique_ptr<Agent> agent;

    // The config is saved into this folder by make, so it must exist before then.
    void SetUp() override { fs::create_directories(dir / "data"); }
    void TearDown() override {
        // The fake thread pool is joined before the agent is destroyed.
        threads.join();
        agent.reset();
    }

    // Writes a config with onboarding done, launch-at-login off and a loopback relay URL, with
    // `extra` laid over it. It then builds the agent on fake services and a shell whose callbacks
    // record into the fixture.
    void make(const Json& extra = Json::object(), bool background = true) {
        Json cfg = default_config();
        cfg["onboarded"] = true;
        cfg["launch_at_login"] = false;
        cfg["relay_url"] = "http://127.0.0.1:9";
        for (auto it = extra.begin(); it != extra.end(); ++it) cfg[it.key()] = it.value();
        save_config(cfg);

        AgentServices s = services(dir / "data");

        AgentShell shell;
        shell.tray = tray;
        shell.alert = [this](const AlertOptions& a) {
            alerts.push_back(a);
            return alert_answer;
        };
        shell.quit = [this] { ++quits; };
        shell.exit_now = [this](int status) { exits.push_back(status); };
        shell.build_transcriber = [this](const std::string& size, const std::string& language, bool translate,
                                         const std::function<void(const std::string&)>&) {
            // The name is recorded before the throw, so a failed load still appears in
            // `models_built`; the model-load test expects "base.en" twice for that reason.
            models_built.push_back(model_name(size, language, translate));
            if (model_fails) throw std::runtime_error("no network");
            return std::make_shared<const Transcriber>(recognizer, model_name(size, language, translate), language,
                                                       translate);
        };
        // No update is offered unless a test sets `relay_version`.
        shell.latest_version = [this] { return relay_version; };
        shell.refresh_team = [] {};
        shell.background = background;
        shell.background_refresh = false;
        agent = std::make_unique<Agent>(std::move(s), std::move(shell));
    }

    // Start-up with the model loaded.
    void start_ready(const Json& extra = Json::object()) {
        make(extra);
        agent->start();
        threads.run_spawned();
        agent->_tick();
    }

    std::string status() { return tray->item_title("status"); }
    std::string log() { return read_file(dir / "data" / "recorder.log").value_or(""); }
    // A settings change saved by someone else, with a modification time of its own.
    void window_saves(const std::function<void(Json&)>& change) {
        Json cfg = load_config();
        change(cfg);
        save_config(cfg);
        fs::last_write_time(dir / "data" / "config.json",
                            fs::last_write_time(dir / "data" / "config.json") + std::chrono::seconds(5));
    }
};

}  // namespace

// Building the agent recovers the mute state, prepares the cues, hands the HUD a level provider
// and prewarms it, and builds the menu. AI cleanup starts checked, the tray's secondary action is
// "open", and the status reads "Starting…". A failed cue preparation makes the constructor throw.
TEST_F(AgentTest, ConstructionRepairsPreparesAndBuildsTheMenu) {
    make();
    EXPECT_EQ(mute->calls(), std::vector<std::string>{"recover"});
    EXPECT_EQ(cues->calls(), std::vector<std::string>{"prepare"});
    EXPECT_EQ(hud->calls(), (std::vector<std::string>{"level_provider", "prewarm"}));
    std::vector<std::string> titles;
    // Separators are written as "---" so the whole menu can be compared as one list.
    for (const auto& i : tray->items()) titles.push_back(i.kind == TrayItem::Kind::separator ? "---" : i.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Hold right Control (⌃) to talk", "Starting…", "---",
                                                "Paste last transcript  Super+Ctrl+V",
                                                "Copy last transcript  Super+Ctrl+C", "---", "AI cleanup",
                                                "Open Quillora…", "Scratchpad", "Settings…", "---",
                                                "Check for updates", "Quit Quillora"}));
    EXPECT_TRUE(tray->checked("cleanup"));
    EXPECT_EQ(tray->secondary(), "open");
    EXPECT_EQ(agent->app().state.get().status, "Starting…");

    cues->fail_prepare = true;
    EXPECT_THROW(make(), std::runtime_error);
}

// A window opens as "welcome" when onboarding is not done. It opens as the main window when the
// agent runs in the foreground and the boot was long ago. It does not open in the background, or
// when the boot was only 60 s ago. The login item is switched on in every case, because it reports
// disabled while the setting is on.
TEST_F(AgentTest, WindowAndLoginItemAtStart) {
    struct Case {
        bool onboarded, background;
        double booted_ago;
        std::string want;  // "" none, else the open_window call
    };
    for (const Case& c : std::vector<Case>{{false, true, 1e9, "open_window:welcome"},
                                           {true, false, 1e9, "open_window:"},
                                           {true, true, 1e9, ""},
                                           {true, false, 60, ""}}) {
        system->clear();
        system->login_status = "disabled";
        system->booted_ago = c.booted_ago;
        // This overrides make's default of launch_at_login false.
        make({{"onboarded", c.onboarded}, {"launch_at_login", true}}, c.background);
        agent->start();
        auto calls = system->calls();
        // The count is only used as a yes or no: whether any open_window call happened.
        const bool opened = std::count_if(calls.begin(), calls.end(),
                                          [](const std::string& s) { return s.rfind("open_window:", 0) == 0; });
        EXPECT_EQ(opened ? 1 : 0, c.want.empty() ? 0 : 1) << c.onboarded << c.background << c.booted_ago;
        if (!c.want.empty()) EXPECT_EQ(system->count(c.want), 1u);
        EXPECT_EQ(system->count("set_login_item:on"), 1u);  // it was disabled
        // Pending workers run and the agent is dropped before the next case builds its own.
        threads.run_spawned();
        agent.reset();
    }
}

// While the model loads, the tray shows the loading glyph and "Starting…". After the failing
// worker runs, the status says the download failed and the glyph stays on loading. A press then
// starts a second load, and once that load succeeds the tray turns ready.
TEST_F(AgentTest, ModelLoadShowsOnTheTrayAndAFailureIsRetriedByAPress) {
    model_fails = true;
    make();
    agent->start();
    agent->_tick();
    EXPECT_EQ(tray->glyph(), GLYPH_LOADING);
    EXPECT_EQ(status(), "Starting…");
    threads.run_spawned();
    agent->_tick();
    EXPECT_EQ(status(), "Voice model didn't download · check your internet");
    EXPECT_EQ(tray->glyph(), GLYPH_LOADING);

    model_fails = false;
    agent->app().on_press();  // a press after a failed load loads again, no recording
    threads.run_spawned();
    agent->_tick();
    EXPECT_EQ(models_built, (std::vector<std::string>{"base.en", "base.en"}));
    EXPECT_EQ(status(), "Ready · hold to talk");
    EXPECT_EQ(tray->glyph(), GLYPH_IDLE);
    EXPECT_NE(agent->app().transcriber(), nullptr);
}

// With a one-minute limit, the first tick warns once and a second tick does not warn again. After
// 60.5 s the tick ends the recording and hands it to processing. Another 200 s passes the
// deadline, so the watchdog gives the run up, shows a message and goes back to ready. The HUD
// hides 3 s later.
TEST_F(AgentTest, TickShowsRecordingAndEnforcesTheTimeLimit) {
    start_ready({{"max_minutes", 1}});
    agent->app().on_press();
    ASSERT_TRUE(agent->app().session.load());
    hud->clear();
    clock.advance(Agent::TICK_S);
    agent->_tick();
    EXPECT_EQ(tray->glyph(), GLYPH_RECORDING);
    EXPECT_EQ(status(), "Listening…  (Esc to cancel)");
    EXPECT_EQ(cues->count("warn"), 1u);  // a one-minute limit warns at the first tick
    EXPECT_EQ(hud->count("state:listening"), 1u);
    agent->_tick();
    EXPECT_EQ(cues->count("warn"), 1u);

    // Samples are fed so the session has audio to hand over when it ends.
    mic->feed(std::vector<float>(16000, 0.2f));
    clock.advance(60.5);
    agent->_tick();
    EXPECT_FALSE(agent->app().session.load());  // finished at the limit
    EXPECT_EQ(tray->glyph(), GLYPH_BUSY);
    EXPECT_EQ(status(), "Transcribing…");

    // The watchdog gives the run up once its deadline passed.
    clock.advance(200);
    agent->_tick();
    EXPECT_EQ(hud->last_message(), "That took too long · Super+Ctrl+V to try again");
    EXPECT_NE(log().find("still processing past its deadline; giving up on it"), std::string::npos);
    EXPECT_EQ(status(), "Ready · hold to talk");
    EXPECT_EQ(hud->calls().back(), "show");  // the message shows while its time runs
    clock.advance(3);
    agent->_tick();
    EXPECT_EQ(hud->calls().back(), "hide");
}

// An empty max_minutes falls back to a limit that warns at 19 minutes. One second before, nothing
// happens; one second after, there is a single warning and the recording goes on.
TEST_F(AgentTest, DefaultLimitWarnsAfterNineteenMinutes) {
    start_ready({{"max_minutes", ""}});
    agent->app().on_press();
    clock.advance(19 * 60 - 1);
    agent->_tick();
    EXPECT_EQ(cues->count("warn"), 0u);
    clock.advance(2);
    agent->_tick();
    EXPECT_EQ(cues->count("warn"), 1u);
    EXPECT_TRUE(agent->app().session.load());
}

// Every two seconds an idle agent lets go of decoding memory left unused for
// KEEP_DECODERS_S; never while a dictation records or is processed.
TEST_F(AgentTest, IdleHousekeepingReleasesKeptDecodingMemory) {
    // start_ready has already released once, with KEEP_DECODERS_S as the age.
    start_ready();
    EXPECT_EQ(recognizer->released(), std::vector<double>{Agent::KEEP_DECODERS_S});
    agent->_tick();
    EXPECT_EQ(recognizer->released().size(), 1u) << "not before two seconds have passed";
    threads.advance(Agent::CHECK_EVERY_S);
    agent->app().on_press();
    agent->_tick();
    EXPECT_EQ(recognizer->released().size(), 1u) << "not while recording";
    agent->app().on_cancel();
    threads.advance(Agent::CHECK_EVERY_S);
    agent->_tick();
    EXPECT_EQ(recognizer->released().size(), 2u);
}

// A wedged recorder does not restart the agent while it records. Once the recording is cancelled,
// the next tick relaunches, exits with status 0 and unmutes first.
TEST_F(AgentTest, WedgedRecorderRestartsOnlyWhenIdle) {
    start_ready();
    agent->app().on_press();
    recorder->wedged = true;
    agent->_tick();
    EXPECT_TRUE(exits.empty());
    agent->app().on_cancel();
    agent->_tick();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(system->count("relaunch"), 1u);
    EXPECT_EQ(mute->calls().back(), "unmute");
    EXPECT_NE(log().find("restarting: the audio system hung a stream start/stop"), std::string::npos);
}

// A changed config picked up by the tick applies each of its settings. The hold listener is
// rebuilt once and the tray retitled, cleanup is unchecked, the microphone switched and the login
// item turned on. German loads "base" rather than an English-only model. A change to sounds alone
// rebuilds nothing.
TEST_F(AgentTest, SettingsSavedElsewhereApplyTheirChanges) {
    start_ready({{"launch_at_login", false}});
    const size_t holds = listeners.holds_built();
    window_saves([](Json& c) {
        c["hotkey"] = "alt_r";
        c["language"] = "de";
        c["microphone"] = "USB Mic";
        c["launch_at_login"] = true;
        c["ai_cleanup"] = false;
    });
    agent->_tick();
    EXPECT_EQ(listeners.holds_built(), holds + 1);
    EXPECT_EQ(listeners.hold()->key, "alt_r");
    EXPECT_EQ(tray->item_title("hold"), "Hold right Option (⌥) to talk");
    EXPECT_FALSE(tray->checked("cleanup"));
    EXPECT_EQ(recorder->device(), "USB Mic");
    EXPECT_EQ(system->count("set_login_item:on"), 1u);
    threads.run_spawned();
    EXPECT_EQ(models_built.back(), "base");

    // Only sounds: nothing is rebuilt or loaded.
    const size_t loads = models_built.size();
    window_saves([](Json& c) { c["sounds"] = false; });
    agent->_tick();
    threads.run_spawned();
    EXPECT_EQ(listeners.holds_built(), holds + 1);
    EXPECT_EQ(models_built.size(), loads);
    EXPECT_FALSE(setting_bool(*agent->app().settings(), "sounds", true));

    // A damaged file reads as the defaults, said once in the log.
    write_text(dir / "data" / "config.json", "{ broken");
    // Each damaged write gets a later time, 20 s and then 30 s ahead, so each tick sees a change.
    // The file is read twice, yet the damage is logged once.
    fs::last_write_time(dir / "data" / "config.json", fs::file_time_type::clock::now() + std::chrono::seconds(20));
    agent->_tick();
    // The defaults apply, so the hold key goes back to ctrl_r.
    EXPECT_EQ(listeners.hold()->key, "ctrl_r");
    fs::last_write_time(dir / "data" / "config.json", fs::file_time_type::clock::now() + std::chrono::seconds(30));
    agent->_tick();
    const std::string text = log();
    const auto first = text.find("config.json is damaged");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("config.json is damaged", first + 1), std::string::npos);
}

// The menu switch updates both the settings in memory and the saved file. The next tick does not
// treat that save as an outside change, so it rebuilds no listener. A second click turns the
// setting back on.
TEST_F(AgentTest, CleanupSwitchSavesTheSettingWithoutReloadingIt) {
    start_ready();
    tray->click("cleanup");
    EXPECT_FALSE(tray->checked("cleanup"));
    EXPECT_FALSE(setting_bool(*agent->app().settings(), "ai_cleanup", true));
    EXPECT_FALSE(setting_bool(load_config(), "ai_cleanup", true));
    const size_t holds = listeners.holds_built();
    agent->_tick();
    EXPECT_EQ(listeners.holds_built(), holds);
    tray->click("cleanup");
    EXPECT_TRUE(setting_bool(load_config(), "ai_cleanup", false));
}

// Permissions are checked at the first tick. A tick 1.0 s later does not check them again. After
// 1.1 s more, which passes two seconds, the newly granted input permission is seen and the agent
// restarts with status 0.
TEST_F(AgentTest, PermissionGrantedWhileIdleRestartsEveryTwoSecondsAtMost) {
    Permissions before;
    before.mic = true;
    before.ax = true;
    before.input = false;
    system->set_permissions(before);
    start_ready();
    const size_t asked = system->count("perm_status");
    agent->_tick();
    clock.advance(1.0);
    agent->_tick();
    EXPECT_EQ(system->count("perm_status"), asked);  // checked at the first tick only
    Permissions granted = before;
    granted.input = true;
    system->set_permissions(granted);
    clock.advance(1.1);
    agent->_tick();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_NE(log().find("restarting: a permission was just granted"), std::string::npos);
}

TEST_F(AgentTest, RequestsAreTakenByTheTick) {
    start_ready();
    write_request("retry-7");
    write_request("refresh-team");
    write_request("restart");
    // The clock moves past two seconds before the tick that reads the requests.
    clock.advance(2.5);
    agent->_tick();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_NE(log().find("restarting: asked by the window"), std::string::npos);
    // A request named after "restart" waits for the next agent.
    EXPECT_EQ(pending_requests(), std::vector<std::string>{"retry-7"});
    EXPECT_EQ(threads.queued_spawned(), 1u);  // the team refresh before it
}

TEST_F(AgentTest, UpdateFoundRetitlesOnceAndLaterKeepsIt) {
    start_ready();
    // The menu's check: the relay and the install on workers, the question on the
    // main loop; runs them until nothing is left.
    const auto click_update = [this] {
        tray->click("update");
        EXPECT_TRUE(alerts.empty() || alerts.size() == asked) << "nothing shown before the main loop runs";
        while (threads.run_spawned() + threads.run_main() > 0) {
        }
        asked = alerts.size();
    };
    // Once an update is set, the next tick retitles the menu item with the latest version.
    // Answering Later keeps that title and installs nothing.
    agent->set_update(Json{{"latest", "0.9.0"}, {"notes", "New things."}, {"url", "https://x.invalid/u"}});
    agent->_tick();
    EXPECT_EQ(tray->item_title("update"), "Update to 0.9.0…");
    alert_answer = 1;  // Later
    click_update();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Quillora 0.9.0 is available");
    EXPECT_EQ(system->count("install_update:https://x.invalid/u 0.9.0"), 0u);
    agent->_tick();
    EXPECT_EQ(tray->item_title("update"), "Update to 0.9.0…");

    // The install is attempted, and the default outcome only shows a message without exiting. The
    // success outcome set next exits with status 0.
    alert_answer = 0;  // Install, which fails outside a packaged install
    click_update();
    EXPECT_EQ(system->count("install_update:https://x.invalid/u 0.9.0"), 1u);
    EXPECT_EQ(hud->last_message(), "Updates install from the packaged app only.");
    EXPECT_TRUE(exits.empty());
    system->update_outcome = {true, "Installing…"};
    click_update();
    EXPECT_EQ(exits, std::vector<int>{0});
}

// Copying with nothing dictated yet shows a message once its worker has run. The notes item opens
// the notes window and a middle click opens the main window. Quit calls the shell's quit once,
// stops the hold listener and unmutes last.
TEST_F(AgentTest, MenuActionsAndQuit) {
    start_ready();
    tray->click("copy_last");
    threads.run_spawned();
    EXPECT_EQ(hud->last_message(), "Nothing dictated yet");
    tray->click("notes");
    tray->middle_click();
    EXPECT_EQ(system->count("open_window:notes"), 1u);
    EXPECT_EQ(system->count("open_window:"), 1u);
    tray->click("quit");
    EXPECT_EQ(quits, 1);
    // The listener is gone with the agent; its record of events stays.
    EXPECT_EQ(listeners.events.count("hold:stop"), 1u);
    EXPECT_EQ(mute->calls().back(), "unmute");
}
