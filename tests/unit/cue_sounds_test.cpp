// The cue sounds: rendered as their recipes say, written once into the data folder.
#include "audio/cue_sounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "audio/cues.h"
#include "support/temp_dir.h"
#include "util/fs_atomic.h"
#include "util/wav.h"

namespace fs = std::filesystem;

namespace {

// Copies four bytes at offset `at` with memcpy, which avoids an unaligned read; the value is in
// host byte order, so the header checks below match the little-endian WAV fields only on a
// little-endian host.
uint32_t u32_at(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// The 16-bit counterpart of u32_at, with the same byte-order assumption.
uint16_t u16_at(const std::string& b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// One note's contribution at `t` seconds after its start, straight from the recipe's formula.
double note_value(const cue_sounds::Note& n, double t) {
    // A note is silent before its start and from duration + 0.04 s on, so it rings slightly past
    // its nominal duration.
    if (t < 0 || t >= n.duration + 0.04) return 0;
    // The envelope rises linearly from 0 to 1 over the first 0.004 s, then decays exponentially
    // with time constant 0.38 × duration; at t = 0 it is 0, which is why a cue whose first note
    // starts at 0 begins with a zero sample.
    const double envelope = std::min(1.0, t / 0.004) * std::exp(-t / (0.38 * n.duration));
    // The tone is the fundamental plus its second harmonic at weight 0.18, since 4πft equals
    // 2π·(2f)·t.
    return n.gain * envelope * (std::sin(2 * std::numbers::pi * n.frequency * t) +
                                0.18 * std::sin(4 * std::numbers::pi * n.frequency * t));
}

// Adds every note's value at sample index i; a note's first sample is its start time times RATE,
// truncated, so a note starting at 0.1 s begins at sample 4410, and sample 4420 is 10/RATE seconds
// into it.
double mix_value(const std::vector<cue_sounds::Note>& notes, size_t i) {
    double x = 0;
    for (const auto& n : notes) {
        const auto first = static_cast<size_t>(n.start * cue_sounds::RATE);
        if (i >= first) x += note_value(n, static_cast<double>(i - first) / cue_sounds::RATE);
    }
    return x;
}

}  // namespace

// The lengths and the peak are fixed numbers, so any change to a recipe or to the rendering shows
// up here.
TEST(CueSounds, EachCueHasItsLengthAndPeak) {
    const std::vector<std::pair<std::string, size_t>> lengths = {
        {"start", 11686}, {"stop", 11025}, {"lock", 14553}, {"cancel", 12789}, {"warn", 21609}, {"learn", 15434}};
    // cue_names() must list exactly these cues, in this order, because the loop checks both the
    // name and its position.
    ASSERT_EQ(cue_names().size(), lengths.size());
    for (size_t c = 0; c < lengths.size(); ++c) {
        const auto& [name, length] = lengths[c];
        SCOPED_TRACE(name);
        EXPECT_EQ(cue_names()[c], name) << "cues are prepared in table order";
        ASSERT_NE(cue_sounds::recipe(name), nullptr);
        std::vector<int16_t> samples = cue_sounds::render(*cue_sounds::recipe(name));
        EXPECT_EQ(samples.size(), length);
        int peak = 0;
        for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        // Every cue must reach the same peak magnitude.
        EXPECT_EQ(peak, 29490);
        EXPECT_EQ(samples[0], 0) << "the rise starts from silence";
    }
    // Lookup is exact: a different case, an unknown name, the file-style "-1" suffix or an empty
    // name all give nullptr.
    for (const char* name : {"", "Start", "beep", "start-1"}) EXPECT_EQ(cue_sounds::recipe(name), nullptr) << name;
}

TEST(CueSounds, SamplesFollowTheRecipe) {
    // Where one note sounds alone and where two overlap; the scale comes from one
    // loud sample, every other sample must then agree with the formula.
    for (const std::string name : {"start", "lock", "warn"}) {
        SCOPED_TRACE(name);
        const auto& notes = *cue_sounds::recipe(name);
        std::vector<int16_t> samples = cue_sounds::render(notes);
        // Strict comparison keeps the earliest index when several samples share the largest
        // magnitude.
        size_t loud = 0;
        for (size_t i = 0; i < samples.size(); ++i)
            if (std::abs(samples[i]) > std::abs(samples[loud])) loud = i;
        // The overall gain of render() is not known to the test, so it is taken from the loudest
        // sample, where rounding matters least; for example, a sample of 29490 where the formula
        // gives 0.5 yields a scale of 58980.
        const double scale = samples[loud] / mix_value(notes, loud);
        // The indices cover the start of the rise, 176 at its end (0.004 s × 44100 ≈ 176.4), the
        // middle where notes sound alone or overlap, and the decaying tail up to the last sample.
        for (size_t i : {size_t(1), size_t(44), size_t(176), size_t(1000), size_t(2600), size_t(4000), size_t(7000),
                         samples.size() - 300, samples.size() - 1}) {
            // Within the truncation and the scale's own rounding.
            EXPECT_NEAR(samples[i], mix_value(notes, i) * scale, 2.0) << "sample " << i;
        }
    }
}

TEST(CueSounds, PrepareWritesEachMissingFileOnce) {
    TempDir home;
    const fs::path folder = home / "data" / "sounds";
    cue_sounds::prepare(folder);
    for (const std::string& name : cue_names()) {
        SCOPED_TRACE(name);
        const fs::path path = folder / (name + "-1.wav");
        ASSERT_EQ(cue_sounds::file(folder, name), path);
        std::string bytes = read_file(path).value_or("");
        std::vector<int16_t> expected = cue_sounds::render(*cue_sounds::recipe(name));
        // A canonical PCM WAV file has a 44-byte header followed by two bytes for each 16-bit
        // sample.
        ASSERT_EQ(bytes.size(), 44 + 2 * expected.size());
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        // The RIFF size field counts everything after its own eight bytes of tag and size.
        EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u16_at(bytes, 20), 1) << "PCM";
        EXPECT_EQ(u16_at(bytes, 22), 1) << "mono";
        EXPECT_EQ(u32_at(bytes, 24), 44100u);
        EXPECT_EQ(u16_at(bytes, 34), 16) << "bits";
        EXPECT_EQ(bytes.substr(36, 4), "data");
        EXPECT_EQ(u32_at(bytes, 40), 2 * expected.size());
        EXPECT_EQ(std::memcmp(bytes.data() + 44, expected.data(), 2 * expected.size()), 0)
            << "the file holds exactly the rendered samples";
    }
    // Exactly six entries, one for each cue, shows that no temporary file from the writing is left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6) << "no temporary files left";

    // Existing files, even a damaged one, are never rewritten; a missing one is.
    const fs::path start = folder / "start-1.wav", stop = folder / "stop-1.wav", warn = folder / "warn-1.wav";
    const std::string start_bytes = *read_file(start);
    // Setting the modification time a day back lets the test detect a rewrite even if the rewrite
    // produced identical bytes.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(start, old_time);
    write_text(stop, "damaged");
    fs::remove(warn);
    cue_sounds::prepare(folder);
    EXPECT_EQ(read_file(start), start_bytes);
    EXPECT_EQ(fs::last_write_time(start), old_time);
    EXPECT_EQ(read_file(stop), "damaged");
    // The rewritten warn file has the length given for warn in the table above.
    EXPECT_EQ(read_wav_samples(warn).samples.size(), 21609u);
}

TEST(CueSounds, AFolderThatCannotBeMadeFailsWithItsName) {
    TempDir home;
    // A plain file at the folder's path makes creating the folder fail.
    write_text(home / "sounds", "a file where the folder belongs");
    try {
        cue_sounds::prepare(home / "sounds");
        FAIL() << "prepare() succeeded";
    } catch (const std::runtime_error& e) {
        // The error message must contain the path that could not be made.
        EXPECT_NE(std::string(e.what()).find((home / "sounds").string()), std::string::npos) << e.what();
    }
}
