#include "audio/whisper_model.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/live_transcriber.h"
#include "audio/pause_finder.h"
#include "audio/transcriber.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/whisper_test_model.h"
#include "util/fs_atomic.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/wav.h"

namespace fs = std::filesystem;

namespace {

std::string whole_text(const WhisperRun& run) {
    std::string s;
    for (const auto& seg : run.segments) s += seg.text;
    return trim(s);
}

WhisperRunOptions options(std::optional<std::string> language = "en", bool vad = false) {
    WhisperRunOptions o;
    o.language = std::move(language);
    o.vad = vad;
    o.vad_min_silence_ms = 700;
    return o;
}

bool same(const WhisperRun& a, const WhisperRun& b) {
    if (a.language != b.language || a.segments.size() != b.segments.size()) return false;
    for (size_t i = 0; i < a.segments.size(); ++i)
        if (a.segments[i].text != b.segments[i].text || a.segments[i].no_speech_prob != b.segments[i].no_speech_prob)
            return false;
    return true;
}

// Generated models: the real shapes and decoding, random weights (gibberish text).
class GeneratedModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        english_ = WhisperModel::load(cached_test_model("tiny.en"));
        multilingual_ = WhisperModel::load(cached_test_model("tiny"));
        speech_ = espeak_clip("the quick brown fox jumps over the lazy dog");
        other_speech_ = espeak_clip("please send the report to the team before friday");
    }
    static void TearDownTestSuite() {
        english_.reset();
        multilingual_.reset();
    }
    static std::shared_ptr<WhisperModel> english_, multilingual_;
    static std::vector<float> speech_, other_speech_;
};
std::shared_ptr<WhisperModel> GeneratedModel::english_, GeneratedModel::multilingual_;
std::vector<float> GeneratedModel::speech_, GeneratedModel::other_speech_;

}  // namespace

TEST_F(GeneratedModel, LoadsWithTheVariantsVocabulary) {
    EXPECT_FALSE(english_->multilingual());
    EXPECT_TRUE(multilingual_->multilingual());
    EXPECT_EQ(english_->file(), cached_test_model("tiny.en"));
    // The 16-bit form (what the host offers when it has no 8-bit file) loads too.
    EXPECT_FALSE(WhisperModel::load(cached_test_model("tiny.en", TestModelType::f16))->multilingual());
}

TEST_F(GeneratedModel, BeamSearchDecodesSpeechTheSameWayEveryTime) {
    const WhisperRun first = english_->run(speech_, options());
    ASSERT_FALSE(first.segments.empty());
    EXPECT_FALSE(whole_text(first).empty());
    EXPECT_EQ(first.language, "en");
    for (const auto& seg : first.segments) {
        EXPECT_TRUE(utf8_valid(seg.text));
        EXPECT_GE(seg.no_speech_prob, 0.0f);
        EXPECT_LE(seg.no_speech_prob, 1.0f);
    }
    EXPECT_TRUE(same(english_->run(speech_, options()), first));
}

TEST_F(GeneratedModel, ReportsTheGivenOrTheDetectedLanguage) {
    struct Case {
        std::shared_ptr<WhisperModel>* model;
        std::optional<std::string> language;
        bool translate;
        std::string reported;  // "?" : any language whisper.cpp knows
    };
    const std::vector<Case> cases = {
        {&multilingual_, "de", false, "de"},
        {&multilingual_, "german", false, "de"},  // whisper.cpp's full names map to codes
        {&multilingual_, std::nullopt, false, "?"},
        {&multilingual_, std::nullopt, true, "?"},
        {&multilingual_, "fr", true, "fr"},
        // English-only models have no language tokens: always English, never translated.
        {&english_, std::nullopt, false, "en"},
        {&english_, "de", true, "en"},
    };
    for (const auto& c : cases) {
        WhisperRunOptions o = options(c.language);
        o.translate = c.translate;
        const WhisperRun run = (*c.model)->run(other_speech_, o);
        const std::string label = std::string((*c.model)->multilingual() ? "multilingual" : "English-only") +
                                  ", language " + c.language.value_or("(detect)") + ", translate " +
                                  std::to_string(c.translate);
        EXPECT_FALSE(whole_text(run).empty()) << label;
        if (c.reported == "?")
            EXPECT_GE(whisper_lang_id(run.language.c_str()), 0) << label << ": \"" << run.language << "\"";
        else
            EXPECT_EQ(run.language, c.reported) << label;
    }
}

