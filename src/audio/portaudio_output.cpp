#include "audio/portaudio_output.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <mutex>
#include <portaudio.h>
#include <stdexcept>

#include "audio/portaudio_session.h"

namespace {

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

struct CallbackTarget {
    BlockSource source;
};

int on_block(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags, void* user) {
    auto* out = static_cast<float*>(output);
    if (!out) return paContinue;
    try {
        static_cast<CallbackTarget*>(user)->source(out, frames);
    } catch (...) {
        // Nothing may unwind into the audio thread; the block plays silence.
        std::fill(out, out + frames, 0.0f);
    }
    return paContinue;
}

class PortAudioOutputStream final : public OutputStream {
public:
    PortAudioOutputStream(std::shared_ptr<PortAudioSession> session, PaStream* stream,
                          std::unique_ptr<CallbackTarget> target)
        : session_(std::move(session)), stream_(stream), target_(std::move(target)) {}

    ~PortAudioOutputStream() override {
        // Never closed, or its close failed: the audio thread may still call back,
        // so what it calls stays allocated.
        if (stream_) (void)target_.release();
    }

    void close() override {
        if (!stream_) return;
        PaError stop = paNoError, closed;
        {
            std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
            // Abort, not stop: stopping waits for every queued buffer to play out,
            // which through the sound server's plug-in can outlast the close limit.
            // The output closes when idle or at exit, so nothing audible is cut.
            if (Pa_IsStreamStopped(stream_) != 1) stop = Pa_AbortStream(stream_);
            closed = Pa_CloseStream(stream_);
        }
        if (closed == paNoError) stream_ = nullptr;
        PaError err = stop != paNoError ? stop : closed;
        if (err != paNoError) throw std::runtime_error(portaudio_error_text(err));
    }

private:
    std::shared_ptr<PortAudioSession> session_;
    PaStream* stream_;
    std::unique_ptr<CallbackTarget> target_;
};

class PortAudioOutput final : public AudioOutput {
public:
    std::unique_ptr<OutputStream> open(int rate, BlockSource source) override {
        auto session = kept_session();
        auto target = std::make_unique<CallbackTarget>(CallbackTarget{std::move(source)});
        PaStream* stream = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
            PaStreamParameters params{};
            params.device = Pa_GetDefaultOutputDevice();
            if (params.device == paNoDevice) throw std::runtime_error("no output device");
            const PaDeviceInfo* info = Pa_GetDeviceInfo(params.device);
            params.channelCount = 1;
            params.sampleFormat = paFloat32;
            // A cue a tenth of a second late goes unnoticed; one that stutters
            // does not, and the sound server's plugin underruns on a busy machine
            // at a few tens of milliseconds.
            params.suggestedLatency = std::max(0.1, info ? info->defaultLowOutputLatency : 0.0);
            // A missing or failing output makes ALSA print its own lines at every
            // attempt; the caller logs the failure once with PortAudio's reason.
            snd_lib_error_set_handler(quiet_alsa);
            PaError err = Pa_OpenStream(&stream, nullptr, &params, rate, paFramesPerBufferUnspecified, paNoFlag,
                                        on_block, target.get());
            snd_lib_error_set_handler(nullptr);
            if (err != paNoError) throw std::runtime_error(portaudio_error_text(err));
        }
        auto result = std::make_unique<PortAudioOutputStream>(session, stream, std::move(target));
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
    std::shared_ptr<PortAudioSession> kept_session() {
        std::lock_guard<std::mutex> lock(mu_);
        if (!session_) session_ = std::make_shared<PortAudioSession>();
        return session_;
    }

    std::mutex mu_;
    std::shared_ptr<PortAudioSession> session_;
};

}  // namespace

std::shared_ptr<AudioOutput> portaudio_output() {
    static auto* output = new std::shared_ptr<AudioOutput>(std::make_shared<PortAudioOutput>());
    return *output;
}
