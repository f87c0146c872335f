#pragma once
// Message digests of files, for checking downloads against published values.
// Any thread may call it.
#include <filesystem>
#include <optional>
#include <string>

// SHA-1 of the file's bytes as 40 lower-case hex digits; nothing when it cannot be read.
std::optional<std::string> file_sha1_hex(const std::filesystem::path& path);
