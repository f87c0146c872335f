/*
 * Makes test audio at kSpeechRate: espeak-ng speaks a text into a WAV file, sox converts it to
 * signed 16-bit mono at that rate, and the samples come back with equal silence on both sides.
 * white_noise gives noise that repeats for the same seed, and espeak_sentences cycles through
 * three fixed sentences until a requested length is reached. Each tool failure becomes a
 * std::runtime_error naming the command, its status and its output.
 */
#include "support/speech.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "util/text.h"
#include "util/wav.h"

namespace {

// The program runs without a shell, so nothing in a spoken text reaches a command line.
void run_tool(const std::vector<std::string>& argv, const std::string& input = {}) {
    ProcessOptions options;
    options.stdin_text = input;
    const ProcessResult r = run_process(argv, options);
    if (r.exit_code == 0) return;
    const std::string output = trim(r.err + r.out);
    // A timeout is reported as such instead of the exit status it left behind.
    const std::string how = r.timed_out ? "timed out" : "exit status " + std::to_string(r.exit_code);
    throw std::runtime_error(join(argv, " ") + " failed (" + how + ")" + (output.empty() ? "" : ": " + output));
}

}  // namespace

std::vector<float> espeak_clip(const std::string& text, double pad_seconds) {
    TempDir dir;
    const auto spoken = dir / "spoken.wav";
    const auto resampled = dir / "resampled.wav";

    // The text goes in on standard input, so one starting with '-' is not read as an option.
    run_tool({"espeak-ng", "--stdin", "-w", spoken.string()}, text);
    run_tool({"sox", spoken.string(), "-r", std::to_string(kSpeechRate), "-c", "1", "-b", "16", "-e",
              "signed-integer", resampled.string()});

    // The rate and channel count are checked after sox so that a wrong conversion fails here
    // rather than in the audio a test compares.
    WavAudio audio = read_wav_samples(resampled);
    if (audio.rate != kSpeechRate || audio.channels != 1)
        throw std::runtime_error("sox produced " + std::to_string(audio.rate) + " Hz with " +
                                 std::to_string(audio.channels) + " channels, expected 16000 Hz mono");
    if (audio.samples.empty()) throw std::runtime_error("espeak-ng produced no audio for \"" + text + "\"");

    // A negative pad counts as none; at a rate of 16000, 0.25 s gives 4000 zero samples before and
    // after the speech.
    const auto pad = static_cast<size_t>(std::lround(std::max(0.0, pad_seconds) * kSpeechRate));
    std::vector<float> clip(pad, 0.0f);
    clip.insert(clip.end(), audio.samples.begin(), audio.samples.end());
    clip.resize(clip.size() + pad, 0.0f);
    return clip;
}

std::vector<float> white_noise(double seconds, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    // The length is rounded to whole samples and negative durations give an empty vector.
    std::vector<float> out(static_cast<size_t>(std::lround(std::max(0.0, seconds) * kSpeechRate)));
    for (float& s : out) s = dist(rng);
    return out;
}

std::vector<float> espeak_sentences(double seconds, double pause_seconds) {
    static const char* const lines[] = {
        "Please send the quarterly report to the whole team before Friday afternoon.",
        "The quick brown fox jumps over the lazy dog near the river bank.",
        "Remind me to call the dentist tomorrow morning at nine o'clock.",
    };
    // The length is truncated; at 16000 samples per second, 2.5 s asks for 40000. Each clip
    // carries half the pause on both sides, so neighbouring sentences are a full pause apart, and
    // the resize cuts the last one wherever the length ends. Zero seconds skips the loop and
    // returns nothing.
    const size_t wanted = static_cast<size_t>(seconds * kSpeechRate);
    std::vector<float> audio;
    for (int i = 0; audio.size() < wanted; ++i) {
        const auto clip = espeak_clip(lines[i % 3], pause_seconds / 2);
        audio.insert(audio.end(), clip.begin(), clip.end());
    }
    audio.resize(wanted);
    return audio;
}