TEST_F(GeneratedModel, TaskAndHintReachTheDecoder) {
    // Deterministic runs differ exactly when the decoder saw something different
    // (the no-speech probability moves with every token of the prompt).
    WhisperRunOptions german = options("de"), translating = options("de"), hinted = options("en");
    translating.translate = true;
    hinted.initial_prompt = "Quillora, Kubernetes, PostgreSQL";
    WhisperRunOptions english_translating = options("en");
    english_translating.translate = true;
    struct Case {
        std::string what;
        std::shared_ptr<WhisperModel>* model;
        WhisperRunOptions a, b;
        bool differ;
    };
    const std::vector<Case> cases = {
        {"translate on a multilingual model", &multilingual_, german, translating, true},
        {"translate on an English-only model (no task token)", &english_, options("en"), english_translating, false},
        {"a hint as the initial prompt", &english_, options("en"), hinted, true},
    };
    for (const auto& c : cases) {
        const bool differ = !same((*c.model)->run(speech_, c.a), (*c.model)->run(speech_, c.b));
        EXPECT_EQ(differ, c.differ) << c.what;
    }
}

TEST_F(GeneratedModel, RejectsALanguageWhisperDoesNotKnow) {
    EXPECT_THROW(multilingual_->run(speech_, options("xx")), std::invalid_argument);
    EXPECT_THROW(multilingual_->run(speech_, options("")), std::invalid_argument);
}

TEST_F(GeneratedModel, VoiceActivityFilterDropsNoiseAndSilenceButKeepsSpeech) {
    const auto noise = white_noise(3.0, 0.05f, 7);
    const std::vector<float> silence(3 * SAMPLE_RATE, 0.0f);
    // Unfiltered, the model writes words for noise too: that is what the filter stops.
    EXPECT_FALSE(whole_text(english_->run(noise, options())).empty());

    for (const auto* audio : {&noise, &silence}) {
        const WhisperRun run = english_->run(*audio, options("en", true));
        EXPECT_TRUE(run.segments.empty()) << whole_text(run);
        EXPECT_EQ(run.language, "") << "nothing decoded, nothing reported";
    }
    const WhisperRun speech = english_->run(speech_, options("en", true));
    EXPECT_FALSE(whole_text(speech).empty());
    EXPECT_EQ(speech.language, "en");

    // Speech with a long pause inside and noise around it: still found.
    std::vector<float> padded = white_noise(1.0, 0.002f, 3);
    padded.insert(padded.end(), speech_.begin(), speech_.end());
    padded.insert(padded.end(), 2 * SAMPLE_RATE, 0.0f);
    padded.insert(padded.end(), other_speech_.begin(), other_speech_.end());
    EXPECT_FALSE(whole_text(multilingual_->run(padded, options(std::nullopt, true))).empty());
}

