/*
 * Tests the audio-to-text step in two parts: first the free helpers that pick a model name, judge
 * silence, lift quiet audio and spot phantom phrases, then Transcriber::transcribe. transcribe is
 * driven through FakeRecognizer, which returns a prepared WhisperRun and records the audio and
 * options of every call so the tests can inspect what reached recognition. Fixture shares one fake
 * between the test and a Transcriber. The TranscriberWithModels tests point the data folder and
 * HOME at a temporary folder holding links to generated tiny models, so the real constructor loads
 * a model from disk and transcribes synthesized speech.
 */
#include "audio/transcriber.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/whisper_model.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/whisper_test_model.h"
#include "util/utf8.h"

namespace {

std::vector<float> constant(size_t n, float value) { return std::vector<float>(n, value); }

// A recognizer that answers with prepared segments and remembers what it was asked.
class FakeRecognizer : public SpeechRecognizer {
public:
    explicit FakeRecognizer(WhisperRun answer = {}) : answer_(std::move(answer)) {}

    // The call is recorded under the lock before the delay or the error, so a call that throws
    // still shows up in calls(). run is const, which is why mu_ and calls_ are mutable.
    WhisperRun run(const std::vector<float>& audio, const WhisperRunOptions& options) const override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            calls_.push_back({audio, options});
        }
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
        if (!error_.empty()) throw std::runtime_error(error_);
        return answer_;
    }

    struct Call {
        std::vector<float> audio;
        WhisperRunOptions options;
    };
    // Returns a copy taken under the lock, so a caller can keep it while later calls keep
    // appending.
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }
    // fail_with and take are set before transcribe is called; from then on every run throws error_
    // or sleeps for delay_.
    void fail_with(std::string error) { error_ = std::move(error); }
    void take(std::chrono::milliseconds delay) { delay_ = delay; }

private:
    WhisperRun answer_;
    std::string error_;
    std::chrono::milliseconds delay_{0};
    mutable std::mutex mu_;
    mutable std::vector<Call> calls_;
};

// The segment's second field is its no-speech probability. Setting it to 0 keeps the text through
// the no-speech filter tested further down.
WhisperRun said(const std::string& text, const std::string& language = "en") {
    WhisperRun run;
    run.segments.push_back({text, 0.0f});
    run.language = language;
    return run;
}

struct Fixture {
    std::shared_ptr<FakeRecognizer> recognizer;
    Transcriber transcriber;
    // recognizer is declared before transcriber, so it is initialised first and the shared pointer
    // already exists when it is handed to the Transcriber.
    Fixture(WhisperRun answer, const std::string& language = "en", bool translate = false)
        : recognizer(std::make_shared<FakeRecognizer>(std::move(answer))),
          transcriber(recognizer, "base.en", language, translate) {}
};

}  // namespace

