// Paste-last, copy-last and retry, deadlines and giving up, overlapping runs and
// faults, on the real store, text rules and pipelines with a relay on loopback, a
// fake recogniser and a recording injector.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/secrets.h"
#include "data/settings.h"
#include "support/agent_harness.h"
#include "support/ai_servers.h"
#include "support/http_server.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"

namespace {

namespace fs = std::filesystem;

const std::string CODE = "tc-agent-5m3k8";
const std::string WENT_WRONG = "Something went wrong \u00B7 Super+Ctrl+V to retry";

// Team mode against the loopback relay, which cleans up by capitalising the first
// letter and adding a full stop.
class AgentDeliveryTest : public AiServersTest {
protected:
    std::unique_ptr<AgentHarness> h;

    void SetUp() override {
        save_secret("team_code", CODE);
        relay.set_handler([](const HttpRequest& req) {
            Json body = Json::parse(req.body);
            std::string said;
            for (const auto& m : body["messages"])
                if (m["role"] == "user") said = m["content"].get<std::string>();
            // The user's message ends with the transcript inside <transcript> tags.
            auto open = said.rfind("<transcript>");
            auto close = said.rfind("</transcript>");
            std::string t = open != std::string::npos && close != std::string::npos
                                ? said.substr(open + 12, close - open - 12)
                                : said;
            while (!t.empty() && (t.front() == '\n' || t.front() == ' ')) t.erase(t.begin());
            while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
            if (!t.empty()) t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
            return relay_reply(t + ".");
        });
    }
    void TearDown() override { h.reset(); }

    void start(const Json& extra = Json::object()) {
        h.reset();
        write_config(relay.url(), openrouter.url(), extra);
        h = std::make_unique<AgentHarness>(home.path(), load_config());
        h->model_ready();
        h->focus->set_record(Json{{"app", "Notes"}, {"bundle", "org.notes"}});
    }

    // Hold, capture `seconds` of tone, release: the run stays queued.
    int64_t record(double seconds, bool command = false) {
        QuilloraApp& app = *h->app;
        app.on_press();
        int64_t id = app.session.load()->id;
        if (command) app.on_command();
        h->speak(seconds);
        h->threads.advance(std::max(0.5, seconds));
        app.on_release();
        return id;
    }
    void dictate(double seconds, const std::string& said) {
        h->recognizer->say(said);
        record(seconds);
        h->threads.run_spawned();
    }
    Json entries() const { return h->app->store().entries(100); }
    std::string log() const { return read_file(home / "recorder.log").value_or(""); }
};

TEST_F(AgentDeliveryTest, CopyLastAndPasteLastOfFinishedDictations) {
    start();
    h->app->paste_last();
    h->app->copy_last();
    EXPECT_EQ(h->hud->messages(), (std::vector<std::string>{"Nothing dictated yet", "Nothing dictated yet"}));
    EXPECT_TRUE(h->injector->calls().empty());

    dictate(1.0, "first words here");
    dictate(1.0, "second words here");
    ASSERT_EQ(h->injector->pasted(), (std::vector<std::string>{"First words here.", "Second words here."}));
    h->app->paste_last();
    EXPECT_EQ(h->injector->pasted().back(), "Second words here.");
    EXPECT_GT(h->app->_done_until.load(), h->clock.now());
    h->app->copy_last();
    EXPECT_EQ(h->injector->copied(), (std::vector<std::string>{"Second words here."}));
    EXPECT_EQ(h->hud->last_message(), "Copied last transcript");
    EXPECT_EQ(entries().size(), 2u);  // neither changed the history
}

TEST_F(AgentDeliveryTest, PasteLastTranscribesACancelledRecordingAndUpdatesItsEntryInPlace) {
    start(Json{{"keep_audio_days", 0}});
    dictate(1.0, "an older dictation");
    // Esc during a 3 s recording keeps its audio in a "cancelled" entry.
    record(0.1);
    h->app->on_press();
    h->speak(3.0);
    h->threads.advance(3.0);
    h->app->on_cancel();
    h->threads.run_spawned();
    Json list = entries();
    ASSERT_EQ(list.size(), 2u);
    const int64_t id = list[0]["id"].get<int64_t>();
    EXPECT_EQ(list[0]["status"], "cancelled");
    const std::string old_audio = list[0]["audio"].get<std::string>();

    // Copy-last never transcribes: it copies the newest finished text.
    h->app->copy_last();
    EXPECT_EQ(h->injector->copied(), (std::vector<std::string>{"An older dictation."}));

    // The application in front now receives the text.
    h->focus->set_record(Json{{"app", "Mail"}, {"bundle", "org.mail"}});
    h->recognizer->say("bring this back");
    h->app->paste_last();
    EXPECT_EQ(h->injector->pasted().back(), "Bring this back.");
    list = entries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[0]["text"], "Bring this back.");
    EXPECT_EQ(list[0]["status"], "ok");
    EXPECT_EQ(list[0]["raw"], "bring this back");
    EXPECT_EQ(list[0]["bundle"], "org.mail");
    EXPECT_NEAR(list[0]["duration"].get<double>(), 3.0, 0.05);
    // Audio retention is off: the entry no longer names a file; the old one stays on disk.
    EXPECT_EQ(list[0]["audio"], "");
    EXPECT_TRUE(fs::exists(old_audio));
    EXPECT_TRUE(h->app->busy_view().stages.empty());
}

