// Transcription during the hold: the pause rule, the joining of stretch
// transcripts, the mechanics of LiveTranscriber with a scripted pause finder and a
// recording recogniser, and the real voice-activity model finding a real pause.
#include "audio/live_transcriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/pause_finder.h"
#include "support/agent_fakes.h"
#include "support/speech.h"
#include "support/wait_for.h"
#include "text/transcript_join.h"

namespace {

constexpr std::size_t S = SAMPLE_RATE;  // samples in a second

TEST(JoinTranscripts, OneSpaceBetweenStretchesNoneBeforePunctuationOrInChineseAndJapanese) {
    struct Case {
        std::vector<std::string> parts;
        std::string joined;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"one", "two", "three"}, "one two three"},
        {{"Hello there.", "How are you?"}, "Hello there. How are you?"},
        {{"  padded ", "\ttext\n"}, "padded text"},
        {{"", "  ", "alone", ""}, "alone"},
        {{"and then", ", after that"}, "and then, after that"},
        {{"wait for it", "..."}, "wait for it..."},
        {{"really", "?", "!"}, "really?!"},
        {{"it costs 40", "% more"}, "it costs 40% more"},
        {{"今天天气很好。", "我们去公园吧。"}, "今天天气很好。我们去公园吧。"},
        {{"今日は", "いい天気です"}, "今日はいい天気です"},
        {{"我用", "Python 写代码"}, "我用Python 写代码"},
        {{"안녕하세요", "반갑습니다"}, "안녕하세요 반갑습니다"},  // Korean separates words
        {{"great news", "🎉"}, "great news 🎉"},
        {{"Ça va", "très bien"}, "Ça va très bien"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_transcripts(c.parts), c.joined) << testing::PrintToString(c.parts);
}

// Runs of frames with one probability each, and the cuts the rule reports.
TEST(PauseRule, CutsInTheMiddleOfTheFirstPauseAfterFourSecondsOfSpeech) {
    constexpr std::size_t F = 512;  // samples per frame
    struct Run {
        float p;
        std::size_t frames;
    };
    struct Case {
        const char* what;
        std::vector<Run> runs;
        std::vector<std::size_t> cuts;
    };
    // 4 s is 125 frames of 512 samples; 0.6 s takes 19 frames; the cut falls 0.3 s
    // after the last speech frame.
    const std::vector<Case> cases = {
        {"4 s of speech then 0.6 s of silence", {{0.9f, 125}, {0.1f, 19}}, {125 * F + 4800}},
        {"speech just short of 4 s", {{0.9f, 124}, {0.1f, 60}}, {}},
        {"the pause just short of 0.6 s", {{0.9f, 125}, {0.1f, 18}}, {}},
        {"a short gap inside the speech counts towards it",
         {{0.9f, 60}, {0.1f, 10}, {0.9f, 55}, {0.1f, 19}},
         {125 * F + 4800}},
        {"silence before the first word does not count", {{0.1f, 200}, {0.9f, 125}, {0.1f, 19}}, {325 * F + 4800}},
        {"two stretches", {{0.9f, 125}, {0.1f, 19}, {0.9f, 125}, {0.1f, 30}}, {125 * F + 4800, 269 * F + 4800}},
        {"a long silence after a cut cuts nothing more", {{0.9f, 130}, {0.1f, 400}}, {130 * F + 4800}},
        {"speech after a cut starts the count again", {{0.9f, 125}, {0.1f, 19}, {0.9f, 100}, {0.1f, 40}}, {125 * F + 4800}},
        {"the threshold itself is speech", {{0.5f, 125}, {0.49f, 19}}, {125 * F + 4800}},
        {"only silence", {{0.0f, 1000}}, {}},
        {"only speech", {{1.0f, 1000}}, {}},
    };
    for (const auto& c : cases) {
        PauseRule rule;
        std::vector<std::size_t> cuts;
        for (const Run& r : c.runs)
            for (std::size_t i = 0; i < r.frames; ++i)
                if (auto cut = rule.frame(r.p)) cuts.push_back(*cut);
        EXPECT_EQ(cuts, c.cuts) << c.what;
    }
}

