// Transcription during the hold as the session controller runs it: recording
// fakes, a scripted pause finder, a recogniser that numbers its calls, the real
// store; time is stepped by hand and the polls run on the fake timers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/settings.h"
#include "support/agent_harness.h"
#include "support/gate.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t S = SAMPLE_RATE;

class AgentLiveTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv home_env{"QUILLORA_HOME", home.path().string()};
    std::unique_ptr<AgentHarness> h;
    std::mutex mu;
    std::vector<Audio> heard;  // every recogniser call's audio, in order

    void SetUp() override { start(true); }

    void start(bool live) {
        h.reset();
        Json cfg = default_config();
        cfg["live_transcription"] = live;
        cfg["ai_cleanup"] = false;
        cfg["smart_formatting"] = false;
        cfg["whisper_mode"] = false;  // no gain: the samples heard are the samples recorded
        h = std::make_unique<AgentHarness>(home / (live ? "live" : "whole"), cfg);
        h->pause_cuts = {5 * S, 10 * S};
        h->model_ready();
        answer_with(*h->recognizer, {"First part.", "second part", "and the rest."});
        h->focus->set_record(Json{{"app", "Editor"}, {"bundle", "org.example.Editor"}, {"editable", true}});
    }

    // The recogniser answers its n-th call with texts[n] and keeps the audio.
    void answer_with(FakeSpeechRecognizer& recognizer, std::vector<std::string> texts) {
        recognizer.set_answer([this, texts](const std::vector<float>& audio, const WhisperRunOptions&) {
            std::lock_guard<std::mutex> lock(mu);
            WhisperRun run;
            run.segments.push_back({heard.size() < texts.size() ? texts[heard.size()] : "", 0.0f});
            run.language = "en";
            heard.push_back(audio);
            return run;
        });
    }
    std::size_t calls() {
        std::lock_guard<std::mutex> lock(mu);
        return heard.size();
    }

    // Holds the key while `seconds` of tone come in, in quarter seconds, with the
    // polls and the workers they start running as the clock moves.
    Audio hold(double seconds) {
        h->app->on_press();
        Audio fed;
        for (double t = 0; t < seconds; t += 0.25) {
            const Audio block = tone(0.25, 0.2f + static_cast<float>(t) / 100.0f);  // every block tells apart
            h->mic->feed(block);
            fed.insert(fed.end(), block.begin(), block.end());
            h->threads.advance(0.25);
            h->threads.run_spawned();
        }
        return fed;
    }
    Json entries() const { return h->app->store().entries(10); }
};

TEST_F(AgentLiveTest, StretchesAreTranscribedDuringTheHoldAndTheJoinedTextIsPasted) {
    const Audio recorded = hold(12.0);
    EXPECT_EQ(calls(), 2u) << "both finished stretches before the release";
    EXPECT_EQ(h->pause_finders.load(), 1);
    h->app->on_release();
    h->threads.run_spawned();
    EXPECT_EQ(calls(), 3u);
    EXPECT_EQ(h->injector->pasted(), (std::vector<std::string>{"First part. second part and the rest."}));
    Audio all;
    for (const auto& a : heard) all.insert(all.end(), a.begin(), a.end());
    EXPECT_EQ(all, recorded) << "every sample once, in order";
    const Json list = entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["raw"], "First part. second part and the rest.");
    EXPECT_EQ(list[0]["status"], "ok");
    // The deadline is the usual one, from the whole recording's length.
    start(true);
    hold(12.0);
    h->app->on_release();
    const auto busy = h->app->busy_view();
    ASSERT_EQ(busy.deadlines.size(), 1u);
    EXPECT_NEAR(busy.deadlines.begin()->second - h->clock.now(), 30 + 0.5 * 12.0, 1e-6);
    h->threads.run_spawned();
}

