#pragma once
// The self-contained install folder: <prefix>/bin/quillora beside
// <prefix>/share/quillora, owned and writable by the user, so that it can be
// started at login and replaced by an update. Any thread; none throws.
#include <filesystem>
#include <optional>

// <prefix> when `executable` is the program of such a folder; none in a build
// tree or a folder the user cannot write (a system install).
std::optional<std::filesystem::path> install_folder_of(const std::filesystem::path& executable);

// The program inside an install folder.
std::filesystem::path install_executable(const std::filesystem::path& folder);