// The state pool changes no result. Every call of a mixed sequence (both models,
// transcribe and translate, a hint, language detection, the voice-activity filter,
// the encoder sized to clips of different lengths, a fallback to the whole window,
// noise) is run on a fresh state first; then the sequence runs on the model's
// pooled states, one call after another and then all at once, so calls land on
// states earlier, different calls used.
TEST_F(GeneratedModel, PooledStatesGiveTheResultsOfFreshOnes) {
    const auto noise = white_noise(2.0, 0.05f, 11);
    std::vector<float> longer = speech_;
    longer.insert(longer.end(), other_speech_.begin(), other_speech_.end());
    auto with = [](WhisperRunOptions o, auto change) {
        change(o);
        return o;
    };
    struct Job {
        const std::shared_ptr<WhisperModel>* model;
        const std::vector<float>* audio;
        WhisperRunOptions options;
    };
    const auto fast = [](WhisperRunOptions& o) { o.fast_encoder = true; };
    std::vector<Job> jobs = {
        {&multilingual_, &speech_, options("de")},
        {&multilingual_, &speech_, with(options("de"), [](auto& o) { o.translate = true; })},
        {&english_, &speech_, with(options("en"), [](auto& o) { o.initial_prompt = "Quillora, PostgreSQL"; })},
        {&multilingual_, &other_speech_, options(std::nullopt, true)},
        {&english_, &speech_, with(options("en"), fast)},
        {&english_, &longer, with(options("en"), fast)},
        {&multilingual_, &other_speech_, with(options(std::nullopt), fast)},
        {&english_, &speech_, with(options("en"), [](auto& o) {
             o.fast_encoder = true;
             o.distrust_short_run = true;
         })},
        {&english_, &noise, options("en")},
    };
    std::vector<WhisperRun> fresh;
    for (auto& j : jobs) {
        j.options.reuse_state = false;
        fresh.push_back((*j.model)->run(*j.audio, j.options));
        j.options.reuse_state = true;
    }
    // Random weights write much the same word for any speech; the no-speech
    // probability, compared exactly, is what tells the inputs apart.
    ASSERT_FALSE(same(fresh[0], fresh[1])) << "the comparison could not see a mix-up";
    ASSERT_NE(fitted_audio_ctx(static_cast<int>(speech_.size())), fitted_audio_ctx(static_cast<int>(longer.size())))
        << "the encoder contexts must differ";

    auto check = [&](size_t i, const WhisperRun& run, const std::string& when) {
        EXPECT_TRUE(same(run, fresh[i])) << when << ", job " << i << ": \"" << whole_text(run) << "\" vs \""
                                         << whole_text(fresh[i]) << "\"";
    };
    for (size_t i = 0; i < jobs.size(); ++i) check(i, (*jobs[i].model)->run(*jobs[i].audio, jobs[i].options), "in order");
    std::vector<std::future<WhisperRun>> running;
    for (const auto& j : jobs)
        running.push_back(std::async(std::launch::async, [&j] { return (*j.model)->run(*j.audio, j.options); }));
    for (size_t i = 0; i < jobs.size(); ++i) check(i, running[i].get(), "all at once");
    if (WhisperModel::states_reusable()) {
        EXPECT_GE(english_->pooled_states(), 1u);
        EXPECT_LE(english_->pooled_states(), jobs.size() + 1) << "no more states than calls ran at once";
    }
}

// Calls one after another keep one state between them, whatever encoder context
// they need; the pool holds more only once calls have run side by side.
TEST_F(GeneratedModel, CallsOneAfterAnotherKeepOneState) {
    if (!WhisperModel::states_reusable()) GTEST_SKIP() << "this whisper.cpp cannot reuse decoding states";
    const std::shared_ptr<WhisperModel> model = WhisperModel::load(cached_test_model("tiny.en"));
    EXPECT_EQ(model->pooled_states(), 0u);
    WhisperRunOptions fast = options();
    fast.fast_encoder = true;
    std::vector<float> longer = speech_;
    longer.insert(longer.end(), other_speech_.begin(), other_speech_.end());
    for (const auto& [audio, o] : {std::pair{&speech_, options()}, std::pair{&speech_, options()},
                                   std::pair{&speech_, fast}, std::pair{&longer, fast}}) {
        model->run(*audio, o);
        EXPECT_EQ(model->pooled_states(), 1u);
    }
    WhisperRunOptions fresh_only = options();
    fresh_only.reuse_state = false;
    model->run(speech_, fresh_only);
    EXPECT_EQ(model->pooled_states(), 1u) << "a call that keeps nothing leaves the pool as it was";

    // An idle agent gives kept states back; the next call makes a new one.
    model->release_idle(3600);
    EXPECT_EQ(model->pooled_states(), 1u) << "used a moment ago";
    model->release_idle(0);
    EXPECT_EQ(model->pooled_states(), 0u);
    const std::string again = whole_text(model->run(speech_, options()));
    EXPECT_EQ(model->pooled_states(), 1u);
    EXPECT_EQ(again, whole_text(model->run(speech_, options())));
}

