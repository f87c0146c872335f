#pragma once
// The real audio output, on PortAudio: the default output device, which on a
// desktop with a sound server (PulseAudio, PipeWire) is ALSA's pulse plugin and so
// the server's default sink. Any thread may call it.
#include <memory>

#include "audio/audio_output.h"

// The process-wide instance. Once it has opened a stream it keeps PortAudio
// initialised, so later openings skip the slow device probe.
std::shared_ptr<AudioOutput> portaudio_output();
