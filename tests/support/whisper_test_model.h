#pragma once
// Whisper models for tests and benchmarks: the real hyper-parameters, tensor names,
// shapes and file layout of whisper.cpp's ggml files, a real mel filter bank and a
// vocabulary section shaped like the real one, but random weights. They load and
// decode like the real models (and cost the same to run), but what they write is
// gibberish: judge structure, never words.
#include <cstdint>
#include <filesystem>
#include <string>

enum class TestModelType { q8_0, f16 };

// Writes the model `name` ("tiny", "tiny.en", "base", "base.en") to `out` (through a
// temporary file and a rename). The same name, type and seed give the same bytes.
// Throws std::invalid_argument for another name, std::runtime_error when writing fails.
void write_test_model(const std::filesystem::path& out, const std::string& name,
                      TestModelType type = TestModelType::q8_0, uint32_t seed = 1);

// The model `name` generated once per build tree and kept in
// <build>/test-models/ggml-<name>[-q8_0].bin for later tests and runs.
std::filesystem::path cached_test_model(const std::string& name, TestModelType type = TestModelType::q8_0);

// The file name the model host uses for `name` and `type`
// ("ggml-tiny.en-q8_0.bin", "ggml-base.bin").
std::string test_model_file_name(const std::string& name, TestModelType type);
