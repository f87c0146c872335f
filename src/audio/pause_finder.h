#pragma once
// Finds, in a recording that is still growing, the pauses where a finished stretch
// of speech can be cut off and transcribed while the user goes on talking: a pause
// of at least PAUSE_S after at least SPEECH_S of speech since the last cut. The
// rule works on per-frame speech probabilities; the real finder gets them from the
// Silero voice-activity model through whisper.cpp. One thread at a time per object.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

struct PauseRuleOptions {
    double speech_s = 4.0;     // speech (first to last speech frame) before a pause counts
    double pause_s = 0.6;      // silence that makes a pause
    float threshold = 0.5f;    // a frame with at least this probability is speech
    int frame_samples = 512;   // samples per probability
};

// The cut rule over a stream of frame probabilities, frame 0 starting at sample 0.
class PauseRule {
public:
    explicit PauseRule(PauseRuleOptions options = {});
    // Takes the next frame's speech probability; returns the sample where the
    // stretch ends when this frame completes a pause: the middle of the pause's
    // first PAUSE_S, so both sides keep some silence around their words.
    std::optional<std::size_t> frame(float probability);

private:
    PauseRuleOptions o_;
    std::size_t next_ = 0;                     // index of the next frame
    std::optional<std::size_t> first_speech_;  // in the stretch since the last cut
    std::size_t last_speech_ = 0;
    std::size_t silent_ = 0;                   // frames of silence since the last speech
};

class PauseFinder {
public:
    virtual ~PauseFinder() = default;
    // Takes the samples that follow those given before (16 kHz mono); returns the
    // cuts this completes, as sample positions from the recording's start, in order.
    virtual std::vector<std::size_t> feed(const float* samples, std::size_t count) = 0;
};

// The Silero model of vad_model_path(), run as a stream; throws std::runtime_error
// when the model is missing or does not load.
std::unique_ptr<PauseFinder> make_pause_finder(PauseRuleOptions options = {});