// A recording whose every sample is told apart from the others (whisper mode off,
// so no gain touches them): what the recogniser got can be laid end to end.
Audio numbered(std::size_t n) {
    Audio a(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = 0.2f + 0.5f * static_cast<float>(i) / static_cast<float>(n);
    return a;
}

// The recogniser's side: every call's audio and prompt, answered with the texts given.
struct Recognition {
    explicit Recognition(std::vector<std::string> answers) : texts(std::move(answers)) {
        recognizer->set_answer([this](const std::vector<float>& audio, const WhisperRunOptions& o) {
            std::function<void()> during;
            std::size_t n;
            {
                std::lock_guard<std::mutex> lock(mu);
                n = heard.size();
                heard.push_back(audio);
                prompts.push_back(o.initial_prompt);
                during = on_call;
            }
            if (during) during();
            WhisperRun run;
            run.segments.push_back({n < texts.size() ? texts[n] : "", 0.0f});
            run.language = "en";
            return run;
        });
    }
    std::size_t calls() {
        std::lock_guard<std::mutex> lock(mu);
        return heard.size();
    }
    Audio laid_end_to_end() {
        std::lock_guard<std::mutex> lock(mu);
        Audio all;
        for (const auto& a : heard) all.insert(all.end(), a.begin(), a.end());
        return all;
    }

    std::vector<std::string> texts;
    std::shared_ptr<FakeSpeechRecognizer> recognizer = std::make_shared<FakeSpeechRecognizer>();
    std::shared_ptr<const Transcriber> transcriber = std::make_shared<Transcriber>(recognizer, "base.en", "en", false);
    std::mutex mu;
    std::vector<Audio> heard;
    std::vector<std::string> prompts;
    std::function<void()> on_call;  // runs inside each call (set before the first)
};

// Where the stretches are transcribed.
enum class Worker { AsCut, Never, OwnThreads };

// The jobs a LiveTranscriber started: kept for later (Never) or on threads the test
// joins before what the jobs use goes away.
struct Jobs {
    std::deque<std::function<void()>> queued;
    std::vector<std::thread> threads;
    ~Jobs() { join(); }
    void join() {
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }
};

// Declared before the recogniser's side in each test, so the jobs end first.
LiveTranscriberOptions options_for(Worker worker, Jobs& jobs) {
    LiveTranscriberOptions o;
    o.whisper_mode = false;
    if (worker == Worker::AsCut) o.spawn = [](std::function<void()> job) { job(); };
    if (worker == Worker::Never) o.spawn = [&jobs](std::function<void()> job) { jobs.queued.push_back(std::move(job)); };
    if (worker == Worker::OwnThreads)
        o.spawn = [&jobs](std::function<void()> job) { jobs.threads.emplace_back(std::move(job)); };
    return o;
}

void feed_in_blocks(LiveTranscriber& live, const Audio& audio, std::size_t block) {
    for (std::size_t at = 0; at < audio.size(); at += block) {
        const std::size_t end = std::min(audio.size(), at + block);
        live.feed(Audio(audio.begin() + static_cast<std::ptrdiff_t>(at), audio.begin() + static_cast<std::ptrdiff_t>(end)));
    }
}

TEST(LiveTranscriber, EverySampleReachesTheRecognizerOnceInOrderAndTheTextsJoin) {
    struct Case {
        Worker worker;
        std::size_t block;  // samples per feed
    };
    const std::vector<Case> cases = {
        {Worker::AsCut, 4000}, {Worker::AsCut, 1237}, {Worker::Never, 4000}, {Worker::OwnThreads, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "worker " << static_cast<int>(c.worker) << ", block " << c.block);
        Recognition r({"So the plan is this.", "we ship on Friday", ", and then we rest."});
        const Audio whole = numbered(14 * S + 333);
        Jobs jobs;
        LiveTranscriberOptions o = options_for(c.worker, jobs);
        o.hotwords = {"Quillora"};
        LiveTranscriber live(r.transcriber, std::make_unique<ScriptedPauseFinder>(std::vector<std::size_t>{5 * S + 7, 10 * S}),
                             std::move(o));
        // The last samples are fed only after the release: the recorder's final
        // block can arrive after the last poll.
        const Audio held(whole.begin(), whole.end() - 1000);
        feed_in_blocks(live, held, c.block);
        EXPECT_EQ(live.fed(), held.size());
        if (c.worker == Worker::AsCut) EXPECT_EQ(r.calls(), 2u) << "both stretches during the hold";
        if (c.worker == Worker::Never) EXPECT_EQ(r.calls(), 0u);

        const auto joined = live.finish(whole);
        ASSERT_TRUE(joined.has_value());
        EXPECT_EQ(joined->text, "So the plan is this. we ship on Friday, and then we rest.");
        EXPECT_EQ(joined->language, "en");
        ASSERT_EQ(r.calls(), 3u);
        EXPECT_EQ(r.laid_end_to_end(), whole);
        EXPECT_EQ(r.heard[0].size(), 5 * S + 7);
        EXPECT_EQ(r.heard[1].size(), 5 * S - 7);
        EXPECT_EQ(r.prompts, (std::vector<std::string>{"Quillora", "Quillora So the plan is this.",
                                                       "Quillora So the plan is this. we ship on Friday"}));
        EXPECT_EQ(live.stretches_done(), 2u);
        for (auto& job : jobs.queued) job();  // a worker that starts late finds nothing left
        EXPECT_EQ(r.calls(), 3u);
    }
}

TEST(LiveTranscriber, WithoutAPauseTheWholeRecordingIsOneCallAtTheEnd) {
    Recognition r({"all in one go"});
    Jobs jobs;
    LiveTranscriber live(r.transcriber, std::make_unique<ScriptedPauseFinder>(std::vector<std::size_t>{}),
                         options_for(Worker::AsCut, jobs));
    const Audio whole = numbered(3 * S);
    feed_in_blocks(live, whole, 4000);
    const auto joined = live.finish(whole);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->text, "all in one go");
    EXPECT_EQ(r.heard, std::vector<Audio>{whole});
    EXPECT_EQ(r.prompts, std::vector<std::string>{""});
}

