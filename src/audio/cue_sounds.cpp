/*
 * Builds the cue sounds from fixed note recipes and keeps them as WAV files. recipe() looks up a
 * cue's notes, render() turns them into normalised 16-bit samples, and folder() and file() name
 * where each cue lives. prepare() creates the folder and, for every cue name still without a file,
 * renders its recipe and hands the samples to write_wav_pcm16.
 */
#include "audio/cue_sounds.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>
#include <system_error>

#include "audio/cues.h"
#include "data/paths.h"
#include "util/wav.h"

namespace fs = std::filesystem;

namespace cue_sounds {

const std::vector<Note>* recipe(const std::string& name) {
    // Built once on first call; the returned pointer stays valid for the whole process.
    static const std::map<std::string, std::vector<Note>> recipes{
        {"start", {{0.0, 784.0, 0.11, 0.9}, {0.055, 1046.5, 0.16, 0.8}}},
        {"stop", {{0.0, 987.8, 0.09, 0.8}, {0.05, 740.0, 0.15, 0.75}}},
        {"lock", {{0.0, 1046.5, 0.07, 0.7}, {0.07, 1318.5, 0.07, 0.7}, {0.14, 1568.0, 0.14, 0.7}}},
        {"cancel", {{0.0, 523.3, 0.1, 0.8}, {0.06, 392.0, 0.18, 0.8}}},
        {"warn", {{0.0, 880.0, 0.08, 0.7}, {0.16, 880.0, 0.08, 0.7}, {0.32, 880.0, 0.12, 0.7}}},
        {"learn", {{0.0, 1174.7, 0.1, 0.55}, {0.08, 1568.0, 0.22, 0.5}}},
    };
    auto it = recipes.find(name);
    return it == recipes.end() ? nullptr : &it->second;
}

std::vector<int16_t> render(const std::vector<Note>& notes) {
    double end = 0;
    for (const Note& n : notes) end = std::max(end, n.start + n.duration);
    // The buffer runs 50 ms past the latest note end: for "start" that end is max(0.11,
    // 0.055+0.16) = 0.215 s, so (0.265 × 44100) truncates to 11686 samples.
    const auto length = static_cast<std::size_t>((end + 0.05) * RATE);
    std::vector<double> mix(length, 0.0);
    for (const Note& n : notes) {
        const auto first = static_cast<std::size_t>(n.start * RATE);
        // Each note rings 40 ms beyond its duration, cut off where the buffer ends.
        const auto count = static_cast<std::size_t>((n.duration + 0.04) * RATE);
        for (std::size_t k = 0; k < count && first + k < length; ++k) {
            const double t = static_cast<double>(k) / RATE;
            // Linear rise to full over the first 4 ms, then exponential decay with a time constant
            // of 0.38 of the note's duration.
            const double envelope = std::min(1.0, t / 0.004) * std::exp(-t / (0.38 * n.duration));
            const double wave = std::sin(2 * std::numbers::pi * n.frequency * t) +
                                0.18 * std::sin(4 * std::numbers::pi * n.frequency * t);
            mix[first + k] += n.gain * envelope * wave;
        }
    }
    // Starting above zero keeps the division defined when nothing sounds, such as for empty notes,
    // whose output is then silence.
    double peak = 0.000001;
    for (double x : mix) peak = std::max(peak, std::abs(x));
    const double scale = 0.9 / peak;
    std::vector<int16_t> out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<int16_t>(std::clamp(mix[i] * scale, -1.0, 1.0) * 32767);  // truncates toward zero
    return out;
}

fs::path folder() { return data_dir() / "sounds"; }

fs::path file(const fs::path& folder, const std::string& name) {
    // With VERSION "1", "start" becomes start-1.wav.
    return folder / (name + "-" + VERSION + ".wav");
}

void prepare(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create the folder for cue sounds " + dir.string() + ": " + ec.message());
    for (const std::string& name : cue_names()) {
        const fs::path path = file(dir, name);
        // An error from exists() reads as false, so the file is written anyway.
        if (fs::exists(path, ec)) continue;
        // Every name in cue_names() has an entry in the recipe map, so the pointer is not null.
        std::vector<int16_t> rendered = render(*recipe(name));
        // The writer scales by 32767 and rounds, which gives back these exact integers.
        std::vector<float> samples(rendered.size());
        std::transform(rendered.begin(), rendered.end(), samples.begin(),
                       [](int16_t v) { return static_cast<float>(v) / 32767.0f; });
        try {
            write_wav_pcm16(path, samples, RATE);
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot write the cue sound " + path.string() + ": " + e.what());
        }
    }
}

}  // namespace cue_sounds
