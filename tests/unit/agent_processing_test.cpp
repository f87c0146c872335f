// The processing road of finished dictations: a fake recogniser behind the real
// Transcriber, the real store in a temporary data folder, the real text rules and
// pipelines, and loopback servers playing the relay. Deliveries go to a recording
// injector; time is stepped by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "data/secrets.h"
#include "data/settings.h"
#include "support/agent_harness.h"
#include "support/ai_servers.h"
#include "support/http_server.h"
#include "util/fs_atomic.h"
#include "util/wav.h"

namespace {

namespace fs = std::filesystem;

// Saved as the team_code secret on each start unless with_team_code is cleared.
const std::string CODE = "tc-agent-7r2p1";
// The transcript the fake recogniser returns unless a test says otherwise.
const std::string SAID = "tell the team the build is green";

// home, relay and openrouter come from AiServersTest; start points the config at the two loopback
// servers.
class AgentProcessingTest : public AiServersTest {
protected:
    std::unique_ptr<AgentHarness> h;
    // Each start gets a data folder of its own (store, audio, settings, secrets).
    fs::path data;
    // Replaced on each start so QUILLORA_HOME follows the newest data folder.
    std::unique_ptr<ScopedEnv> data_env;
    // Numbers the data folders data1, data2 and so on, so no two starts share a store.
    int starts = 0;
    // The outcome table clears this for rows with no relay answer, so that start has no team code
    // and no AI.
    bool with_team_code = true;

    // h is declared before data_env and would otherwise be destroyed after it; resetting here
    // drops the controller while QUILLORA_HOME still points at its data folder.
    void TearDown() override { h.reset(); }

    // A controller on a new data folder whose config.json holds `extra`.
    void start(const Json& extra = Json::object(), bool model = true) {
        // The old controller goes before the environment variable changes under it.
        h.reset();
        data = home / ("data" + std::to_string(++starts));
        data_env.reset();  // gives the variable back before it is set again
        data_env = std::make_unique<ScopedEnv>("QUILLORA_HOME", data.string());
        // relay_url and openrouter_url always overwrite whatever extra holds, so every start talks
        // to the loopback servers.
        Json cfg = extra;
        cfg["relay_url"] = relay.url();
        cfg["openrouter_url"] = openrouter.url();
        write_text(data / "config.json", dump_json(cfg));
        if (with_team_code) save_secret("team_code", CODE);
        // The config reaches the controller through the file that was just written, read back by
        // load_config.
        h = std::make_unique<AgentHarness>(data, load_config());
        // With model false the voice model stays unloaded, which the waiting test relies on.
        if (model) h->model_ready();
        h->focus->set_record(Json{{"app", "Slack"}, {"bundle", "com.slack.Slack"}, {"editable", true}});
        // Reset to SAID on each start; rows that need another transcript call say again
        // afterwards.
        h->recognizer->say(SAID);
    }

    // Hold the key while `audio` is captured, release, and run every worker on
    // this thread. A command is asked for with Control during the hold.
    void dictate(const Audio& audio, bool command = false, const std::function<void()>& before_run = {}) {
        QuilloraApp& app = *h->app;
        // Control is pressed after the hold key, as the comment above requires for a command.
        app.on_press();
        if (command) app.on_command();
        h->mic->feed(audio);
        // The clock moves by the audio's length but at least half a second, so the hold's timers
        // fire: 2.0 s of tone advances 2.0, while 0.1 s advances 0.5.
        h->threads.advance(std::max(0.5, static_cast<double>(audio.size()) / SAMPLE_RATE));
        app.on_release();
        // Runs after the release but before any worker, so a test can change state in the gap
        // between handing over the recording and processing it.
        if (before_run) before_run();
        h->threads.run_spawned();
    }

