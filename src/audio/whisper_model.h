#pragma once
// One loaded whisper.cpp model. The weights are shared; every run() borrows a
// decoding state of its own from the model's pool, so several dictations can be
// transcribed side by side. Any thread may call run().
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct whisper_context;
struct whisper_state;
struct whisper_vad_context;

struct WhisperRunOptions {
    std::optional<std::string> language;  // nothing: detect
    bool translate = false;
    int beam_size = 5;
    // Voice-activity filtering with the converted Silero model (vad_model_path()).
    bool vad = false;
    std::optional<int> vad_min_silence_ms;  // nothing: whisper.cpp's default
    std::string initial_prompt;             // "" for none
    int threads = 0;                        // 0: the machine's cores
    // Keep decoding states for later calls: creating one costs more than decoding a
    // short dictation. A kept state is only handed to a call it decodes exactly as a
    // fresh one would; off: a fresh state per call, freed at once.
    bool reuse_state = true;
    // Run the encoder on the context the audio needs instead of the whole 30 s
    // window, and the whole window again when the short run looks unreliable.
    bool fast_encoder = false;
    // Tests: every short run counts as unreliable.
    bool distrust_short_run = false;
};

struct WhisperSegment {
    std::string text;  // valid UTF-8 (broken byte sequences become U+FFFD)
    float no_speech_prob = 0.0f;
};

struct WhisperRun {
    std::vector<WhisperSegment> segments;
    // The language given or detected, as whisper.cpp's code ("en"); "" when
    // nothing was decoded because the voice-activity filter found no speech.
    std::string language;
    int audio_ctx = 0;              // encoder context the result came from; 0: the whole window
    bool short_run_dropped = false;  // fast_encoder: a short run was judged unreliable and rerun
};

// What a transcriber needs from a recognizer; WhisperModel is the real one.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // Runs on 16 kHz mono samples; safe to call from several threads at once.
    virtual WhisperRun run(const std::vector<float>& audio, const WhisperRunOptions& options) const = 0;
    // Lets go of memory kept for later calls that no call has used for `idle_s`
    // seconds (everything kept with 0); any thread. Nothing to do by default.
    virtual void release_idle(double /*idle_s*/) const {}
};

class WhisperModel final : public SpeechRecognizer {
public:
    // Loads a ggml model file on the CPU; throws std::runtime_error when it is not a
    // complete, loadable whisper model.
    static std::shared_ptr<WhisperModel> load(const std::filesystem::path& model_file);
    ~WhisperModel() override;
    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;

    // Runs the model on 16 kHz mono samples; safe to call from several threads at
    // once. Throws std::invalid_argument for a language whisper.cpp does not know,
    // std::runtime_error when whisper.cpp fails.
    WhisperRun run(const std::vector<float>& audio, const WhisperRunOptions& options) const override;

    bool multilingual() const;
    const std::filesystem::path& file() const { return file_; }
    // Decoding states kept for later calls right now.
    size_t pooled_states() const;
    // Frees the kept decoding states idle for at least `idle_s` seconds.
    void release_idle(double idle_s) const override;
    // Whether this build's whisper.cpp lets a decoding state serve several calls
    // (reuse_state is ignored otherwise).
    static bool states_reusable();

private:
    WhisperModel(whisper_context* ctx, std::filesystem::path file) : ctx_(ctx), file_(std::move(file)) {}
    std::vector<float> speech_only(const std::vector<float>& audio, const WhisperRunOptions& options) const;
    whisper_vad_context* take_vad() const;
    void give_back_vad(whisper_vad_context* vad) const;
    struct Decoded;
    Decoded decode(const float* samples, int n_samples, const std::optional<std::string>& language,
                   const WhisperRunOptions& options, int audio_ctx, bool stop_on_fallback) const;
    whisper_state* take_state(bool reuse, int audio_ctx) const;
    void release_state(whisper_state* state, bool keep, int audio_ctx) const;

    whisper_context* ctx_;
    std::filesystem::path file_;
    // Idle voice-activity detectors; each run borrows one (they keep per-run state).
    mutable std::mutex vad_mu_;
    mutable std::vector<whisper_vad_context*> idle_vads_;
    // Idle decoding states, at most as many as calls have run at once; freed with the
    // model, which its running calls keep alive. Each has only ever run with the
    // encoder context it is filed under (0: the whole window).
    struct IdleState {
        whisper_state* state;
        int audio_ctx;
        std::chrono::steady_clock::time_point since;  // when its last call ended
    };
    void free_states(const std::vector<whisper_state*>& states) const;
    mutable std::mutex state_mu_;
    mutable std::vector<IdleState> idle_states_;  // oldest first
    mutable int running_ = 0;
    mutable int most_running_ = 0;
};

// The encoder context (in 20 ms positions) for `n_samples` of 16 kHz audio: what the
// audio covers plus a margin, rounded up to a multiple of 64 for ggml's kernels;
// 0 (the whole window) when that reaches the model's `n_audio_ctx`.
int fitted_audio_ctx(int n_samples, int n_audio_ctx = 1500);

// Whether decoded text repeats itself the way a derailed decoder does: one word four
// times or a phrase of two to eight words three times in a row.
bool repeats_itself(const std::string& text);

// Reads the structure of a ggml whisper model file (header, mel filters,
// vocabulary, every weight's header) without loading it; throws std::runtime_error
// saying what is wrong when the file is not a whisper model or is incomplete.
// whisper.cpp's own loader accepts a file that ends before its first weight.
void check_whisper_model_file(const std::filesystem::path& model_file);

// Loads the voice-activity model of vad_model_path() on the CPU with `threads`
// threads; throws std::runtime_error saying what is wrong when it is missing or
// does not load. The caller frees it with whisper_vad_free().
whisper_vad_context* load_vad_model(int threads);

// Turns off whisper.cpp's own logging (it reports every call at info level on
// stderr); any thread, before the first model or detector is loaded.
void quiet_whisper_logs();

// whisper.cpp's version and the CPU features ggml was built with, for diagnostics.
std::string whisper_build_info();
