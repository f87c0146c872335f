#pragma once
// Finding and downloading the whisper.cpp model files. Any thread may call these; one
// download at a time runs per models folder (other processes included).
#include <filesystem>
#include <functional>
#include <map>
#include <string>

// Finds the ggml model `name` (packaged, the hub's per-user cache, the data folder)
// or downloads it into the data folder; throws std::runtime_error with a clear
// message when it can be neither found nor downloaded. A downloaded file whose name
// has a published digest must match it, whatever host `model_url` names; other
// files only have to pass the structure check.
std::filesystem::path find_or_download_model(const std::string& name,
                                             const std::function<void(const std::string&)>& on_status);

// SHA-1 (40 lower-case hex digits) by file name, "ggml-base.en-q8_0.bin" -> "bb15…".
using ModelDigests = std::map<std::string, std::string>;
// The digests the model host publishes for its files.
const ModelDigests& published_model_digests();

// For tests that serve generated models under real names: while one lives, downloads
// are checked against its table instead of the published one. Not thread-safe to
// create or destroy while a download runs.
class ScopedModelDigestsForTests {
public:
    explicit ScopedModelDigestsForTests(ModelDigests digests);
    ~ScopedModelDigestsForTests();
    ScopedModelDigestsForTests(const ScopedModelDigestsForTests&) = delete;
    ScopedModelDigestsForTests& operator=(const ScopedModelDigestsForTests&) = delete;

private:
    ModelDigests digests_;
    const ModelDigests* previous_;
};
