/*
 * Implements Transcriber and its helpers: model-name choice, silence test, quiet-speech gain and
 * the phantom-phrase filter. transcribe skips audio under 0.1 s and may amplify quiet input into a
 * private copy. It builds recognizer options from language, beam, voice activity detection, and a
 * prompt of hotwords followed by the previous text. It then runs the shared model, drops segments
 * rated as likely non-speech and joins the rest. The model sits behind a shared_ptr, so
 * with_options builds a new Transcriber over the same loaded model.
 */
#include "audio/transcriber.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "audio/model_store.h"
#include "audio/whisper_model.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/utf8.h"

namespace {

constexpr size_t kMinSamples = SAMPLE_RATE / 10;     // 0.1 s: shorter is not transcribed
constexpr size_t kMinSoundSamples = SAMPLE_RATE / 4;  // 0.25 s: shorter counts as silence
// is_silent's threshold.
constexpr double kSilentRms = 0.0015;
// Below this RMS a recording counts as quiet, which turns on the phantom-phrase filter.
constexpr double kQuietRms = 0.006;
// Segments whose no_speech_prob reaches this are dropped.
constexpr double kNoSpeechLimit = 0.85;
// Each prompt part (hotwords, previous text) is cut to this many characters.
constexpr size_t kHintChars = 300;
constexpr int kBeamSize = 5;
constexpr int kMinSilenceMs = 700;

// Empty audio gives 0 rather than dividing by zero.
double rms(const std::vector<float>& audio) {
    double sum = 0.0;
    for (float s : audio) sum += static_cast<double>(s) * s;
    return audio.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(audio.size()));
}

// The gain boost_quiet applies, or nothing when it leaves the audio alone.
std::optional<float> quiet_gain(const std::vector<float>& audio) {
    if (audio.empty()) return std::nullopt;
    float peak = 0.0f;
    for (float s : audio) peak = std::max(peak, std::fabs(s));
    // A peak at or below 0.0001 counts as silence, one at or above 0.5 as loud enough. Peak 0.2
    // gives gain 4; peak 0.04 would give 20, capped at 12.
    if (peak <= 0.0001 || peak >= 0.5) return std::nullopt;
    return static_cast<float>(std::min(0.8 / peak, 12.0));
}

std::vector<float> amplified(const std::vector<float>& audio, float gain) {
    std::vector<float> out(audio.size());
    // The clamp keeps every amplified sample within -1..1.
    std::transform(audio.begin(), audio.end(), out.begin(),
                   [gain](float s) { return std::clamp(s * gain, -1.0f, 1.0f); });
    return out;
}

}  // namespace

std::string model_name(const std::string& size_in, const std::string& language, bool translate) {
    const std::string size = size_in.empty() ? "base.en" : size_in;
    // English without translation uses the ".en" variant unless the size already is one or is a
    // large model: "small" gives "small.en", "large-v3" stays. Otherwise ".en" is stripped:
    // "base.en" with "de" gives "base".
    if (language == "en" && !translate) {
        if (ends_with(size, ".en") || starts_with(size, "large")) return size;
        return size + ".en";
    }
    return ends_with(size, ".en") ? size.substr(0, size.size() - 3) : size;
}

bool is_silent(const Audio& audio) {
    // Under 0.25 s counts as silent however loud it is.
    if (audio.size() < kMinSoundSamples) return true;
    return rms(audio) < kSilentRms;
}

Audio boost_quiet(const Audio& audio) {
    const auto gain = quiet_gain(audio);
    return gain ? amplified(audio, *gain) : audio;
}

bool is_phantom_phrase(const std::string& text) {
    // Anchored and caseless, so the whole trimmed text must match: "Thanks for watching!" matches,
    // "Thank you very much" does not.
    static const Regex phantom(
        R"(^(thanks? (you )?for watching[.!]?|thank you[.!]?|you|bye[.!]?|subtitles by .*|\[?(music|silence|blank_audio)\]?|\.+)$)",
        Regex::CASELESS);
    return phantom.contains(utf8_trim(text));
}

Transcriber::Transcriber(const std::string& size, const std::string& language, bool translate,
                         const std::function<void(const std::string&)>& on_status, TranscriberOptions options)
    : language_(language), translate_(translate), name_(model_name(size, language, translate)), options_(options) {
    model_ = WhisperModel::load(find_or_download_model(name_, on_status));
}

Transcriber::Transcriber(std::shared_ptr<const SpeechRecognizer> model, std::string name, std::string language,
                         bool translate, TranscriberOptions options)
    : language_(std::move(language)),
      translate_(translate),
      name_(std::move(name)),
      model_(std::move(model)),
      options_(options) {}

void Transcriber::release_idle(double idle_s) const { model_->release_idle(idle_s); }

std::shared_ptr<const Transcriber> Transcriber::with_options(const TranscriberOptions& options) const {
    return std::make_shared<const Transcriber>(model_, name_, language_, translate_, options);
}

TranscriptionResult Transcriber::transcribe(const Audio& audio, const std::vector<std::string>& hotwords,
                                            bool whisper_mode) const {
    TranscribeOptions call;
    call.hotwords = hotwords;
    call.whisper_mode = whisper_mode;
    return transcribe(audio, call);
}

TranscriptionResult Transcriber::transcribe(const Audio& audio, const TranscribeOptions& call) const {
    const std::vector<std::string>& hotwords = call.hotwords;
    TranscriptionResult result;
    // Under 0.1 s returns an empty result with ms 0, without running the model.
    if (audio.size() < kMinSamples) return result;
    const auto started = std::chrono::steady_clock::now();
    // Measured on the raw audio so a boosted quiet recording still gets the phantom filter.
    const bool quiet = rms(audio) < kQuietRms;  // measured before any gain

    // The only copy of the samples, and only when the gain changes them.
    std::vector<float> boosted;
    if (call.whisper_mode) {
        if (auto gain = quiet_gain(audio)) boosted = amplified(audio, *gain);
    }
    const std::vector<float>& input = boosted.empty() ? audio : boosted;

    WhisperRunOptions options;
    // "auto" or empty leaves the language unset so the recognizer detects it.
    if (language_ != "auto" && !language_.empty()) options.language = language_;
    options.translate = translate_;
    options.beam_size = kBeamSize;
    options.vad = true;
    options.vad_min_silence_ms = kMinSilenceMs;
    options.reuse_state = options_.reuse_states;
    options.fast_encoder = options_.fast_encoder;
    // whisper.cpp favours words through the prompt it decodes after.
    if (!hotwords.empty()) options.initial_prompt = utf8_first(join(hotwords, ", "), kHintChars);
    // The text so far goes last, where the decoder picks up from it.
    const std::string previous = utf8_trim(call.previous_text);
    // The previous text follows the hotwords after a space, keeping its last 300 characters.
    if (!previous.empty()) {
        if (!options.initial_prompt.empty()) options.initial_prompt += " ";
        options.initial_prompt += utf8_last(previous, kHintChars);
    }

    const WhisperRun run = model_->run(input, options);

    std::vector<std::string> kept;
    for (const auto& seg : run.segments) {
        if (seg.no_speech_prob >= kNoSpeechLimit) continue;
        std::string t = utf8_trim(seg.text);
        if (!t.empty()) kept.push_back(std::move(t));
    }
    result.text = utf8_trim(join(kept, " "));
    // Only quiet audio loses a phantom phrase; a clearly spoken "Thank you." is kept.
    if (quiet && is_phantom_phrase(result.text)) result.text.clear();
    result.language = run.language;
    // Timed from after the length check, so it covers the gain, the run and the filtering.
    result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return result;
}
