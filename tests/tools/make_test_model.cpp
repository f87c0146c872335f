// Writes a random-weight whisper model with the real shapes of a published size:
//   make_test_model <tiny|tiny.en|base|base.en> <out.bin> [--f16] [--seed N]
// (q8_0 unless --f16). Used to serve a model from a test server or to run
// whisper-cli on the same file as the program.
#include <cstdio>
#include <exception>
#include <string>

#include "support/whisper_test_model.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <tiny|tiny.en|base|base.en> <out.bin> [--f16] [--seed N]\n", argv[0]);
        return 2;
    }
    try {
        TestModelType type = TestModelType::q8_0;
        uint32_t seed = 1;
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--f16") {
                type = TestModelType::f16;
            } else if (arg == "--seed" && i + 1 < argc) {
                seed = static_cast<uint32_t>(std::stoul(argv[++i]));
            } else {
                std::fprintf(stderr, "unknown option %s\n", arg.c_str());
                return 2;
            }
        }
        write_test_model(argv[2], argv[1], type, seed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