TEST_F(AgentDeliveryTest, PasteLastBringsBackEmptyAndRawEntriesAndIgnoresBareOnes) {
    start(Json{{"keep_audio_days", 7}});
    // Nothing heard: an "empty" entry with its audio.
    dictate(1.0, "");
    EXPECT_EQ(entries()[0]["status"], "empty");
    h->recognizer->say("heard this time");
    h->app->paste_last();
    EXPECT_EQ(h->injector->pasted(), (std::vector<std::string>{"Heard this time."}));
    EXPECT_EQ(entries()[0]["status"], "ok");

    // The AI failed: a "raw" entry is polished again.
    relay.set_handler([](const HttpRequest&) { return HttpResponse::json(500, "{}"); });
    dictate(1.0, "rough words");
    EXPECT_EQ(entries()[0]["status"], "raw");
    relay.set_handler([](const HttpRequest&) { return relay_reply("Polished words."); });
    h->recognizer->say("rough words");
    h->app->paste_last();
    EXPECT_EQ(h->injector->pasted().back(), "Polished words.");
    EXPECT_EQ(entries()[0]["status"], "ok");
    EXPECT_EQ(entries().size(), 2u);

    // An entry with no text and no audio: nothing at all.
    h->app->store().add("", "", 0, Json{{"status", "cancelled"}});
    const size_t calls = h->injector->calls().size();
    const size_t messages = h->hud->messages().size();
    h->app->paste_last();
    EXPECT_EQ(h->injector->calls().size(), calls);
    EXPECT_EQ(h->hud->messages().size(), messages);
}

TEST_F(AgentDeliveryTest, RetryWithoutPastingOnlyUpdatesTheEntry) {
    start(Json{{"keep_audio_days", 7}});
    relay.set_handler([](const HttpRequest&) { return HttpResponse::json(500, "{}"); });
    h->focus->set_record(Json{{"app", "Slack"}, {"bundle", "com.slack.Slack"}});
    dictate(1.0, "ship it today");
    Json e = entries()[0];
    ASSERT_EQ(e["status"], "raw");
    const size_t calls = h->injector->calls().size();
    const size_t messages = h->hud->messages().size();

    relay.set_handler([](const HttpRequest&) { return relay_reply("Ship it today."); });
    h->focus->set_record(Json{{"app", "Mail"}, {"bundle", "org.mail"}});
    h->recognizer->say("ship it today");
    h->app->retry(e["id"].get<int64_t>(), false);

    EXPECT_EQ(h->injector->calls().size(), calls);
    EXPECT_EQ(h->hud->messages().size(), messages);
    Json after = entries()[0];
    EXPECT_EQ(after["id"], e["id"]);
    EXPECT_EQ(after["text"], "Ship it today.");
    EXPECT_EQ(after["status"], "ok");
    // The place is the entry's own, not the application in front now.
    EXPECT_EQ(after["app"], "Slack");
    EXPECT_EQ(after["bundle"], "com.slack.Slack");
    EXPECT_EQ(after["category"], "work");
    EXPECT_TRUE(after["has_audio"].get<bool>());
    EXPECT_NE(after["audio"], e["audio"]);  // a new file; the old one stays for retention
    EXPECT_TRUE(fs::exists(e["audio"].get<std::string>()));
}

