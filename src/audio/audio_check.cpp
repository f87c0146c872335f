/*
 * Load checks for the self-test. Each audio component gets an empty string when it works or an
 * error text, and count_input_devices counts the devices with input channels. Every PortAudio
 * query runs inside a PortAudioSession and under the shared PortAudio lock.
 */
#include "audio/audio_check.h"

#include <filesystem>
#include <portaudio.h>
#include <stdexcept>
#include <whisper.h>

#include "audio/portaudio_session.h"
#include "audio/whisper_model.h"
#include "data/paths.h"

namespace {
std::string check_vad_model() {
    auto path = vad_model_path();
    std::error_code ec;
    // A missing model file is reported without trying to load it.
    if (!std::filesystem::is_regular_file(path, ec)) return "model file missing: " + path.string();
    quiet_whisper_logs();
    whisper_vad_context_params p = whisper_vad_default_context_params();
    // The check loads on the CPU only. A context that loads is freed at once; only success is
    // tested.
    p.use_gpu = false;
    whisper_vad_context* vad = whisper_vad_init_from_file_with_params(path.c_str(), p);
    if (!vad) return "cannot load " + path.string();
    whisper_vad_free(vad);
    return "";
}
}  // namespace

std::vector<std::pair<std::string, std::string>> check_audio_components() {
    std::vector<std::pair<std::string, std::string>> out;
    // An exception from opening the PortAudio session becomes the portaudio entry's text, so the
    // whisper.cpp and silero-vad checks still run.
    try {
        PortAudioSession session;
        std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
        out.emplace_back("portaudio", Pa_GetVersionInfo() ? "" : "no version information");
    } catch (const std::exception& e) {
        out.emplace_back("portaudio", e.what());
    }
    std::string info = whisper_build_info();
    out.emplace_back("whisper.cpp", info.empty() ? "no build information" : "");
    out.emplace_back("silero-vad", check_vad_model());
    return out;
}

int count_input_devices() {
    PortAudioSession session;
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    int n = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code, turned into its text.
    if (n < 0) throw std::runtime_error(portaudio_error_text(n));
    int inputs = 0;
    for (int i = 0; i < n; ++i) {
        const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
        // Devices with no info are skipped, not counted.
        if (d && d->maxInputChannels > 0) ++inputs;
    }
    return inputs;
}