TEST(ModelName, FollowsSizeLanguageAndTranslation) {
    struct Case {
        std::string size, language;
        bool translate;
        std::string expected;
    };
    // The cases show the rule. With English and no translation, ".en" is added to a size that
    // lacks it ("small" gives "small.en"), "" counts as base, and the large models stay as named.
    // Any other language, "auto", "" or translation strips ".en": "small.en" with translation
    // gives "small".
    const std::vector<Case> cases = {
        {"base.en", "en", false, "base.en"},
        {"base", "en", false, "base.en"},
        {"", "en", false, "base.en"},
        {"small", "en", false, "small.en"},
        {"large-v3", "en", false, "large-v3"},
        {"large", "en", false, "large"},
        {"base.en", "de", false, "base"},
        {"base.en", "auto", false, "base"},
        {"base.en", "", false, "base"},
        {"", "auto", false, "base"},
        {"tiny", "fr", false, "tiny"},
        {"small.en", "en", true, "small"},
        {"medium", "en", true, "medium"},
        {"large-v3", "de", true, "large-v3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model_name(c.size, c.language, c.translate), c.expected)
            << "size \"" << c.size << "\", language \"" << c.language << "\", translate " << c.translate;
}

TEST(IsSilent, ShortOrBelowTheLevelIsSilent) {
    // just_below is the largest float under 0.0015, so the pair of constant cases sits on either
    // side of the silence threshold.
    const float just_below = std::nextafter(0.0015f, 0.0f);
    struct Case {
        const char* what;
        std::vector<float> audio;
        bool silent;
    };
    // Fewer than 4000 samples is silent however loud. From 4000 samples on, the root mean square
    // decides, with 0.0015 itself counting as sound. The alternating case has the same root mean
    // square as the constant one, so the sign of the samples plays no part.
    const std::vector<Case> cases = {
        {"no audio", {}, true},
        {"3999 loud samples", constant(3999, 0.5f), true},
        {"4000 samples at root mean square 0.0015", constant(4000, 0.0015f), false},
        {"4000 samples alternating +-0.0015", [] {
             std::vector<float> a(4000, 0.0015f);
             for (size_t i = 1; i < a.size(); i += 2) a[i] = -0.0015f;
             return a;
         }(),
         false},
        {"4000 samples just below 0.0015", constant(4000, just_below), true},
        {"4000 zeros", constant(4000, 0.0f), true},
        {"4000 loud samples", constant(4000, 0.3f), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_silent(c.audio), c.silent) << c.what;
}

TEST(BoostQuiet, BringsThePeakToAboutPointEightWithTheGainCapped) {
    struct Case {
        float peak;
        float gain;  // 1: unchanged
    };
    // Where the gain applies it is 0.8 divided by the peak, capped at 12. For a peak of 0.2 that
    // is 4; for 0.08 it is 10; for 0.001 it would be 800 and is capped. Peaks of 0.5 and 0.7 and
    // tiny peaks of 0.0001 or less pass through unchanged.
    const std::vector<Case> cases = {
        {0.5f, 1.0f},     // loud enough
        {0.7f, 1.0f},
        {0.0001f, 1.0f},  // nothing there
        {0.00005f, 1.0f},
        {0.2f, 4.0f},
        {0.05f, 12.0f},   // 16 would lift the noise floor too: capped at 12
        {0.001f, 12.0f},
        {0.08f, 10.0f},
    };
    for (const auto& c : cases) {
        // The peak is negative here: the absolute value counts.
        const std::vector<float> in = {0.0f, -c.peak, c.peak / 2, -c.peak / 4};
        const auto out = boost_quiet(in);
        ASSERT_EQ(out.size(), in.size()) << c.peak;
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_NEAR(out[i], in[i] * c.gain, 1e-6) << "peak " << c.peak << ", sample " << i;
    }
    // Peak 0.2 gives gain 4, so 0.2 becomes 0.8. Peak 0.05 would need 16, which is capped at 12,
    // so 0.05 becomes 0.6.
    EXPECT_NEAR(boost_quiet({0.2f, -0.1f})[0], 0.8f, 1e-6);
    EXPECT_NEAR(boost_quiet({0.05f})[0], 0.6f, 1e-6);
    EXPECT_TRUE(boost_quiet({}).empty());
}

TEST(PhantomPhrase, MatchesOnlyTheWholeText) {
    struct Case {
        std::string text;
        bool phantom;
    };
    // Case and surrounding spaces are ignored. Any extra word, an added full stop ("thank you..")
    // or a different bracket tag breaks the match. "[Silence" without its closing bracket still
    // matches, and empty text does not.
    const std::vector<Case> cases = {
        {"Thank you.", true},
        {"thank you", true},
        {"THANK YOU!", true},
        {"  Thank you.  ", true},
        {"Thanks for watching!", true},
        {"Thank you for watching.", true},
        {"thanks you for watching", true},
        {"you", true},
        {"You", true},
        {"Bye.", true},
        {"bye!", true},
        {"Subtitles by the Amara.org community", true},
        {"[BLANK_AUDIO]", true},
        {"[MUSIC]", true},
        {"music", true},
        {"[Silence", true},
        {"...", true},
        {".", true},
        {"you know", false},
        {"Thank you. Bye.", false},
        {"Thank you very much.", false},
        {"thank you..", false},
        {"subtitles by", false},
        {"[laughs]", false},
        {"\xE2\x80\xA6", false},  // the ellipsis character is not a run of full stops
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_phantom_phrase(c.text), c.phantom) << "\"" << c.text << "\"";
}

TEST(Transcribe, AudioUnderATenthOfASecondIsNotTranscribed) {
    Fixture f(said("hello"));
    // 1600 samples is the tenth of a second named by the test, so 1599 falls just short. The
    // recognizer is never called, and text, language and ms all stay empty or zero.
    const auto short_result = f.transcriber.transcribe(constant(1599, 0.3f));
    EXPECT_EQ(short_result.text, "");
    EXPECT_EQ(short_result.language, "");
    EXPECT_EQ(short_result.ms, 0);
    EXPECT_TRUE(f.recognizer->calls().empty());
    EXPECT_EQ(f.transcriber.transcribe({}).text, "");

    const auto result = f.transcriber.transcribe(constant(1600, 0.3f));
    EXPECT_EQ(result.text, "hello");
    EXPECT_EQ(result.language, "en");
    ASSERT_EQ(f.recognizer->calls().size(), 1u);
    EXPECT_EQ(f.recognizer->calls()[0].audio.size(), 1600u);
}

TEST(Transcribe, RunsTheRecognizerWithTheDictationOptions) {
    struct Case {
        std::string language;
        bool translate;
        std::optional<std::string> expected_language;
    };
    // "auto" and "" leave the language unset for the recognizer to detect. Every fixed language,
    // with or without translation, is passed as given.
    const std::vector<Case> cases = {
        {"en", false, "en"},
        {"de", false, "de"},
        {"auto", false, std::nullopt},
        {"", false, std::nullopt},
        {"de", true, "de"},
        {"en", true, "en"},
        {"auto", true, std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f(said("x"), c.language, c.translate);
        f.transcriber.transcribe(constant(SAMPLE_RATE, 0.3f));
        const auto calls = f.recognizer->calls();
        ASSERT_EQ(calls.size(), 1u);
        const auto& o = calls[0].options;
        const std::string label = "language \"" + c.language + "\", translate " + std::to_string(c.translate);
        EXPECT_EQ(o.language, c.expected_language) << label;
        EXPECT_EQ(o.translate, c.translate) << label;
        // These decoding settings are the same in every case, whatever the language and
        // translation.
        EXPECT_EQ(o.beam_size, 5) << label;
        EXPECT_TRUE(o.vad) << label;
        EXPECT_EQ(o.vad_min_silence_ms, 700) << label;
        EXPECT_EQ(o.initial_prompt, "") << label;
    }
}

// The speed levers reach the recognizer as they are set, and by default a call is
// the whole encoder window with decoding states kept for later calls.
TEST(Transcribe, SpeedOptionsReachTheRecognizer) {
    struct Case {
        std::optional<TranscriberOptions> options;  // nothing: the constructor's default
        bool fast_encoder, reuse_state;
    };
    // The first case, with no options, must behave like fast_encoder false and reuse_states true.
    const std::vector<Case> cases = {
        {std::nullopt, false, true},
        {TranscriberOptions{.fast_encoder = false, .reuse_states = true}, false, true},
        {TranscriberOptions{.fast_encoder = true, .reuse_states = false}, true, false},
        {TranscriberOptions{.fast_encoder = true, .reuse_states = true}, true, true},
    };
    for (const auto& c : cases) {
        auto recognizer = std::make_shared<FakeRecognizer>(said("x"));
        const Transcriber t = c.options ? Transcriber(recognizer, "base.en", "en", false, *c.options)
                                        : Transcriber(recognizer, "base.en", "en", false);
        t.transcribe(constant(SAMPLE_RATE, 0.3f));
        const auto calls = recognizer->calls();  // a copy: the options are read from it below
        ASSERT_EQ(calls.size(), 1u);
        const auto& o = calls[0].options;
        EXPECT_EQ(o.fast_encoder, c.fast_encoder);
        EXPECT_EQ(o.reuse_state, c.reuse_state);
        // distrust_short_run stays false whichever options the Transcriber is given.
        EXPECT_FALSE(o.distrust_short_run) << "the test seam stays shut";
    }
}

// The prompt: the dictionary's terms (at most 300 characters), then the last 300
// characters of the text spoken before this audio, which the decoder continues.
TEST(Transcribe, PromptHoldsTheHotwordsThenTheTextSoFar) {
    std::vector<std::string> many;
    // Each entry holds the two-byte ü, so byte and character counts differ. A cut at 300 bytes
    // would not equal utf8_first(joined, 300).
    for (int i = 0; i < 60; ++i) many.push_back("Müller" + std::to_string(i));  // multi-byte: count characters
    const std::string joined = [&] {
        std::string s;
        for (size_t i = 0; i < many.size(); ++i) s += (i ? ", " : "") + many[i];
        return s;
    }();
    std::string long_before;
    for (int i = 0; i < 40; ++i) long_before += "Straße " + std::to_string(i) + " ";
    struct Case {
        std::vector<std::string> hotwords;
        std::string before;
        std::string hint;
    };
    // Hotwords are joined with ", " and cut to 300 characters. The previous text is trimmed and
    // only its last 300 characters are kept, with one space between the two parts. Previous text
    // made only of whitespace adds nothing.
    const std::vector<Case> cases = {
        {{}, "", ""},
        {{"Quillora"}, "", "Quillora"},
        {{"Kubernetes", "PostgreSQL", "Dvořák"}, "", "Kubernetes, PostgreSQL, Dvořák"},
        {many, "", utf8_first(joined, 300)},
        {{}, "  so the first part was said.\n", "so the first part was said."},
        {{"Quillora"}, "We shipped it.", "Quillora We shipped it."},
        {{"Quillora"}, " \t ", "Quillora"},
        {many, long_before, utf8_first(joined, 300) + " " + utf8_last(utf8_trim(long_before), 300)},
    };
    for (const auto& c : cases) {
        Fixture f(said("x"));
        TranscribeOptions call;
        call.hotwords = c.hotwords;
        call.previous_text = c.before;
        f.transcriber.transcribe(constant(SAMPLE_RATE, 0.3f), call);
        ASSERT_EQ(f.recognizer->calls().size(), 1u);
        EXPECT_EQ(f.recognizer->calls()[0].options.initial_prompt, c.hint) << c.before;
    }
    // These checks confirm that the long inputs really exceed the 300-character limit, so the
    // cutting is exercised at all.
    ASSERT_GT(joined.size(), 300u);
    EXPECT_EQ(utf8_length(utf8_first(joined, 300)), 300u);
    ASSERT_GT(utf8_length(long_before), 300u);
}

TEST(Transcribe, KeepsSegmentsBelowTheNoSpeechLimitTrimmedAndJoined) {
    WhisperRun run;
    // With the second field as no-speech probability, 0.849 is kept and 0.85 and 0.99 are dropped.
    // The whitespace-only segment disappears after trimming. The kept pieces are trimmed and
    // joined with single spaces.
    run.segments = {{" Hello ", 0.1f}, {"   ", 0.0f}, {"\tworld\n", 0.849f}, {" dropped", 0.85f},
                    {" also dropped", 0.99f}, {" again.", 0.0f}};
    run.language = "en";
    Fixture f(run);
    EXPECT_EQ(f.transcriber.transcribe(constant(SAMPLE_RATE, 0.3f)).text, "Hello world again.");

    // A run with no segments and no language gives empty text and an empty language.
    Fixture none(WhisperRun{});
    const auto empty = none.transcriber.transcribe(constant(SAMPLE_RATE, 0.3f));
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.language, "");
}

TEST(Transcribe, PhantomPhrasesAreDroppedOnlyFromQuietRecordings) {
    // 0.005 is quiet (root mean square below 0.006), 0.3 is not. Quietness is measured
    // before the gain, which lifts the quiet recording to a peak of 0.06.
    struct Case {
        float level;
        bool whisper_mode;
        std::string heard, expected;
    };
    // whisper_mode makes no difference to dropping: only the level decides, and 0.0059 and 0.0061
    // sit on either side of the limit. Text that is not a phantom phrase survives even when quiet,
    // and loud recordings keep phantom phrases.
    const std::vector<Case> cases = {
        {0.005f, true, "Thank you.", ""},
        {0.3f, true, "Thank you.", "Thank you."},
        {0.005f, false, "Thank you.", ""},
        {0.005f, true, "[BLANK_AUDIO]", ""},
        {0.005f, true, "[MUSIC]", ""},
        {0.005f, true, "...", ""},
        {0.005f, true, "you know", "you know"},
        {0.3f, false, "...", "..."},
        {0.0059f, false, " Bye. ", ""},
        {0.0061f, false, " Bye. ", "Bye."},
    };
    for (const auto& c : cases) {
        Fixture f(said(c.heard));
        EXPECT_EQ(f.transcriber.transcribe(constant(SAMPLE_RATE, c.level), {}, c.whisper_mode).text, c.expected)
            << "level " << c.level << ", whisper_mode " << c.whisper_mode << ", heard \"" << c.heard << "\"";
    }
}

TEST(Transcribe, WhisperModeLiftsQuietSpeechBeforeRecognition) {
    // The peak is 0.2, so whisper mode applies a gain of 4 and the first sample reaches 0.8.
    // Without whisper mode the recognizer gets the audio unchanged.
    const std::vector<float> quiet = {0.2f, -0.1f, 0.05f, 0.0f};
    std::vector<float> audio;
    for (int i = 0; i < 500; ++i) audio.insert(audio.end(), quiet.begin(), quiet.end());

    Fixture on(said("x"));
    on.transcriber.transcribe(audio, {}, true);
    Fixture off(said("x"));
    off.transcriber.transcribe(audio, {}, false);
    ASSERT_EQ(on.recognizer->calls().size(), 1u);
    ASSERT_EQ(off.recognizer->calls().size(), 1u);
    EXPECT_EQ(on.recognizer->calls()[0].audio, boost_quiet(audio));
    EXPECT_NEAR(on.recognizer->calls()[0].audio[0], 0.8f, 1e-6);
    EXPECT_EQ(off.recognizer->calls()[0].audio, audio);
}

TEST(Transcribe, ReportsTheRecognizersLanguageAndTheTimeTaken) {
    Fixture f(said("Guten Tag", "de"), "auto");
    // The fake's 60 ms sleep sets a lower bound on ms; the upper bound only rejects an absurd
    // value.
    f.recognizer->take(std::chrono::milliseconds(60));
    const auto result = f.transcriber.transcribe(constant(SAMPLE_RATE, 0.3f));
    EXPECT_EQ(result.text, "Guten Tag");
    EXPECT_EQ(result.language, "de");
    EXPECT_GE(result.ms, 60);
    EXPECT_LT(result.ms, 60000);
}

TEST(Transcribe, PassesRecognizerErrorsOn) {
    Fixture f(said("x"));
    // The error must reach the caller as std::runtime_error, with its message unchanged.
    f.recognizer->fail_with("decoder exploded");
    try {
        f.transcriber.transcribe(constant(SAMPLE_RATE, 0.3f));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "decoder exploded");
    }
}

// The constructor end to end with generated models in the data folder: which
// variant it loads, and that the loaded model transcribes.
class TranscriberWithModels : public ::testing::Test {
protected:
    // QUILLORA_HOME and HOME point at the temporary folder, and the Hugging Face and XDG cache
    // variables are given no value, which steers the model search to the links made in SetUp.
    TempDir home;
    ScopedEnv data{"QUILLORA_HOME", home.path().string()};
    ScopedEnv user{"HOME", home.path().string()};
    ScopedEnv hub{"HF_HUB_CACHE", std::nullopt};
    ScopedEnv hf_home{"HF_HOME", std::nullopt};
    ScopedEnv xdg{"XDG_CACHE_HOME", std::nullopt};

    void SetUp() override {
        // Only tiny and tiny.en are linked, under their q8_0 file names. Every case must therefore
        // resolve to one of them without a download, as the empty statuses confirm.
        std::filesystem::create_directories(home.path() / "models");
        for (const char* name : {"tiny", "tiny.en"})
            std::filesystem::create_symlink(cached_test_model(name),
                                            home.path() / "models" / test_model_file_name(name, TestModelType::q8_0));
    }
};

TEST_F(TranscriberWithModels, LoadsTheVariantTheSettingsCallFor) {
    struct Case {
        std::string size, language;
        bool translate;
        std::string name;
        bool multilingual;
    };
    // The same naming rule as model_name, now checked against the loaded model. The English-only
    // choice gives a model that is not multilingual, while "auto" or translation loads the
    // multilingual tiny.
    const std::vector<Case> cases = {
        {"tiny.en", "en", false, "tiny.en", false},
        {"tiny", "en", false, "tiny.en", false},
        {"tiny.en", "auto", false, "tiny", true},
        {"tiny.en", "en", true, "tiny", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> statuses;
        Transcriber t(c.size, c.language, c.translate, [&](const std::string& s) { statuses.push_back(s); });
        EXPECT_EQ(t.name(), c.name);
        EXPECT_EQ(t.language(), c.language);
        EXPECT_EQ(t.translate(), c.translate);
        // model() returns the base type; the cast shows the loaded model really is a WhisperModel.
        const auto* model = dynamic_cast<const WhisperModel*>(&t.model());
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->multilingual(), c.multilingual) << c.name;
        EXPECT_TRUE(statuses.empty()) << "found locally, so no download status";
    }
}

TEST_F(TranscriberWithModels, TranscribesSpeechEndToEnd) {
    // The generated models write gibberish, but a word of it for speech.
    const auto speech = espeak_clip("hello there, this is a short dictation test");
    struct Case {
        std::string language;
        bool translate;
    };
    // Three settings are tried: English, detection, and German with translation.
    for (const Case& c : std::vector<Case>{{"en", false}, {"auto", false}, {"de", true}}) {
        Transcriber t("tiny.en", c.language, c.translate);
        const auto result = t.transcribe(speech, {"Quillora"});
        const std::string label = "language \"" + c.language + "\", translate " + std::to_string(c.translate);
        EXPECT_FALSE(result.text.empty()) << label;
        EXPECT_TRUE(utf8_valid(result.text)) << label;
        EXPECT_GT(result.ms, 0) << label;
        // With "auto" any detected language is accepted if whisper knows it, which is what a
        // non-negative whisper_lang_id shows.
        if (c.language == "auto")
            EXPECT_GE(whisper_lang_id(result.language.c_str()), 0) << "detected \"" << result.language << "\"";
        else
            EXPECT_EQ(result.language, c.language) << label;
    }
}