    Json entries() const { return h->app->store().entries(100); }
    // The done indicator counts as shown while its end time lies after the test clock.
    bool done_shown() const { return h->app->_done_until.load() > h->clock.now(); }
};

// Each row gets a fresh start and data folder, so the entries, pasted text and messages checked
// belong to that row alone.
TEST_F(AgentProcessingTest, OutcomeTable) {
    struct Row {
        const char* name;
        Json settings;
        Audio audio;
        std::string transcript;
        std::optional<HttpResponse> relay;  // nothing: no AI set up at all
        bool command = false;
        std::vector<std::string> pasted;
        std::vector<std::string> copied;
        std::vector<std::string> messages;
        bool done = false;
        std::string stored_status;  // "" for no entry
        std::string stored_text;
        std::string stored_mode;
    };
    const Json none = Json::object();
    const Audio speech = tone(2.0);
    const HttpResponse clean = relay_reply("Tell the team the build is green.");
    // Audio(24000) and Audio(12800) are 1.5 s and 0.8 s of silence at 16 kHz. The longer one warns
    // about the microphone and the shorter one is dropped silently; neither stores an entry.
    const Row rows[] = {
        {"silence of 1.5 s", none, Audio(24000, 0.0f), SAID, clean, false, {}, {},
         {"No sound picked up \u00B7 check your microphone"}, false, "", "", ""},
        {"silence of 0.8 s", none, Audio(12800, 0.0f), SAID, clean, false, {}, {}, {}, false, "", "", ""},
        {"clean-up accepted", none, speech, SAID, clean, false, {"Tell the team the build is green."}, {}, {}, true,
         "ok", "Tell the team the build is green.", "dictate"},
        {"the AI fails: the raw text is pasted", none, speech, SAID, HttpResponse::json(500, "{}"), false,
         {"tell the team the build is green"}, {}, {"AI unavailable \u00B7 pasted the raw text"}, false, "raw",
         "tell the team the build is green", "dictate"},
        {"the clean-up is rejected: raw text, done, no message", none, speech, SAID, relay_reply("Green."), false,
         {"tell the team the build is green"}, {}, {}, true, "raw", "tell the team the build is green", "dictate"},
        {"no AI set up", none, speech, SAID, std::nullopt, false, {"tell the team the build is green"}, {},
         {"No AI set up \u00B7 pasted the raw text"}, false, "raw", "tell the team the build is green", "dictate"},
        {"clean-up off", Json{{"ai_cleanup", false}}, speech, SAID, clean, false,
         {"tell the team the build is green"}, {}, {}, true, "ok", "tell the team the build is green", "dictate"},
        {"empty transcript: an empty entry with its audio, even with history and audio off",
         Json{{"save_history", false}, {"keep_audio_days", 0}}, speech, "", clean, false, {}, {},
         {"Didn't catch that \u00B7 try again"}, false, "empty", "", "dictate"},
        {"save_history off: nothing stored", Json{{"save_history", false}}, speech, SAID, clean, false,
         {"Tell the team the build is green."}, {}, {}, true, "", "", ""},
        {"a command with an answer is copied", none, speech, "what is the capital of france",
         relay_reply("ANSWER: Paris."), true, {}, {"Paris."}, {"Answer copied \u00B7 Ctrl+V to paste it"}, false,
         "ok", "Paris.", "command"},
        {"a command with text is pasted", none, speech, "write a greeting", relay_reply("Hello there!"), true,
         {"Hello there!"}, {}, {}, true, "ok", "Hello there!", "command"},
        {"a command without AI", none, speech, "write a greeting", std::nullopt, true, {}, {},
         {"Command Mode needs a team code"}, false, "", "", ""},
        {"a command over the day's limit", none, speech, "write a greeting",
         HttpResponse::json(429, R"({"error": "daily_limit"})"), true, {}, {}, {"Today's AI limit is used up"},
         false, "", "", ""},
        {"a command with a code the relay does not know", none, speech, "write a greeting",
         HttpResponse::json(401, R"({"error": "bad_code"})"), true, {}, {}, {"Team code not recognised"}, false,
         "", "", ""},
        {"a command the AI fails", none, speech, "write a greeting", HttpResponse::json(500, "{}"), true, {}, {},
         {"AI unavailable \u00B7 try again"}, false, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The relay's answer is set before start, so it is in place for the request this row's
        // dictation makes.
        with_team_code = row.relay.has_value();
        if (row.relay) relay_answers(*row.relay);
        start(row.settings);
        h->recognizer->say(row.transcript);
        // say runs after start, which would otherwise reset the transcript to SAID.
        dictate(row.audio, row.command);

        EXPECT_EQ(h->injector->pasted(), row.pasted);
        EXPECT_EQ(h->injector->copied(), row.copied);
        EXPECT_EQ(h->hud->messages(), row.messages);
        EXPECT_EQ(done_shown(), row.done);
        // Whatever the outcome, no stage is left in the busy view and the app is idle.
        EXPECT_TRUE(h->app->busy_view().stages.empty());
        EXPECT_FALSE(h->app->is_busy());
        Json list = entries();
        // An empty stored_status means no entry is expected, so the field checks are skipped.
        if (row.stored_status.empty()) {
            EXPECT_TRUE(list.empty()) << list.dump();
            continue;
        }
        ASSERT_EQ(list.size(), 1u) << list.dump();
        EXPECT_EQ(list[0]["status"], row.stored_status);
        EXPECT_EQ(list[0]["text"], row.stored_text);
        EXPECT_EQ(list[0]["mode"], row.stored_mode);
    }
}

// Never loaded and still downloading each add up to 15 s of sleeps before giving up, while a
// failed model is not waited for. In all three cases the recogniser is never asked, nothing is
// stored and nothing is injected.
TEST_F(AgentProcessingTest, TheModelIsWaitedForUpTo15Seconds) {
    struct Row {
        const char* name;
        bool failed;
        std::string status;
        std::string message;
        double waited;
    };
    const Row rows[] = {
        {"never loaded", false, "Loading voice model\u2026", "Voice model isn't ready \u00B7 try again", 15.0},
        {"still downloading", false, "Downloading voice model (base.en)\u2026",
         "Still downloading the voice model \u00B7 try again soon", 15.0},
        {"failed", true, "Voice model didn't download \u00B7 check your internet",
         "Voice model isn't ready \u00B7 try again", 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(Json::object(), false);
        // The state changes once the recording was handed over.
        dictate(tone(1.0), false, [&] {
            StateChange c;
            c.model_failed = row.failed;
            c.status = row.status;
            h->app->state.set(c);
        });
        EXPECT_EQ(h->hud->messages(), (std::vector<std::string>{row.message}));
        // slept holds each sleep's length, so their sum is the total wait.
        std::vector<double> slept = h->threads.slept();
        EXPECT_NEAR(std::accumulate(slept.begin(), slept.end(), 0.0), row.waited, 1e-6);
        EXPECT_TRUE(h->recognizer->prompts().empty());
        EXPECT_TRUE(entries().empty());
        EXPECT_TRUE(h->injector->calls().empty());
    }

    // A model published during the wait is taken at the next look.
    start(Json{{"ai_cleanup", false}}, false);
    int looks = 0;
    // Each sleep counts as one look; on the tenth the model is published and the dictation goes on
    // with it.
    h->threads.on_sleep = [&](double) {
        if (++looks == 10) h->model_ready();
    };
    dictate(tone(1.0));
    EXPECT_EQ(looks, 10);
    // Clean-up is off in this start, so the transcript is pasted unchanged.
    EXPECT_EQ(h->injector->pasted(), (std::vector<std::string>{SAID}));
}

TEST_F(AgentProcessingTest, AFinishedDictationIsStoredFieldByFieldWithItsAudio) {
    relay_answers(relay_reply("Tell the team the build is green."));
    start(Json{{"keep_audio_days", 7}});
    // The dictionary pairs bild with build, and the term build is what the recogniser receives as
    // its prompt.
    h->app->store().add_word("bild", "build");
    Audio audio = tone(2.0);
    // Edge samples for the 16-bit conversion: full scale both ways, 2.5 beyond the range, and two
    // values that land between integers.
    audio[0] = 1.0f;
    audio[1] = -1.0f;
    audio[2] = 2.5f;
    audio[3] = 0.5f;
    audio[4] = -0.99999f;
    dictate(audio);

    Json list = entries();
    ASSERT_EQ(list.size(), 1u);
    const Json& e = list[0];
    EXPECT_EQ(e["text"], "Tell the team the build is green.");
    EXPECT_EQ(e["app"], "Slack");
    // Two seconds of tone give a duration of 2.0 s.
    EXPECT_NEAR(e["duration"].get<double>(), 2.0, 1e-9);
    EXPECT_EQ(e["raw"], SAID);
    EXPECT_EQ(e["mode"], "dictate");
    EXPECT_EQ(e["category"], "work");
    EXPECT_EQ(e["bundle"], "com.slack.Slack");
    EXPECT_EQ(e["language"], "en");
    EXPECT_EQ(e["status"], "ok");
    EXPECT_GE(e["transcribe_ms"].get<int64_t>(), 0);
    EXPECT_GE(e["polish_ms"].get<int64_t>(), 0);
    EXPECT_TRUE(e["has_audio"].get<bool>());

    // The dictionary's terms reached the recogniser as its prompt.
    ASSERT_EQ(h->recognizer->prompts().size(), 1u);
    EXPECT_EQ(h->recognizer->prompts()[0], "build");

    // audio/<wall-clock ms>.wav, canonical header, samples clamped and cut toward zero.
    const fs::path path = e["audio"].get<std::string>();
    EXPECT_EQ(path.parent_path(), data / "audio");
    EXPECT_EQ(path.extension(), ".wav");
    // The harness's wall clock is 1.7e9 s plus the test clock, which stood still since the save.
    EXPECT_EQ(path.stem().string(), std::to_string(static_cast<long long>((1.7e9 + h->clock.now()) * 1000)));
    const std::string bytes = read_file(path).value();
    // A 44-byte header followed by two bytes per sample, so no samples are added or dropped.
    ASSERT_EQ(bytes.size(), 44u + 2 * audio.size());
    // Rebuilds a signed 16-bit sample from its low byte and high byte, in that order.
    auto sample = [&](size_t i) {
        return static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                    static_cast<uint8_t>(bytes[45 + 2 * i]) << 8);
    };
    // 1.0 maps to 32767 and -1.0 to -32767, so the scale is 32767 both ways; 2.5 is clamped to
    // 32767.
    EXPECT_EQ(sample(0), 32767);
    EXPECT_EQ(sample(1), -32767);
    EXPECT_EQ(sample(2), 32767);
    EXPECT_EQ(sample(3), 16383);   // 16383.5 cut toward zero
    EXPECT_EQ(sample(4), -32766);  // -32766.67 cut toward zero
    // The header reads back as 16 kHz mono.
    WavAudio back = read_wav_samples(path);
    EXPECT_EQ(back.rate, 16000);
    EXPECT_EQ(back.channels, 1);

    // The auto-learn watcher heard what was pasted where.
    EXPECT_EQ(h->watcher->calls(),
              (std::vector<std::pair<std::string, std::string>>{{"com.slack.Slack", "Tell the team the build is green."}}));
}

// With keep_audio_days 0 the entry's audio path is empty and no file is written. Two direct saves
// at the same clock instant still get two separate files.
TEST_F(AgentProcessingTest, AudioIsKeptOnlyWithRetentionAndTwoSavesInOneMillisecondGetTwoFiles) {
    start(Json{{"keep_audio_days", 0}, {"ai_cleanup", false}});
    dictate(tone(1.0));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0]["audio"], "");
    // The audio folder may exist, but only if it is empty.
    EXPECT_FALSE(fs::exists(data / "audio") && !fs::is_empty(data / "audio"));