TEST_F(AgentDeliveryTest, RetryOfAMissingRecording) {
    start(Json{{"keep_audio_days", 7}});
    dictate(1.0, "keep this");
    Json e = entries()[0];
    fs::remove(e["audio"].get<std::string>());
    h->app->retry(e["id"].get<int64_t>(), false);
    EXPECT_EQ(h->hud->last_message(), "That recording is gone");

    // A damaged file reads as gone too.
    dictate(1.0, "and this");
    Json d = entries()[0];
    write_text(d["audio"].get<std::string>(), "RIFF....WAVEjunk");
    h->app->retry(d["id"].get<int64_t>(), true);
    EXPECT_EQ(h->hud->last_message(), "That recording is gone");
    EXPECT_EQ(entries()[0]["text"], "And this.");

    // No audio path, or no entry: nothing at all.
    auto bare = h->app->store().add("typed", "", 0, Json::object());
    const size_t messages = h->hud->messages().size();
    h->app->retry(*bare, false);
    h->app->retry(999999, true);
    EXPECT_EQ(h->hud->messages().size(), messages);
    EXPECT_TRUE(h->app->busy_view().stages.empty());
}

TEST_F(AgentDeliveryTest, DeadlinesFollowTheLengthModeAndCleanUp) {
    start(Json{{"ai_cleanup", true}});
    const Audio ten(10 * SAMPLE_RATE, 0.1f);
    const double now = h->clock.now();
    EXPECT_NEAR(h->app->_deadline_for(ten, "command") - now, 70.0, 1e-9);
    EXPECT_NEAR(h->app->_deadline_for(ten, "dictate") - now, 50.0, 1e-9);
    Json cfg = *h->app->settings();
    cfg["ai_cleanup"] = false;
    h->app->set_settings(cfg);
    EXPECT_NEAR(h->app->_deadline_for(ten, "dictate") - now, 35.0, 1e-9);
    EXPECT_NEAR(h->app->_deadline_for(ten, "command") - now, 70.0, 1e-9);

    // Handed over at the release with that deadline.
    const int64_t id = record(10.0, true);
    EXPECT_NEAR(h->app->busy_view().deadlines.at(id) - h->clock.now(), 70.0, 1e-9);
}

TEST_F(AgentDeliveryTest, ARunPastItsDeadlineOrGivenUpDeliversNothing) {
    start();
    Gate transcribing;
    h->recognizer->set_answer([&](const std::vector<float>&, const WhisperRunOptions&) {
        transcribing.wait();
        WhisperRun run;
        run.segments.push_back({"too late now", 0.0f});
        run.language = "en";
        return run;
    });

    // The watchdog: nothing is overdue at the deadline itself, everything after it.
    const int64_t id = record(2.0);
    EXPECT_TRUE(h->app->_give_up_overdue().empty());
    h->threads.start_spawned();  // the capture, and the run blocked in the recogniser
    const double deadline = h->app->busy_view().deadlines.at(id);
    h->threads.advance(deadline - h->clock.now());
    EXPECT_TRUE(h->app->_give_up_overdue().empty());
    h->threads.advance(0.01);
    EXPECT_EQ(h->app->_give_up_overdue(), (std::vector<int64_t>{id}));
    EXPECT_EQ(h->hud->last_message(), "That took too long \u00B7 Super+Ctrl+V to try again");
    EXPECT_NE(log().find("watchdog: dictation " + std::to_string(id) +
                         " still processing past its deadline; giving up on it"),
              std::string::npos);
    EXPECT_FALSE(h->app->is_busy());
    transcribing.release();
    h->threads.join();
    EXPECT_TRUE(h->injector->calls().empty());
    EXPECT_TRUE(entries().empty());  // given up before the pipeline: nothing stored
}

