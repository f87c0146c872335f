// The shipped voice-activity model (converted from ONNX at setup) run through
// whisper.cpp's own VAD: it must tell speech from silence and noise.
#include <gtest/gtest.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "data/paths.h"
#include "support/speech.h"
#include "util/wav.h"

namespace {

// whisper.cpp reports every chunk at info level; keep warnings and errors.
void quiet_log(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) fputs(text, stderr);
}

struct Span {
    double start, end;  // seconds
};

constexpr int kWindow = 512;  // samples per probability

class VadModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        whisper_log_set(quiet_log, nullptr);
        const std::string path = vad_model_path().string();
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path << " is missing: run scripts/setup";
        whisper_vad_context_params params = whisper_vad_default_context_params();
        params.n_threads = 2;
        ctx_ = whisper_vad_init_from_file_with_params(path.c_str(), params);
        ASSERT_NE(ctx_, nullptr) << "whisper.cpp refused " << path;
    }
    void SetUp() override { ASSERT_NE(ctx_, nullptr) << "the VAD model did not load"; }
    static void TearDownTestSuite() {
        whisper_vad_free(ctx_);
        ctx_ = nullptr;
    }

    static std::vector<Span> segments(const std::vector<float>& samples) {
        whisper_vad_segments* segs = whisper_vad_segments_from_samples(
            ctx_, whisper_vad_default_params(), samples.data(), static_cast<int>(samples.size()));
        EXPECT_NE(segs, nullptr);
        std::vector<Span> out;
        if (!segs) return out;
        // whisper.cpp gives segment bounds in centiseconds.
        for (int i = 0; i < whisper_vad_segments_n_segments(segs); ++i)
            out.push_back({whisper_vad_segments_get_segment_t0(segs, i) / 100.0,
                           whisper_vad_segments_get_segment_t1(segs, i) / 100.0});
        whisper_vad_free_segments(segs);
        return out;
    }

    static std::vector<float> probabilities(const std::vector<float>& samples) {
        EXPECT_TRUE(whisper_vad_detect_speech(ctx_, samples.data(), static_cast<int>(samples.size())));
        const float* p = whisper_vad_probs(ctx_);
        return {p, p + whisper_vad_n_probs(ctx_)};
    }

    static whisper_vad_context* ctx_;
};

whisper_vad_context* VadModel::ctx_ = nullptr;

// Where the clip's waveform is audibly non-silent, judged from the samples alone.
Span audible_extent(const std::vector<float>& clip) {
    auto loud = [](float s) { return std::fabs(s) > 0.02f; };
    auto first = std::find_if(clip.begin(), clip.end(), loud);
    auto last = std::find_if(clip.rbegin(), clip.rend(), loud);
    return {double(first - clip.begin()) / kSpeechRate, double(clip.rend() - last) / kSpeechRate};
}

std::string describe(const std::vector<Span>& spans) {
    std::string s;
    for (const auto& sp : spans) s += "[" + std::to_string(sp.start) + ", " + std::to_string(sp.end) + "] ";
    return s.empty() ? "none" : s;
}

}  // namespace

TEST_F(VadModel, SpeechYieldsSegmentsCoveringTheSpokenPart) {
    const std::vector<float> clip = espeak_clip("The quick brown fox jumps over the lazy dog.", 1.0);
    const Span spoken = audible_extent(clip);
    ASSERT_LT(spoken.start, spoken.end);

    const std::vector<Span> found = segments(clip);
    ASSERT_FALSE(found.empty()) << "no speech found in a spoken sentence";
    SCOPED_TRACE("speech at [" + std::to_string(spoken.start) + ", " + std::to_string(spoken.end) +
                 "], segments " + describe(found));
    // Speech starts and ends within a few windows of where the waveform does, and the
    // second of silence on each side stays (mostly) outside.
    EXPECT_NEAR(found.front().start, spoken.start, 0.25);
    EXPECT_NEAR(found.back().end, spoken.end, 0.35);
    // Whatever gaps the detector leaves inside the sentence are short pauses, not lost words.
    double covered = 0;
    for (const auto& s : found) covered += std::min(s.end, spoken.end) - std::max(s.start, spoken.start);
    EXPECT_GT(covered, 0.8 * (spoken.end - spoken.start));
}

TEST_F(VadModel, ProbabilitiesAreHighInSpeechAndLowInThePadding) {
    const std::vector<float> clip = espeak_clip("Please call Stella and ask her to bring these things.", 1.5);
    const Span spoken = audible_extent(clip);
    const std::vector<float> probs = probabilities(clip);
    ASSERT_EQ(probs.size(), (clip.size() + kWindow - 1) / kWindow);

    // Windows wholly inside the padding, a little away from the speech (the network
    // looks back through its LSTM state, so the first windows after speech still echo).
    float max_before = 0, max_after = 0;
    std::vector<float> inside;
    for (size_t i = 0; i < probs.size(); ++i) {
        const double t0 = double(i * kWindow) / kSpeechRate, t1 = double((i + 1) * kWindow) / kSpeechRate;
        if (t1 < spoken.start - 0.1) max_before = std::max(max_before, probs[i]);
        if (t0 > spoken.end + 0.5) max_after = std::max(max_after, probs[i]);
        if (t0 >= spoken.start && t1 <= spoken.end) inside.push_back(probs[i]);
    }
    ASSERT_GT(inside.size(), 20u);
    std::sort(inside.begin(), inside.end());
    EXPECT_LT(max_before, 0.1f);
    EXPECT_LT(max_after, 0.1f);
    EXPECT_GT(inside[inside.size() / 2], 0.8f) << "median speech probability";
    EXPECT_GT(inside.back(), 0.95f);
}

TEST_F(VadModel, ShippedSelfTestClipIsShortSpeech) {
    const WavAudio clip = read_wav_samples(resource_dir() / "selftest.wav");
    EXPECT_EQ(clip.rate, kSpeechRate);
    EXPECT_EQ(clip.channels, 1);
    EXPECT_LT(clip.samples.size(), 4u * kSpeechRate);
    const std::vector<Span> found = segments(clip.samples);
    ASSERT_FALSE(found.empty());
    const Span spoken = audible_extent(clip.samples);
    EXPECT_NEAR(found.front().start, spoken.start, 0.25) << describe(found);
    EXPECT_NEAR(found.back().end, spoken.end, 0.35) << describe(found);
}

TEST_F(VadModel, SilenceAndNoiseYieldNoSegments) {
    const struct {
        const char* name;
        std::vector<float> samples;
    } cases[] = {
        {"digital silence", std::vector<float>(3 * kSpeechRate, 0.0f)},
        {"faint white noise", white_noise(3.0, 0.01f, 1)},
        {"loud white noise", white_noise(3.0, 0.5f, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Span> found = segments(c.samples);
        EXPECT_TRUE(found.empty()) << describe(found);
    }
}
