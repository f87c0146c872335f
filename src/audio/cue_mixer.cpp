/*
 * start() adds a voice or restarts the one with the same name. fill() adds every voice's next
 * samples scaled by the volume, advances each voice, drops the finished ones and clamps the sum.
 */
#include "audio/cue_mixer.h"

#include <algorithm>

void CueMixer::start(const std::string& name, std::shared_ptr<const std::vector<float>> sound) {
    std::lock_guard<std::mutex> lock(mu_);
    for (Voice& v : voices_) {
        // The same name restarts from sample 0 with the new sound instead of adding a second
        // voice.
        if (v.name == name) {
            v.sound = std::move(sound);
            v.position = 0;
            return;
        }
    }
    voices_.push_back(Voice{name, std::move(sound), 0});
}

void CueMixer::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    voices_.clear();
}

void CueMixer::fill(float* out, std::size_t count) {
    std::fill(out, out + count, 0.0f);
    std::lock_guard<std::mutex> lock(mu_);
    for (Voice& v : voices_) {
        // n is what is left of the sound, at most count. Example: 100 samples left and count 256
        // adds 100, and the rest of the block gets nothing from this voice.
        const std::size_t n = std::min(count, v.sound->size() - v.position);
        const float* from = v.sound->data() + v.position;
        for (std::size_t i = 0; i < n; ++i) out[i] += static_cast<float>(from[i] * volume_);
        v.position += n;
    }
    std::erase_if(voices_, [](const Voice& v) { return v.position >= v.sound->size(); });
    // Clamping comes after the sum, so overlapping cues stay in range. Example: 0.7 + 0.6 = 1.3 is
    // played as 1.0.
    for (std::size_t i = 0; i < count; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

bool CueMixer::sounding() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !voices_.empty();
}
