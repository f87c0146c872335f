#pragma once
// The six cue sounds: their recipes, how a recipe is rendered to 16-bit samples,
// and the WAV files they are kept in under the data folder. Pure functions; any
// thread may call them (two processes preparing at once both write whole files).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cue_sounds {

// Sample rate of the rendered files, in Hz.
constexpr int RATE = 44100;
// Version of the recipes, part of each file name: a new recipe takes a new version,
// so a file once written is never rewritten.
constexpr const char* VERSION = "1";

struct Note {
    double start = 0;      // seconds from the beginning of the cue
    double frequency = 0;  // Hz
    double duration = 0;   // seconds
    double gain = 0;
};

// The notes of cue `name`; nullptr for a name that is not a cue.
const std::vector<Note>* recipe(const std::string& name);

// Renders notes as sine tones with a 4 ms rise, an exponential decay and a weak
// second harmonic, normalised so the loudest sample is 0.9 of full scale.
std::vector<int16_t> render(const std::vector<Note>& notes);

// <data folder>/sounds.
std::filesystem::path folder();
// "<name>-<VERSION>.wav" in `folder`.
std::filesystem::path file(const std::filesystem::path& folder, const std::string& name);

// Creates `folder` with its parents and writes every cue file that does not exist
// yet, in the order of cue_names(), each through a temporary file and a rename. An
// existing file is left as it is, even a damaged one. Throws std::runtime_error
// naming the folder or file that could not be written.
void prepare(const std::filesystem::path& folder);

}  // namespace cue_sounds
