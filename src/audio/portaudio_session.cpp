#include "audio/portaudio_session.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>
#include <stdexcept>
#include <string>

namespace {

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// PortAudio probes for a JACK server at start-up and libjack reports the absent
// server on stderr. The program never uses JACK, so its messages stay off for good.
// libjack is only there when PortAudio was built with it, hence the lookup.
void silence_jack() {
    using SetFunction = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = reinterpret_cast<SetFunction>(dlsym(RTLD_DEFAULT, name))) set(quiet_jack);
    }
}

}  // namespace

std::recursive_mutex& portaudio_lock() {
    static auto* lock = new std::recursive_mutex;  // outlives threads still blocked at exit
    return *lock;
}

PortAudioSession::PortAudioSession() {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    silence_jack();
    // Only the start-up probe is silenced: a device that later fails to open
    // still says why.
    snd_lib_error_set_handler(quiet_alsa);
    PaError err = Pa_Initialize();
    snd_lib_error_set_handler(nullptr);
    if (err != paNoError) {
        throw std::runtime_error("PortAudio did not start: " + portaudio_error_text(err));
    }
}

PortAudioSession::~PortAudioSession() {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    Pa_Terminate();
}

std::string portaudio_error_text(int error) {
    std::string text = Pa_GetErrorText(error);
    const PaHostErrorInfo* host = error == paUnanticipatedHostError ? Pa_GetLastHostErrorInfo() : nullptr;
    if (host && host->errorText && *host->errorText) text += std::string(" (") + host->errorText + ")";
    return text;
}