TEST_F(AgentDeliveryTest, ADictationGivenUpDuringThePipelineIsStoredAsCancelled) {
    start();
    h->recognizer->say("stop this one");
    relay.set_handler([this](const HttpRequest&) {
        h->app->on_cancel();  // Esc while the model works
        return relay_reply("Stop this one.");
    });
    record(1.0);
    h->threads.run_spawned();
    EXPECT_TRUE(h->injector->calls().empty());
    EXPECT_EQ(h->hud->messages(), (std::vector<std::string>{"Cancelled"}));
    Json list = entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["status"], "cancelled");
    EXPECT_EQ(list[0]["text"], "Stop this one.");

    // A command given up during the pipeline keeps nothing.
    h->recognizer->say("write a haiku");
    record(1.0, true);
    h->threads.run_spawned();
    EXPECT_TRUE(h->injector->calls().empty());
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(AgentDeliveryTest, RunsOverlapWithRecordingAndTheirDeliveriesNeverInterleave) {
    start();
    Gate transcribing;
    h->recognizer->set_answer([&](const std::vector<float>& audio, const WhisperRunOptions&) {
        transcribing.wait();
        WhisperRun run;
        run.segments.push_back({audio.size() < 2.5 * SAMPLE_RATE ? "the first one" : "the second one", 0.0f});
        run.language = "en";
        return run;
    });
    h->injector->paste_takes = std::chrono::milliseconds(40);

    // The first run waits in the recogniser on a thread of its own while the next
    // dictation is recorded.
    record(2.0);
    h->threads.start_spawned();
    record(3.0);
    EXPECT_EQ(h->app->busy_view().stages.size(), 2u);
    EXPECT_EQ(h->cues->calls(), (std::vector<std::string>{"start", "stop", "start", "stop"}));
    h->threads.start_spawned();
    EXPECT_FALSE(h->app->is_recording());
    transcribing.release();
    h->threads.join();

    std::vector<std::string> pasted = h->injector->pasted();
    std::sort(pasted.begin(), pasted.end());
    EXPECT_EQ(pasted, (std::vector<std::string>{"The first one.", "The second one."}));
    EXPECT_EQ(h->injector->most_at_once(), 1);
    EXPECT_EQ(entries().size(), 2u);
    EXPECT_TRUE(h->app->busy_view().stages.empty());
}

TEST_F(AgentDeliveryTest, ARunGivenUpAfterItsLastCheckIsStillDelivered) {
    start();
    h->recognizer->set_answer([](const std::vector<float>& audio, const WhisperRunOptions&) {
        WhisperRun run;
        run.segments.push_back({audio.size() < 2.5 * SAMPLE_RATE ? "the first one" : "the second one", 0.0f});
        run.language = "en";
        return run;
    });
    // The first paste holds the delivery line until the other run has had its
    // answer from the relay and queued its delivery; then Esc gives up both.
    std::atomic<int> pastes{0};
    h->injector->during_paste = [&](const std::string&) {
        if (++pastes != 1) return;
        ASSERT_TRUE(wait_for([&] { return relay.requests().size() >= 2; }));
        // Time for the second run to pass its last check and wait for its turn
        // (a handful of instructions; the margin is generous for a loaded machine).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        h->app->on_cancel();
    };
    record(2.0);
    h->threads.start_spawned();
    record(3.0);
    h->threads.start_spawned();
    h->threads.join();

    // Whichever run reached the line first held it; the other still went out.
    std::vector<std::string> pasted = h->injector->pasted();
    std::sort(pasted.begin(), pasted.end());
    EXPECT_EQ(pasted, (std::vector<std::string>{"The first one.", "The second one."}));
    EXPECT_EQ(h->hud->messages(), (std::vector<std::string>{"Cancelled"}));
    Json list = entries();
    ASSERT_EQ(list.size(), 2u);
    for (const auto& e : list) EXPECT_EQ(e["status"], "ok");
}

