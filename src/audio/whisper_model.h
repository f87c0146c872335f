#pragma once
// One loaded whisper.cpp model. The weights are shared; every run() gets its own
// decoding state, so several dictations can be transcribed side by side.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct whisper_context;

struct WhisperRunOptions {
    std::optional<std::string> language;  // nothing: detect
    bool translate = false;
    int beam_size = 5;
    bool vad = false;
    std::optional<int> vad_min_silence_ms;  // nothing: whisper.cpp's default
    std::string initial_prompt;             // "" for none
    int threads = 0;                        // 0: the machine's cores
};

struct WhisperSegment {
    std::string text;
    float no_speech_prob = 0.0f;
};

struct WhisperRun {
    std::vector<WhisperSegment> segments;
    std::string language;  // reported by whisper.cpp; "" when none
};

class WhisperModel {
public:
    // Loads a ggml model file on the CPU; throws std::runtime_error when it is not a
    // loadable whisper model.
    static std::shared_ptr<WhisperModel> load(const std::filesystem::path& model_file);
    ~WhisperModel();
    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;

    // Runs the model on 16 kHz mono samples; throws std::runtime_error on failure.
    WhisperRun run(const std::vector<float>& audio, const WhisperRunOptions& options) const;

    bool multilingual() const;
    const std::filesystem::path& file() const { return file_; }

private:
    WhisperModel(whisper_context* ctx, std::filesystem::path file) : ctx_(ctx), file_(std::move(file)) {}
    whisper_context* ctx_;
    std::filesystem::path file_;
};

// whisper.cpp's version and the CPU features ggml was built with, for diagnostics.
std::string whisper_build_info();
