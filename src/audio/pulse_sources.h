#pragma once
// The sound server's (PulseAudio's or PipeWire's) input sources. On such a desktop
// PortAudio only sees the catch-all ALSA devices "pulse" and "default", while users
// know their microphones by the descriptions the server shows; this lists those
// and names the ALSA device that captures one of them through the pulse plugin.
#include <optional>
#include <string>
#include <vector>

struct PulseSource {
    std::string name;         // the server's identifier, e.g. "alsa_input.usb-...analog-stereo"
    std::string description;  // what the desktop's sound settings show
    bool monitor = false;     // the monitor of an output (records what is played)
};

struct PulseSources {
    std::vector<PulseSource> sources;  // in the server's order
    std::string default_source;        // the server's default source name
};

// Asks the server named by the usual client configuration (PULSE_SERVER, the
// session's socket) without starting one. nullopt when no server answers within
// `timeout_s` or the query fails.
std::optional<PulseSources> list_pulse_sources(double timeout_s = 1.0);

// A source the user can pick as a microphone.
struct PulseMicrophone {
    std::string name;    // the description; " (2)", " (3)"... added to repeated ones
    std::string source;  // the server's name for it
    bool is_default = false;
    bool operator==(const PulseMicrophone&) const = default;
};

// The sources that are microphones, in the server's order. Monitors of outputs
// are left out: recording one would dictate whatever the speakers play. A source
// without a description goes by its server name.
std::vector<PulseMicrophone> pulse_microphones(const PulseSources& sources);

// The ALSA device string that opens `source` through the pulse plugin
// (pulse:DEVICE="<source>"), quoted so that names with colons, dots or quotes
// survive ALSA's argument parsing.
std::string pulse_device_string(const std::string& source);
