/*
 * Streams audio through a voice-activity model and turns its per-frame speech probabilities into
 * cut positions. SileroPauseFinder buffers samples into whole frames, has the model score them,
 * and passes each probability in order to a PauseRule. The rule counts frames from the stream's
 * start, so its cuts are positions in the whole recording.
 */
#include "audio/pause_finder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <whisper.h>

#include "audio/audio_types.h"
#include "audio/whisper_model.h"

PauseRule::PauseRule(PauseRuleOptions options) : o_(options) {}

std::optional<std::size_t> PauseRule::frame(float probability) {
    const std::size_t i = next_++;
    const auto frames_for = [this](double secs) {
        const double samples = secs * SAMPLE_RATE;
        // Rounds up to whole frames: at 16 kHz with 512-sample frames, 0.6 s is 9600 samples,
        // 18.75 frames, so 19.
        return static_cast<std::size_t>((samples + o_.frame_samples - 1) / o_.frame_samples);
    };
    if (probability >= o_.threshold) {
        if (!first_speech_) first_speech_ = i;
        last_speech_ = i;
        silent_ = 0;
        return std::nullopt;
    }
    // Silence before any speech in the stretch never makes a cut.
    if (!first_speech_) return std::nullopt;
    ++silent_;
    // Counts from the first to the last speech frame, so short silences inside the stretch count
    // as speech.
    const std::size_t speech_frames = last_speech_ - *first_speech_ + 1;
    if (speech_frames < frames_for(o_.speech_s) || silent_ < frames_for(o_.pause_s)) return std::nullopt;
    first_speech_.reset();
    silent_ = 0;
    const std::size_t pause_start = (last_speech_ + 1) * static_cast<std::size_t>(o_.frame_samples);
    // With the last speech in frame 99, the pause starts at sample 51200; at 16 kHz with 0.6 s
    // pauses the cut falls 4800 samples later, at 56000.
    return pause_start + static_cast<std::size_t>(o_.pause_s * SAMPLE_RATE / 2);
}

namespace {

struct VadFree {
    void operator()(whisper_vad_context* vad) const { whisper_vad_free(vad); }
};

class SileroPauseFinder final : public PauseFinder {
public:
    // One thread: the transcription running beside it needs the cores.
    explicit SileroPauseFinder(PauseRuleOptions options)
        : rule_(options), frame_(options.frame_samples), vad_(load_vad_model(1)) {
        // A new detector's recurrent state is whatever its buffer held; the
        // streaming call below never clears it.
        whisper_vad_reset_state(vad_.get());
    }

    std::vector<std::size_t> feed(const float* samples, std::size_t count) override {
        left_.insert(left_.end(), samples, samples + count);
        // Only whole frames go to the model: with 1300 samples buffered, 1024 are scored and 276
        // wait for the next call.
        const std::size_t whole = left_.size() / frame_ * frame_;
        std::vector<std::size_t> cuts;
        if (whole == 0) return cuts;
        // The model keeps its state between calls, so the stream reads as one.
        if (!whisper_vad_detect_speech_no_reset(vad_.get(), left_.data(), static_cast<int>(whole)))
            throw std::runtime_error("voice-activity detection failed");
        const int n = whisper_vad_n_probs(vad_.get());
        if (n != static_cast<int>(whole / frame_))
            throw std::runtime_error("the voice-activity model reads " + std::to_string(whole / std::max(n, 1)) +
                                     " samples a frame, not " + std::to_string(frame_));
        const float* probs = whisper_vad_probs(vad_.get());
        for (int i = 0; i < n; ++i)
            if (auto cut = rule_.frame(probs[i])) cuts.push_back(*cut);
        // Reached only on success, so a throw leaves the buffered samples in place.
        left_.erase(left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(whole));
        return cuts;
    }

private:
    PauseRule rule_;
    std::size_t frame_;
    std::unique_ptr<whisper_vad_context, VadFree> vad_;
    std::vector<float> left_;  // samples short of a whole frame
};

}  // namespace

std::unique_ptr<PauseFinder> make_pause_finder(PauseRuleOptions options) {
    return std::make_unique<SileroPauseFinder>(options);
}
