#pragma once
// Shared pieces of the fuzz targets: a private data folder for the whole run and
// writing one input to a file. libFuzzer calls a target on one thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

// The process's data folder (QUILLORA_HOME points at it), made on first use and
// removed at a normal exit.
inline const std::filesystem::path& fuzz_home() {
    static TempDir home;
    static ScopedEnv env{"QUILLORA_HOME", home.path().string()};
    return home.path();
}

inline void write_input(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Stops the run with a crash the fuzzer records, for a broken promise that is not
// a memory error.
#define FUZZ_CHECK(cond)          \
    do {                          \
        if (!(cond)) __builtin_trap(); \
    } while (0)