TEST_F(GeneratedModel, AReplacedTranscriberFinishesItsCallAndThenGoesAway) {
    // A model of its own, so its pooled states go when it does.
    std::shared_ptr<WhisperModel> model = WhisperModel::load(cached_test_model("tiny"));
    const std::weak_ptr<WhisperModel> old_model = model;
    model->run(speech_, options(std::nullopt));  // leaves a state in the pool
    if (WhisperModel::states_reusable()) EXPECT_EQ(model->pooled_states(), 1u);
    auto current = std::make_shared<Transcriber>(std::move(model), "tiny", "auto", false);
    const std::weak_ptr<const Transcriber> old = current;
    std::vector<float> long_speech;
    for (int i = 0; i < 3; ++i) long_speech.insert(long_speech.end(), speech_.begin(), speech_.end());

    // A worker copies the reference, as the agent's processing workers do.
    std::promise<void> started;
    auto worker = std::async(std::launch::async, [t = std::shared_ptr<const Transcriber>(current), &started, &long_speech] {
        started.set_value();
        return t->transcribe(long_speech);
    });
    started.get_future().wait();
    current = std::make_shared<Transcriber>(english_, "tiny.en", "en", false);
    EXPECT_FALSE(old.expired()) << "the worker's call still holds the replaced one";
    EXPECT_FALSE(old_model.expired());

    const TranscriptionResult result = worker.get();
    EXPECT_FALSE(result.text.empty());
    EXPECT_GE(whisper_lang_id(result.language.c_str()), 0);
    EXPECT_TRUE(old.expired());
    EXPECT_TRUE(old_model.expired()) << "the replaced model and its states are freed once its call ended";
    EXPECT_FALSE(current->transcribe(speech_).text.empty());
}

// Encoder sized to the audio. Off, a call runs the whole window as it always has;
// on, a short run whose result is distrusted is replaced by the whole-window run.
TEST_F(GeneratedModel, FastEncoderFallsBackToTheWholeWindow) {
    const WhisperRun whole = english_->run(speech_, options());
    EXPECT_EQ(whole.audio_ctx, 0);
    EXPECT_FALSE(whole.short_run_dropped);

    WhisperRunOptions fast = options();
    fast.fast_encoder = true;
    const WhisperRun maybe_short = english_->run(speech_, fast);
    if (maybe_short.short_run_dropped) {
        EXPECT_TRUE(same(maybe_short, whole)) << "a flagged short run is replaced by the whole-window result";
    } else {
        EXPECT_EQ(maybe_short.audio_ctx, fitted_audio_ctx(static_cast<int>(speech_.size())));
        EXPECT_FALSE(whole_text(maybe_short).empty());
    }

    fast.distrust_short_run = true;
    const WhisperRun rerun = english_->run(speech_, fast);
    EXPECT_TRUE(rerun.short_run_dropped);
    EXPECT_EQ(rerun.audio_ctx, 0);
    EXPECT_TRUE(same(rerun, whole)) << whole_text(rerun) << " vs " << whole_text(whole);
}

TEST(FittedAudioCtx, CoversTheAudioWithAMarginInStepsOf64) {
    struct Case {
        double seconds;
        int ctx;
    };
    // 50 positions a second, plus 25, rounded up to a multiple of 64.
    for (const auto& c : std::vector<Case>{{0.1, 64}, {0.78, 64}, {0.8, 128}, {2.0, 128}, {5.0, 320},
                                           {10.0, 576}, {28.0, 1472}, {28.5, 1472}, {29.0, 0}, {30.0, 0}, {45.0, 0}})
        EXPECT_EQ(fitted_audio_ctx(static_cast<int>(c.seconds * SAMPLE_RATE)), c.ctx) << c.seconds << " s";
}

TEST(RepeatsItself, FindsLoopsNotOrdinaryRepetition) {
    struct Case {
        std::string text;
        bool loops;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"Send the report to the team before Friday.", false},
        {"No, no, no.", false},
        {"that that is is that that is not", false},
        {"very very very very good", true},
        {"Thank you. Thank you. Thank you.", true},
        {"I went to the shop, I went to the shop, I went to the shop", true},
        {"and then we and then we and then", false},
    };
    for (const auto& c : cases) EXPECT_EQ(repeats_itself(c.text), c.loops) << c.text;
}