TEST_F(AgentLiveTest, OffItTranscribesTheWholeRecordingOnce) {
    start(false);
    const Audio recorded = hold(12.0);
    EXPECT_EQ(calls(), 0u);
    h->app->on_release();
    h->threads.run_spawned();
    EXPECT_EQ(heard, std::vector<Audio>{recorded});
    EXPECT_EQ(h->pause_finders.load(), 0);
    EXPECT_EQ(h->injector->pasted(), (std::vector<std::string>{"First part."}));
}

TEST_F(AgentLiveTest, CancelAndEscDiscardTheWorkOfTheHold) {
    struct Case {
        const char* what;
        std::function<void(QuilloraApp&)> end;
    };
    const std::vector<Case> cases = {
        {"Esc while recording", [](QuilloraApp& app) { app.on_cancel(); }},
        {"a triple tap: a locked session cancelled by a quick press",
         [](QuilloraApp& app) {
             app.on_lock();
             app.on_press();
         }},
    };
    for (const auto& c : cases) {
        start(true);
        h->app->on_press();
        h->mic->feed(tone(6.0));
        h->threads.advance(0.25);  // one poll: the cut at 5 s, its stretch waiting for a worker
        EXPECT_EQ(h->threads.queued_spawned(), 2u) << c.what;  // the context capture and the stretch
        c.end(*h->app);
        h->threads.run_spawned();
        h->threads.advance(1.0);
        h->threads.run_spawned();
        EXPECT_EQ(calls(), 0u) << c.what;
        EXPECT_TRUE(h->injector->pasted().empty()) << c.what;
        EXPECT_EQ(h->threads.pending_timers(), 0u) << c.what << ": the poll stopped with the session";
    }
}

TEST_F(AgentLiveTest, AModelChangedDuringTheHoldFallsBackToTheWholeRecording) {
    const Audio first = hold(6.0);  // one stretch transcribed by the first model
    EXPECT_EQ(calls(), 1u);
    auto other = std::make_shared<FakeSpeechRecognizer>();
    std::vector<Audio> other_heard;
    other->set_answer([&](const std::vector<float>& audio, const WhisperRunOptions&) {
        other_heard.push_back(audio);
        WhisperRun run;
        run.segments.push_back({"Everything from the new model.", 0.0f});
        run.language = "en";
        return run;
    });
    h->app->set_transcriber(std::make_shared<Transcriber>(other, "small.en", "en", false));
    h->app->on_release();
    h->threads.run_spawned();
    EXPECT_EQ(calls(), 1u) << "the old model is not asked again";
    EXPECT_EQ(other_heard, std::vector<Audio>{first});
    EXPECT_EQ(h->injector->pasted(), (std::vector<std::string>{"Everything from the new model."}));
}

TEST_F(AgentLiveTest, ARunGivenUpAfterTheReleaseDeliversNothing) {
    Gate rest;
    hold(6.0);
    ASSERT_EQ(calls(), 1u);
    h->recognizer->set_answer([&](const std::vector<float>&, const WhisperRunOptions&) {
        rest.wait();
        WhisperRun run;
        run.segments.push_back({"too late", 0.0f});
        return run;
    });
    h->app->on_release();
    h->threads.start_spawned();  // the run, blocked on the rest
    h->threads.advance(h->app->busy_view().deadlines.begin()->second - h->clock.now() + 0.01);
    EXPECT_EQ(h->app->_give_up_overdue().size(), 1u);
    rest.release();
    h->threads.join();
    EXPECT_TRUE(h->injector->pasted().empty());
    EXPECT_TRUE(entries().empty());
}

TEST_F(AgentLiveTest, WithoutAVoiceActivityModelTheWholeRecordingIsTranscribed) {
    h->pause_finder_fails = true;
    const Audio recorded = hold(6.0);
    h->app->on_release();
    h->threads.run_spawned();
    EXPECT_EQ(heard, std::vector<Audio>{recorded});
    EXPECT_EQ(h->injector->pasted(), (std::vector<std::string>{"First part."}));
}

}  // namespace
