// The WAV reader on arbitrary files: it either decodes or throws std::runtime_error,
// and what it decodes is consistent with its header.
#include <stdexcept>

#include "fuzz_support.h"
#include "util/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz_home() / "input.wav";
    write_input(file, data, size);
    try {
        const WavAudio audio = read_wav_samples(file);
        FUZZ_CHECK(audio.rate > 0 && audio.channels > 0);
        FUZZ_CHECK(audio.samples.size() % static_cast<size_t>(audio.channels) == 0);
        FUZZ_CHECK(audio.samples.size() * 2 <= size);  // at least two bytes a sample
    } catch (const std::runtime_error&) {
    }
    return 0;
}