TEST(LiveTranscriber, CancelDiscardsWaitingAndRunningWork) {
    // Cancelled before the worker ran: nothing is transcribed at all.
    {
        Recognition r({"one", "two"});
        Jobs jobs;
        LiveTranscriber live(r.transcriber, std::make_unique<ScriptedPauseFinder>(std::vector<std::size_t>{5 * S}),
                             options_for(Worker::Never, jobs));
        feed_in_blocks(live, numbered(6 * S), 4000);
        ASSERT_EQ(jobs.queued.size(), 1u);
        live.cancel();
        for (auto& job : jobs.queued) job();
        EXPECT_EQ(r.calls(), 0u);
        EXPECT_FALSE(live.finish(numbered(6 * S)).has_value());
        EXPECT_EQ(r.calls(), 0u);
    }
    // Cancelled while a stretch is being transcribed on the worker's thread: its
    // text is thrown away, the next stretch never starts and finish() returns at once.
    {
        Recognition r({"one", "two", "three"});
        Gate inside, let_go;
        r.on_call = [&] {
            inside.release();
            let_go.wait();
        };
        Jobs jobs;
        auto live = std::make_unique<LiveTranscriber>(
            r.transcriber, std::make_unique<ScriptedPauseFinder>(std::vector<std::size_t>{5 * S, 10 * S}),
            options_for(Worker::OwnThreads, jobs));
        feed_in_blocks(*live, numbered(11 * S), 4000);
        inside.wait();
        live->cancel();
        EXPECT_FALSE(live->finish(numbered(11 * S)).has_value());
        live.reset();  // the object may go while its worker still runs
        let_go.release();
        jobs.join();
        EXPECT_EQ(r.calls(), 1u);
    }
}

