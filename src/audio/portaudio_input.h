#pragma once
// The real audio input, on PortAudio.
//
// Devices: when a sound server (PulseAudio, PipeWire) answers and PortAudio
// reaches it through ALSA's pulse plugin, the devices are the server's microphones
// (audio/pulse_sources.h) and a chosen one is captured by opening the plugin on
// that source; otherwise they are PortAudio's own input devices. An empty or
// unknown name captures from PortAudio's default input, which on such a desktop is
// the server's default source.
#include <memory>
#include <string>

#include "audio/audio_input.h"
#include "audio/audio_types.h"

// The process-wide instance. Once it has opened a stream it keeps PortAudio
// initialised, so later openings skip the slow device probe.
std::shared_ptr<AudioInput> portaudio_input();

// Records `seconds` of audio (the whole part of SAMPLE_RATE × seconds samples),
// blocking, from the input device with that name (empty or unknown: the default
// input). Throws std::runtime_error with the reason when there is no input device,
// the stream cannot open or `seconds` is negative or not a number.
Audio record_input(const std::string& device_name, double seconds);