// Damaged model files: a clear error naming the file, never a crash or a model
// that loads without its weights.
TEST(ModelFile, DamagedFilesAreRefusedWithTheirName) {
    TempDir dir;
    const std::string good = read_file(cached_test_model("tiny.en")).value();
    auto patched = [&](size_t offset, int32_t value) {
        std::string s = good;
        std::memcpy(&s[offset], &value, sizeof value);
        return s;
    };
    // Offsets: magic 0, hyper-parameters 4..47 (n_vocab at 4, ftype at 44), mel
    // filters from 48, then the vocabulary.
    const size_t vocab_start = 48 + 8 + 80 * 201 * 4;
    struct Case {
        std::string what;
        std::optional<std::string> content;  // nothing: the file does not exist
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt},
        {"empty", std::string()},
        {"an HTML error page", std::string("<!DOCTYPE html><html><body>Repository not found</body></html>\n")},
        {"only the signature", good.substr(0, 4)},
        {"cut inside the header", good.substr(0, 30)},
        {"cut inside the mel filters", good.substr(0, 5000)},
        {"cut inside the vocabulary", good.substr(0, vocab_start + 1000)},
        // whisper.cpp itself loads this one, with no weights at all.
        // (The first weight's header is 20 bytes before its name: three fields, two sizes.)
        {"cut before the first weight", good.substr(0, good.find("encoder.positional_embedding") - 20)},
        {"cut inside the weights", good.substr(0, good.size() / 2)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"trailing bytes", good + "junk"},
        // whisper.cpp aborts the whole process on an unknown weight type.
        {"an unknown weight type", patched(44, 99)},
        {"a weight type ggml has no tensor type for", patched(44, GGML_FTYPE_MOSTLY_Q4_1_SOME_F16)},
        {"a vocabulary size no model has", patched(4, 1000)},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / "model.bin";
        fs::remove(file);
        if (c.content) write_text(file, *c.content);
        try {
            WhisperModel::load(file);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << c.what << ": " << e.what();
        }
        if (c.content) EXPECT_THROW(check_whisper_model_file(file), std::runtime_error) << c.what;
    }
    const fs::path file = dir / "model.bin";
    write_text(file, good);
    EXPECT_NO_THROW(check_whisper_model_file(file));
}

// Recognition quality needs real weights, which cannot be downloaded here: point
// QUILLORA_REAL_MODEL at a ggml model file (multilingual, e.g. ggml-base-q8_0.bin)
// to run these.
class RealModel : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("QUILLORA_REAL_MODEL");
        if (!path || !*path) GTEST_SKIP() << "QUILLORA_REAL_MODEL is not set: no real whisper model to judge recognition";
        model_ = WhisperModel::load(path);
    }
    std::shared_ptr<WhisperModel> model_;
};

TEST_F(RealModel, TranscribesEnglishSpeech) {
    const auto clip = espeak_clip("the quick brown fox jumps over the lazy dog");
    Transcriber t(model_, "real", "en", false);
    for (bool vad : {false, true}) {
        const std::string text = lower_ascii(whole_text(model_->run(clip, options("en", vad))));
        EXPECT_NE(text.find("fox"), std::string::npos) << "vad " << vad << ": " << text;
    }
    // Quiet speech is lifted by the gain and still recognised.
    std::vector<float> quiet = clip;
    for (auto& s : quiet) s *= 0.03f;
    EXPECT_NE(lower_ascii(t.transcribe(quiet, {}, true).text).find("fox"), std::string::npos);
}

TEST_F(RealModel, DetectsEnglishAndTranslatesIntoEnglish) {
    if (!model_->multilingual()) GTEST_SKIP() << "the real model is English-only";
    const auto clip = espeak_clip("the quick brown fox jumps over the lazy dog");
    const TranscriptionResult detected = Transcriber(model_, "real", "auto", false).transcribe(clip);
    EXPECT_EQ(detected.language, "en");
    const TranscriptionResult translated = Transcriber(model_, "real", "en", true).transcribe(clip);
    EXPECT_NE(lower_ascii(translated.text).find("fox"), std::string::npos) << translated.text;
}

// pocketsphinx-testdata's read speech, with what is said in each recording.
struct ReadSpeech {
    std::string id, reference;
    std::vector<float> audio;
};

