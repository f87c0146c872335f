// The model-file check on arbitrary files. It stands between a download and
// whisper.cpp's loader, which trusts what it reads, so it must never crash, read
// past the end or hang: it accepts or throws std::runtime_error.
#include <stdexcept>

#include "audio/whisper_model.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz_home() / "model.bin";
    write_input(file, data, size);
    try {
        check_whisper_model_file(file);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
