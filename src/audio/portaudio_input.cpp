#include "audio/portaudio_input.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <pa_linux_alsa.h>
#include <portaudio.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/portaudio_session.h"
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

struct CloseResult {
    PaError stop = paNoError;
    PaError close = paNoError;  // the stream is gone unless this failed
};

CloseResult close_pa_stream(PaStream* stream) {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    CloseResult r;
    if (Pa_IsStreamStopped(stream) != 1) r.stop = Pa_StopStream(stream);
    r.close = Pa_CloseStream(stream);
    return r;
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

class PortAudioStream final : public InputStream {
public:
    PortAudioStream(std::shared_ptr<PortAudioSession> session, PaStream* stream,
                    std::unique_ptr<CallbackTarget> target)
        : session_(std::move(session)), stream_(stream), target_(std::move(target)) {}

    ~PortAudioStream() override {
        // Never closed, or its close failed: the audio thread may still call back,
        // so what it calls stays allocated.
        if (stream_) (void)target_.release();
    }

    void close() override {
        if (!stream_) return;
        CloseResult r = close_pa_stream(stream_);
        if (r.close == paNoError) stream_ = nullptr;
        PaError err = r.stop != paNoError ? r.stop : r.close;
        if (err != paNoError) throw std::runtime_error(portaudio_error_text(err));
    }

private:
    std::shared_ptr<PortAudioSession> session_;
    PaStream* stream_;
    std::unique_ptr<CallbackTarget> target_;
};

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
            auto session = kept_session();
            return find_input(name);
        } catch (...) {
            return std::nullopt;
        }
    }

    std::unique_ptr<InputStream> open(const std::optional<DeviceIndex>& device, BlockSink sink) override {
        auto session = kept_session();
        auto target = std::make_unique<CallbackTarget>(CallbackTarget{std::move(sink)});
        PaStream* stream = open_pa_stream(device, on_block, target.get());
        auto result = std::make_unique<PortAudioStream>(session, stream, std::move(target));
        PaError err;
        {
            std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
            err = Pa_StartStream(stream);
        }
        if (err != paNoError) {
            std::string why = portaudio_error_text(err);
            try {
                result->close();
            } catch (...) {
            }
            throw std::runtime_error(why);
        }
        return result;
    }

private:
    // Initialising PortAudio probes every device (a tenth of a second or more), so
    // the session that served the first stream is kept for the next ones.
    std::shared_ptr<PortAudioSession> kept_session() {
        std::lock_guard<std::mutex> lock(mu_);
        if (!session_) session_ = std::make_shared<PortAudioSession>();
        return session_;
    }

    std::mutex mu_;
    std::shared_ptr<PortAudioSession> session_;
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
    CloseResult closed = close_pa_stream(stream);
    if (err == paNoError) err = closed.stop != paNoError ? closed.stop : closed.close;
    if (err != paNoError) throw std::runtime_error(portaudio_error_text(err));
    return audio;
}
