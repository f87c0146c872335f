#pragma once
// The audio system as the recorder sees it: input devices, and capture streams
// that hand over blocks of 16 kHz mono float samples. The real one is PortAudio
// (audio/portaudio_input.h); tests put fakes behind this seam.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

// One entry of the microphone picker.
struct InputDevice {
    std::string name;         // what the user sees and what the `microphone` setting holds
    bool is_default = false;  // the system's default input
    bool operator==(const InputDevice&) const = default;
};

// The page receives {"name": ..., "default": ...}.
inline void to_json(Json& j, const InputDevice& d) {
    j = Json{{"name", d.name}, {"default", d.is_default}};
}

// Which device a stream captures from: a sound-server source by its server name,
// or, without a sound server, a PortAudio device by its index.
struct DeviceIndex {
    std::string source;
    int portaudio = -1;
    bool operator==(const DeviceIndex&) const = default;
};

// Receives one block of samples on the audio system's thread.
using BlockSink = std::function<void(const float* samples, std::size_t count)>;

class InputStream {
public:
    virtual ~InputStream() = default;
    // Stops and closes the stream; throws std::exception with the reason on failure.
    virtual void close() = 0;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Every input device in the audio system's order. Never throws: an error ends
    // the listing and the entries found so far are returned.
    virtual std::vector<InputDevice> input_devices() = 0;
    // The first input device whose name equals `name` exactly; nullopt (the
    // default input) for an empty or unknown name or on any error.
    virtual std::optional<DeviceIndex> device_index(const std::string& name) = 0;
    // Opens and starts a 16 kHz, mono, 32-bit float stream on `device` (nullopt:
    // the default input), with the block size left to the audio system; every block
    // goes to `sink`. Throws std::exception with the reason on failure.
    virtual std::unique_ptr<InputStream> open(const std::optional<DeviceIndex>& device, BlockSink sink) = 0;
};
