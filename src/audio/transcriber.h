#pragma once
// Local speech recognition: one loaded Whisper model turned into dictation text,
// plus the small pieces the agent relies on around it (model choice, silence test,
// quiet-speech gain, phantom-phrase filter).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_types.h"

class SpeechRecognizer;

// The model to load for the size the user picked, the language and translation:
// the English-only variant for English dictation, the multilingual one otherwise.
std::string model_name(const std::string& size, const std::string& language, bool translate);

// Nothing worth transcribing: under 0.25 s, or a root mean square below 0.0015.
bool is_silent(const Audio& audio);

// Lifts quietly spoken audio so its peak is about 0.8 (gain at most 12); silent or
// already loud audio comes back unchanged.
Audio boost_quiet(const Audio& audio);

// Whether the whole (trimmed) text is one of the phrases the model invents when it
// hears next to nothing ("Thank you.", "[BLANK_AUDIO]", "...").
bool is_phantom_phrase(const std::string& text);

struct TranscriptionResult {
    std::string text;      // "" when nothing was said or it was dropped
    std::string language;  // code the recognizer reports; "" when none
    long long ms = 0;      // duration of the call, 0 when the audio was too short
};

// How a Transcriber trades work for speed; results stay the same unless noted.
struct TranscriberOptions {
    // Encoder sized to the audio (the `fast_encoder` setting); the whole window runs
    // again whenever the short run looks unreliable.
    bool fast_encoder = false;
    // Decoding states kept between calls (see WhisperRunOptions::reuse_state).
    bool reuse_states = true;

    bool operator==(const TranscriberOptions&) const = default;
};

// What one call transcribes with besides the audio.
struct TranscribeOptions {
    std::vector<std::string> hotwords;  // terms to favour
    bool whisper_mode = true;           // lift quiet speech first
    // The text spoken just before this audio (an earlier stretch of the same
    // dictation): the model continues it, so words and style carry on.
    std::string previous_text;
};

// One loaded model and the options it runs with; a different model means a new
// Transcriber. Share it as std::shared_ptr: a worker that copied the pointer keeps
// a replaced Transcriber (and its model) alive until its call returns.
class Transcriber {
public:
    // Resolves the model name, finds or downloads the model and loads it; blocks
    // meanwhile. `on_status` hears "Downloading voice model (<name>)…" just before a
    // download, then the progress ("Downloading 42% of voice model (<name>)…").
    // Throws std::runtime_error when the model can be neither found nor downloaded.
    explicit Transcriber(const std::string& size = "base.en", const std::string& language = "en",
                         bool translate = false, const std::function<void(const std::string&)>& on_status = {},
                         TranscriberOptions options = {});
    // With a recognizer already loaded under `name`.
    Transcriber(std::shared_ptr<const SpeechRecognizer> model, std::string name, std::string language, bool translate,
                TranscriberOptions options = {});

    // Safe to call from several threads at once. `hotwords` are terms to favour;
    // `whisper_mode` lifts quiet speech first. Recognizer errors are thrown.
    TranscriptionResult transcribe(const Audio& audio, const std::vector<std::string>& hotwords = {},
                                   bool whisper_mode = true) const;
    TranscriptionResult transcribe(const Audio& audio, const TranscribeOptions& call) const;

    const std::string& language() const { return language_; }
    bool translate() const { return translate_; }
    const std::string& name() const { return name_; }
    const TranscriberOptions& options() const { return options_; }
    const SpeechRecognizer& model() const { return *model_; }
    // Frees what the model keeps for later calls once unused for `idle_s` seconds.
    void release_idle(double idle_s) const;
    // The same model, name and language with other speed options; nothing is loaded.
    std::shared_ptr<const Transcriber> with_options(const TranscriberOptions& options) const;

private:
    std::string language_;
    bool translate_;
    std::string name_;
    std::shared_ptr<const SpeechRecognizer> model_;
    TranscriberOptions options_;
};
