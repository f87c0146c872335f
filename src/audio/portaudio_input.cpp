#include "audio/portaudio_input.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <pa_linux_alsa.h>
#include <portaudio.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/portaudio_stream.h"
#include "audio/pulse_sources.h"

namespace {

struct Entry {
    InputDevice device;
    DeviceIndex index;
};

// PortAudio's ALSA device that leads to the sound server, when PortAudio has one.
bool pulse_plugin_available() {
    int n = Pa_GetDeviceCount();
    for (int i = 0; i < n; ++i) {
        const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = d ? Pa_GetHostApiInfo(d->hostApi) : nullptr;
        if (d && api && api->type == paALSA && d->maxInputChannels > 0 && std::string(d->name) == "pulse")
            return true;
    }
    return false;
}

// Every input device, in order. Needs PortAudio initialised; never throws.
std::vector<Entry> enumerate_inputs() {
    std::vector<Entry> out;
    try {
        std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
        if (pulse_plugin_available()) {
            if (auto sources = list_pulse_sources()) {
                for (auto& mic : pulse_microphones(*sources))
                    out.push_back({{mic.name, mic.is_default}, {mic.source, -1}});
                return out;
            }
        }
        PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
        int n = Pa_GetDeviceCount();
        for (int i = 0; i < n; ++i) {
            const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
            if (!d) break;
            if (d->maxInputChannels > 0) out.push_back({{d->name ? d->name : "", i == default_input}, {"", i}});
        }
    } catch (...) {
        // The entries found so far stand.
    }
    return out;
}

std::optional<DeviceIndex> find_input(const std::string& name) {
    if (name.empty()) return std::nullopt;
    for (auto& e : enumerate_inputs())
        if (e.device.name == name) return e.index;
    return std::nullopt;
}

// Opens (not starts) a 16 kHz mono float stream; `callback` null for blocking reads.
PaStream* open_pa_stream(const std::optional<DeviceIndex>& device, PaStreamCallback* callback, void* user) {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    PaStreamParameters params{};
    params.channelCount = 1;
    params.sampleFormat = paFloat32;
    // No block size is asked for; the latency is. At PortAudio's own defaults the
    // sound server's plugin hands over blocks of 2 to 9 ms, which makes the last
    // four blocks behind level() too short a window for a steady waveform; a tenth
    // of a second brings blocks of about 25 ms. Dictation needs no lower latency.
    params.suggestedLatency = 0.1;
    PaAlsaStreamInfo alsa{};
    std::string device_string;
    if (device && !device->source.empty()) {
        device_string = pulse_device_string(device->source);
        PaAlsa_InitializeStreamInfo(&alsa);
        alsa.deviceString = device_string.c_str();
        params.device = paUseHostApiSpecificDeviceSpecification;
        params.hostApiSpecificStreamInfo = &alsa;
    } else {
        params.device = device ? device->portaudio : Pa_GetDefaultInputDevice();
        if (params.device == paNoDevice) throw std::runtime_error("no input device");
    }
    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, &params, nullptr, SAMPLE_RATE, paFramesPerBufferUnspecified, paNoFlag,
                                callback, user);
    if (err != paNoError) throw std::runtime_error(portaudio_error_text(err));
    return stream;
}

struct CallbackTarget {
    BlockSink sink;
};

int on_block(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags, void* user) {
    if (input && frames) {
        try {
            static_cast<CallbackTarget*>(user)->sink(static_cast<const float*>(input), frames);
        } catch (...) {
            // Nothing may unwind into the audio thread; the block is lost.
        }
    }
    return paContinue;
}

class PortAudioInput final : public AudioInput {
public:
    std::vector<InputDevice> input_devices() override {
        std::vector<InputDevice> out;
        try {
            PortAudioSession session;
            for (auto& e : enumerate_inputs()) out.push_back(e.device);
        } catch (...) {
        }
        return out;
    }

    std::optional<DeviceIndex> device_index(const std::string& name) override {
        if (name.empty()) return std::nullopt;
        try {
            auto session = session_.get();
            return find_input(name);
        } catch (...) {
            return std::nullopt;
        }
    }

    std::unique_ptr<InputStream> open(const std::optional<DeviceIndex>& device, BlockSink sink) override {
        auto session = session_.get();
        auto target = std::make_unique<CallbackTarget>(CallbackTarget{std::move(sink)});
        PaStream* stream = open_pa_stream(device, on_block, target.get());
        auto result = std::make_unique<PortAudioStream<InputStream, CallbackTarget>>(session, stream,
                                                                                     std::move(target), false);
        result->start();
        return result;
    }

private:
    KeptPortAudioSession session_;
};

}  // namespace

std::shared_ptr<AudioInput> portaudio_input() {
    static auto* input = new std::shared_ptr<AudioInput>(std::make_shared<PortAudioInput>());
    return *input;
}

Audio record_input(const std::string& device_name, double seconds) {
    if (!(seconds >= 0) || !std::isfinite(seconds)) throw std::runtime_error("seconds must be a number of 0 or more");
    const unsigned long frames = static_cast<unsigned long>(std::floor(SAMPLE_RATE * seconds));
    PortAudioSession session;
    PaStream* stream = open_pa_stream(find_input(device_name), nullptr, nullptr);
    Audio audio(frames);
    PaError err;
    {
        std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
        err = Pa_StartStream(stream);
    }
    // A blocking read waits for the audio; an overflow only means samples were
    // dropped before this read and is not a failure.
    if (err == paNoError && frames > 0) {
        err = Pa_ReadStream(stream, audio.data(), frames);
        if (err == paInputOverflowed) err = paNoError;
    }
    const PortAudioCloseResult closed = close_portaudio_stream(stream, false);
    if (err == paNoError) err = closed.stop != paNoError ? closed.stop : closed.close;
    if (err != paNoError) throw std::runtime_error(portaudio_error_text(err));
    return audio;
}
