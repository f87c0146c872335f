#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

// Writes `bytes` to `tmp_path` (created with `mode` from its first byte), flushes it
// to disk and renames it over `path`, so a reader in another process sees the old
// file or the new one, never a partial one. Throws std::runtime_error on failure and
// leaves `path` untouched.
void write_file_atomic(const std::filesystem::path& path, const std::string& bytes,
                       const std::filesystem::path& tmp_path, mode_t mode = 0644);

// Same, with a unique temporary name beside `path` (for files two writers may save at once).
void write_file_atomic(const std::filesystem::path& path, const std::string& bytes,
                       mode_t mode = 0644);

// Whole file as bytes; nothing when it does not exist or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