TEST_F(AgentDeliveryTest, ATranscriberThatThrowsKeepsTheAudioForARetry) {
    start(Json{{"keep_audio_days", 0}});
    dictate(1.0, "the one before");
    h->recognizer->set_answer([](const std::vector<float>&, const WhisperRunOptions&) -> WhisperRun {
        throw std::runtime_error("decoder exploded");
    });
    record(2.0);
    h->threads.run_spawned();
    EXPECT_EQ(h->hud->last_message(), WENT_WRONG);
    EXPECT_NE(log().find("process: decoder exploded"), std::string::npos) << log();
    EXPECT_FALSE(h->app->is_busy());
    Json list = entries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["status"], "cancelled");
    EXPECT_TRUE(list[0]["has_audio"].get<bool>());

    // Super+Ctrl+V, as the message says, brings this one back, not the one before.
    h->recognizer->say("the failed one");
    h->app->paste_last();
    EXPECT_EQ(h->injector->pasted().back(), "The failed one.");
}

TEST_F(AgentDeliveryTest, AFailedPasteKeepsTheTextInTheHistory) {
    start();
    dictate(1.0, "the one before");
    h->injector->fail_paste = true;
    dictate(1.0, "do not lose me");
    EXPECT_EQ(h->hud->last_message(), WENT_WRONG);
    EXPECT_NE(log().find("process: the clipboard could not be written"), std::string::npos) << log();
    Json list = entries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["text"], "Do not lose me.");
    EXPECT_EQ(list[0]["status"], "ok");

    h->injector->fail_paste = false;
    h->app->paste_last();
    EXPECT_EQ(h->injector->pasted().back(), "Do not lose me.");

    // A command answer that cannot be copied stays in the history as well.
    h->injector->fail_copy = true;
    relay.set_handler([](const HttpRequest&) { return relay_reply("ANSWER: Forty-two."); });
    h->recognizer->say("what is the answer");
    record(1.0, true);
    h->threads.run_spawned();
    EXPECT_EQ(h->hud->last_message(), WENT_WRONG);
    EXPECT_EQ(entries()[0]["text"], "Forty-two.");
}

TEST_F(AgentDeliveryTest, AStoreThatCannotBeWrittenStillDeliversTheWords) {
    start();
    // The database path is taken by a folder: every store operation fails.
    fs::create_directories(home / "history.db" / "blocked");
    dictate(1.0, "still say this");
    EXPECT_EQ(h->injector->pasted(), (std::vector<std::string>{"still say this"}));
    EXPECT_EQ(h->hud->last_message(), WENT_WRONG);
    const std::string text = log();
    EXPECT_NE(text.find("history: "), std::string::npos) << text;
    EXPECT_NE(text.find("process: "), std::string::npos) << text;
    EXPECT_FALSE(h->app->is_busy());

    h->app->paste_last();
    h->app->copy_last();
    EXPECT_EQ(h->hud->last_message(), WENT_WRONG);
    h->app->retry(1, false);
    EXPECT_EQ(h->injector->pasted().size(), 1u);
}

TEST_F(AgentDeliveryTest, OddInputGetsItsFallback) {
    // An audio folder that cannot be made: the dictation goes on without a file;
    // a cancelled recording without a file leaves no entry.
    start(Json{{"keep_audio_days", 7}, {"ai_cleanup", false}});
    write_text(home / "audio", "a file where the folder belongs");
    dictate(1.0, "no folder for me");
    EXPECT_EQ(h->injector->pasted(), (std::vector<std::string>{"no folder for me"}));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0]["audio"], "");
    h->app->on_press();
    h->speak(2.0);
    h->threads.advance(2.0);
    h->app->on_cancel();
    h->threads.run_spawned();
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_NE(log().find("audio: not saved"), std::string::npos);
    fs::remove(home / "audio");

    // One sample of audio: silence, no message.
    const size_t messages = h->hud->messages().size();
    h->app->on_press();
    h->mic->feed({0.5f});
    h->threads.advance(0.6);
    h->app->on_release();
    h->threads.run_spawned();
    EXPECT_EQ(h->hud->messages().size(), messages);
    EXPECT_EQ(h->injector->pasted().size(), 1u);

    // A transcript of 100 000 characters is pasted and stored whole.
    std::string longest;
    while (longest.size() < 100000) longest += "word ";
    longest.resize(100000);
    while (longest.back() == ' ') longest.pop_back();
    dictate(2.0, longest);
    ASSERT_EQ(h->injector->pasted().size(), 2u);
    EXPECT_GE(h->injector->pasted().back().size(), 99000u);
    EXPECT_EQ(entries()[0]["raw"].get<std::string>().size(), longest.size());
}

}  // namespace
