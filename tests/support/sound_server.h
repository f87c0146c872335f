#pragma once
// The virtual desktop's sound server as tests see it: what a sink plays, recorded
// from its monitor with parec as 16 kHz mono, and pactl for a sink's mute switch.
// Used from the test's thread.
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

class MonitorRecording {
public:
    static constexpr int RATE = 16000;

    // Records from the moment it is built: a reader with a short latency gets its
    // first block at once, not after the up to two seconds an idle null sink
    // takes. Throws when parec delivers nothing.
    explicit MonitorRecording(const std::string& sink);
    // Everything recorded so far, -1..1.
    std::vector<float> samples() const;

private:
    TempDir dir_;
    BackgroundProcess reader_;
};

// Sum of squares.
double energy(const std::vector<float>& samples);

// pactl ARGS... against `server` (default: the environment's); its trimmed output.
// Throws with pactl's message when it fails.
std::string pactl(const std::vector<std::string>& args, const std::string& server = "");
bool sink_muted(const std::string& sink, const std::string& server = "");
void set_sink_muted(const std::string& sink, bool muted);
