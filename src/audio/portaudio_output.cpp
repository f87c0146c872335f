#include "audio/portaudio_output.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <mutex>
#include <portaudio.h>
#include <stdexcept>

#include "audio/portaudio_stream.h"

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

class PortAudioOutput final : public AudioOutput {
public:
    std::unique_ptr<OutputStream> open(int rate, BlockSource source) override {
        auto session = session_.get();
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
        // Closing aborts rather than stops: stopping waits for every queued buffer
        // to play out, which through the sound server's plug-in can outlast the
        // close limit. The output closes when idle or at exit, so nothing
        // audible is cut.
        auto result = std::make_unique<PortAudioStream<OutputStream, CallbackTarget>>(session, stream,
                                                                                      std::move(target), true);
        result->start();
        return result;
    }

private:
    KeptPortAudioSession session_;
};

}  // namespace

std::shared_ptr<AudioOutput> portaudio_output() {
    static auto* output = new std::shared_ptr<AudioOutput>(std::make_shared<PortAudioOutput>());
    return *output;
}
