#pragma once
// Mixes the cues that sound at one moment into one output stream: a cue started
// again while it sounds restarts from its beginning, different cues overlap. Any
// thread may start or clear cues; fill() runs on the audio system's thread and
// holds the lock only while it adds up one block.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CueMixer {
public:
    explicit CueMixer(double volume) : volume_(volume) {}

    // Starts `sound` (samples in -1..1 at the stream's rate) under `name`.
    void start(const std::string& name, std::shared_ptr<const std::vector<float>> sound);
    // Silences every cue.
    void clear();
    // The next `count` output samples: each sounding cue × volume, added up and
    // limited to -1..1; silence when nothing sounds.
    void fill(float* out, std::size_t count);
    // Some cue has samples left to play.
    bool sounding() const;

private:
    struct Voice {
        std::string name;
        std::shared_ptr<const std::vector<float>> sound;
        std::size_t position = 0;
    };
    const double volume_;
    mutable std::mutex mu_;
    std::vector<Voice> voices_;
};