// Whatever goes wrong, finish() says so and the caller transcribes the whole.
TEST(LiveTranscriber, FailuresLeaveTheWholeRecordingToTheCaller) {
    struct ThrowingPauses final : PauseFinder {
        std::vector<std::size_t> feed(const float*, std::size_t) override { throw std::runtime_error("vad broke"); }
    };
    struct Case {
        const char* what;
        std::function<std::unique_ptr<PauseFinder>()> pauses;
        bool recognizer_fails;
        std::size_t whole;  // samples handed to finish()
    };
    const auto cut_at_5s = [] { return std::make_unique<ScriptedPauseFinder>(std::vector<std::size_t>{5 * S}); };
    const std::vector<Case> cases = {
        {"the pause finder throws", [] { return std::make_unique<ThrowingPauses>(); }, false, 7 * S},
        {"a stretch fails to transcribe", cut_at_5s, true, 7 * S},
        {"finish() gets a shorter recording than was fed", cut_at_5s, false, 6 * S},
    };
    for (const auto& c : cases) {
        Recognition r({"one", "two"});
        if (c.recognizer_fails)
            r.recognizer->set_answer([](const std::vector<float>&, const WhisperRunOptions&) -> WhisperRun {
                throw std::runtime_error("decoder failed");
            });
        Jobs jobs;
        LiveTranscriber live(r.transcriber, c.pauses(), options_for(Worker::AsCut, jobs));
        feed_in_blocks(live, numbered(7 * S), 4000);
        EXPECT_FALSE(live.finish(numbered(c.whole)).has_value()) << c.what;
    }
}

// The shipped voice-activity model, streamed in blocks of the sizes the agent's
// polls see, finds the pause between two spoken sentences at the same place
// whatever the blocks (a detector whose state starts out as stale memory does
// not), and nothing where the sentences follow each other at once.
TEST(SileroPauseFinder, CutsARecordingAtThePauseBetweenSentences) {
    const Audio first = espeak_clip("Please send the quarterly report to the whole team before the meeting on Friday morning.", 0.2);
    const Audio second = espeak_clip("Thanks a lot.", 0.0);  // no pause after it to cut at
    ASSERT_GT(first.size(), 4 * S + S / 2) << "the first sentence must run past four seconds";
    struct Case {
        double gap_s;
        bool cut;
    };
    for (const Case c : {Case{1.2, true}, Case{0.0, false}}) {
        Audio recording = first;
        const std::size_t gap_start = recording.size();
        recording.insert(recording.end(), static_cast<std::size_t>(c.gap_s * S), 0.0f);
        const std::size_t gap_end = recording.size();
        recording.insert(recording.end(), second.begin(), second.end());
        std::optional<std::size_t> first_cut;
        for (std::size_t block : {512u, 4000u, 4096u, 5000u, 8000u}) {
            auto finder = make_pause_finder();
            std::vector<std::size_t> cuts;
            for (std::size_t at = 0; at < recording.size(); at += block) {
                const std::size_t n = std::min(block, recording.size() - at);
                for (std::size_t cut : finder->feed(recording.data() + at, n)) cuts.push_back(cut);
            }
            SCOPED_TRACE(testing::Message() << "gap " << c.gap_s << " s, blocks of " << block);
            if (!c.cut) {
                EXPECT_TRUE(cuts.empty());
                continue;
            }
            ASSERT_EQ(cuts.size(), 1u);
            // espeak's own padding sits either side of the gap: the cut lies in the quiet.
            EXPECT_GE(cuts[0], gap_start - S / 5);
            EXPECT_LE(cuts[0], gap_end + S / 5);
            if (!first_cut) first_cut = cuts[0];
            EXPECT_EQ(cuts[0], *first_cut);
        }
    }
}

}  // namespace
