#pragma once
// One loaded whisper.cpp model. The weights are shared; every run() gets its own
// decoding state, so several dictations can be transcribed side by side.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct whisper_context;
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
};

// What a transcriber needs from a recognizer; WhisperModel is the real one.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // Runs on 16 kHz mono samples; safe to call from several threads at once.
    virtual WhisperRun run(const std::vector<float>& audio, const WhisperRunOptions& options) const = 0;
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

private:
    WhisperModel(whisper_context* ctx, std::filesystem::path file) : ctx_(ctx), file_(std::move(file)) {}
    std::vector<float> speech_only(const std::vector<float>& audio, const WhisperRunOptions& options) const;
    whisper_vad_context* take_vad() const;
    void give_back_vad(whisper_vad_context* vad) const;

    whisper_context* ctx_;
    std::filesystem::path file_;
    // Idle voice-activity detectors; each run borrows one (they keep per-run state).
    mutable std::mutex vad_mu_;
    mutable std::vector<whisper_vad_context*> idle_vads_;
};

// Reads the structure of a ggml whisper model file (header, mel filters,
// vocabulary, every weight's header) without loading it; throws std::runtime_error
// saying what is wrong when the file is not a whisper model or is incomplete.
// whisper.cpp's own loader accepts a file that ends before its first weight.
void check_whisper_model_file(const std::filesystem::path& model_file);

// whisper.cpp's version and the CPU features ggml was built with, for diagnostics.
std::string whisper_build_info();