std::vector<ReadSpeech> read_speech() {
    const fs::path dir = "/usr/share/pocketsphinx/test/data/librivox";
    const auto listing = read_file(dir / "transcription");
    std::vector<ReadSpeech> out;
    if (!listing) return out;
    std::istringstream lines(*listing);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.rfind('('), close = line.rfind(')');
        if (open == std::string::npos || close <= open) continue;
        ReadSpeech r;
        r.id = line.substr(open + 1, close - open - 1);
        r.reference = line.substr(0, open);
        for (const char* tag : {"<s>", "</s>"})
            if (auto at = r.reference.find(tag); at != std::string::npos) r.reference.erase(at, std::strlen(tag));
        r.audio = read_wav_samples(dir / (r.id + ".wav")).samples;
        out.push_back(std::move(r));
    }
    return out;
}

// Lower-case words without punctuation.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    for (char ch : text + " ") {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '\'') {
            w += static_cast<char>(std::tolower(c));
        } else if (!w.empty()) {
            out.push_back(w);
            w.clear();
        }
    }
    return out;
}

// Word errors: the edit distance between the two word lists.
size_t word_errors(const std::string& reference, const std::string& heard) {
    const auto ref = words_of(reference), hyp = words_of(heard);
    std::vector<size_t> row(hyp.size() + 1);
    for (size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= ref.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= hyp.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[hyp.size()];
}

// Real recordings transcribed with the encoder sized to the audio and with the
// whole window: the short runs must lose no words.
TEST_F(RealModel, FastEncoderLosesNoAccuracyOnRealRecordings) {
    const auto recordings = read_speech();
    if (recordings.empty()) GTEST_SKIP() << "no recordings (the pocketsphinx-testdata package)";
    const Transcriber whole(model_, "real", "en", false);
    const Transcriber fast(model_, "real", "en", false, TranscriberOptions{.fast_encoder = true});
    size_t whole_errors = 0, fast_errors = 0;
    for (const auto& r : recordings) {
        const std::string a = whole.transcribe(r.audio, {}, false).text, b = fast.transcribe(r.audio, {}, false).text;
        const size_t ea = word_errors(r.reference, a), eb = word_errors(r.reference, b);
        EXPECT_LE(eb, ea) << r.id << "\n  reference: " << r.reference << "\n  whole:     " << a << "\n  fast:      " << b;
        whole_errors += ea;
        fast_errors += eb;
    }
    RecordProperty("word_errors_whole", static_cast<int>(whole_errors));
    RecordProperty("word_errors_fast", static_cast<int>(fast_errors));
}

// The recordings read one after another with a breath between them, as one long
// dictation: transcribed in stretches at its pauses while it is "held" (the real
// pause finder, fed as the agent's polls feed it), it must lose no words against
// one transcription of the whole.
TEST_F(RealModel, LiveTranscriptionLosesNoAccuracyOnRealRecordings) {
    const auto recordings = read_speech();
    if (recordings.empty()) GTEST_SKIP() << "no recordings (the pocketsphinx-testdata package)";
    std::vector<float> dictation;
    std::string reference;
    for (const auto& r : recordings) {
        dictation.insert(dictation.end(), r.audio.begin(), r.audio.end());
        dictation.insert(dictation.end(), SAMPLE_RATE, 0.0f);  // a second's pause
        reference += r.reference + " ";
    }
    const auto transcriber = std::make_shared<const Transcriber>(model_, "real", "en", false);
    LiveTranscriberOptions o;
    o.spawn = [](std::function<void()> job) { job(); };  // each stretch at once: no timing in the result
    LiveTranscriber live(transcriber, make_pause_finder(), o);
    for (size_t at = 0; at < dictation.size(); at += SAMPLE_RATE / 4)
        live.feed(std::vector<float>(dictation.begin() + static_cast<std::ptrdiff_t>(at),
                                     dictation.begin() + static_cast<std::ptrdiff_t>(std::min(dictation.size(), at + SAMPLE_RATE / 4))));
    EXPECT_GE(live.stretches_done(), 2u) << "the pauses between recordings make stretches";
    const auto joined = live.finish(dictation);
    ASSERT_TRUE(joined.has_value());
    const std::string whole = transcriber->transcribe(dictation).text;
    const size_t live_errors = word_errors(reference, joined->text), whole_errors = word_errors(reference, whole);
    EXPECT_LE(live_errors, whole_errors) << "\n  reference: " << reference << "\n  whole:     " << whole
                                         << "\n  live:      " << joined->text;
    RecordProperty("word_errors_whole", static_cast<int>(whole_errors));
    RecordProperty("word_errors_live", static_cast<int>(live_errors));
}