    // The clock does not move between the two saves.
    std::string a = h->app->_save_audio(tone(0.1), true);
    std::string b = h->app->_save_audio(tone(0.1), true);
    EXPECT_FALSE(a.empty());
    EXPECT_FALSE(b.empty());
    // The two paths differ even though both saves fall in the same millisecond.
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));
}

TEST_F(AgentProcessingTest, SpokenPressEnterPastesTheTextThenReturn) {
    // Clean-up is off in this start, so the relay's reply is never used.
    relay_answers(relay_reply("unused"));
    start(Json{{"press_enter_command", true}, {"ai_cleanup", false}});
    h->recognizer->say("see you tomorrow press enter");
    dictate(tone(1.5));
    auto calls = h->injector->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "paste");
    // The spoken "press enter" is removed from the pasted text, and the words before it remain.
    EXPECT_EQ(calls[0].text.find("press enter"), std::string::npos) << calls[0].text;
    EXPECT_NE(calls[0].text.find("see you tomorrow"), std::string::npos) << calls[0].text;
    EXPECT_EQ(calls[1].what, "return");
    // The Return key follows the paste by 0.12 s of test clock time.
    EXPECT_NEAR(calls[1].at - calls[0].at, 0.12, 1e-9);
    EXPECT_TRUE(done_shown());
}

