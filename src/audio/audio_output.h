#pragma once
// The audio system as the cue player sees it: playback streams on the default
// output that pull mono float samples from a source. The real one is PortAudio
// (audio/portaudio_output.h); tests put fakes behind this seam. Any thread may call
// open() and close(); both may block inside the audio system, so callers bound
// them (util/bounded_call.h).
#include <cstddef>
#include <functional>
#include <memory>

// Fills `count` samples in -1..1 on the audio system's thread; must not block.
using BlockSource = std::function<void(float* samples, std::size_t count)>;

class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Stops the stream and releases the device; throws std::exception with the
    // reason on failure.
    virtual void close() = 0;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens and starts a mono 32-bit float stream at `rate` on the default output;
    // it keeps calling `source` until closed. Throws std::exception with the reason.
    virtual std::unique_ptr<OutputStream> open(int rate, BlockSource source) = 0;
};
