#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

// Writes `bytes` to a temporary file beside `path` (created with `mode` from its
// first byte, named uniquely so two writers, in this process or another, never
// share one), flushes it to disk and renames it over `path`: a reader sees the old
// file or the new one, never a partial one. Throws std::runtime_error on failure
// and leaves `path` untouched.
void write_file_atomic(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644);

// Whole file as bytes; nothing when it does not exist or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