// The selection is copied only when the context has no selected text and editable is not false.
// Whatever text is selected, from the context or from the copy, is sent to the relay.
TEST_F(AgentProcessingTest, ACommandCopiesTheSelectionOnlyWhenTheContextHasNone) {
    relay_answers(relay_reply("The cat sat."));
    struct Row {
        const char* name;
        Json ctx;
        int copies;
        std::string selected_sent;
    };
    const Row rows[] = {
        {"selection in the context", Json{{"selected", "teh cat sat"}, {"editable", true}}, 0, "teh cat sat"},
        {"no selection, editable", Json{{"editable", true}}, 1, "the clipboard's cat"},
        {"no selection, editable unknown", Json::object(), 1, "the clipboard's cat"},
        {"no selection, not editable", Json{{"editable", false}}, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start();
        Json ctx = row.ctx;
        ctx["app"] = "Editor";
        h->focus->set_record(ctx);
        h->focus->set_selection("the clipboard's cat");
        h->recognizer->say("fix the spelling");
        // Relay requests build up across rows, so each row checks that exactly one was added.
        const size_t before = relay.requests().size();
        dictate(tone(1.0), true);
        EXPECT_EQ(h->focus->selection_copies(), row.copies);
        auto reqs = relay.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        // The not-editable row sends no selection, so its body is not searched.
        if (!row.selected_sent.empty())
            EXPECT_NE(reqs.back().body.find(row.selected_sent), std::string::npos) << reqs.back().body;
        EXPECT_EQ(h->injector->pasted(), (std::vector<std::string>{"The cat sat."}));
    }
}

}  // namespace
