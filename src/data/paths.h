#pragma once
#include <filesystem>
#include <optional>
#include <string>

// The per-user data folder: $QUILLORA_HOME when set and non-empty, else ~/.quillora.
std::filesystem::path data_dir();
// Creates the data folder with its parents; throws std::filesystem::filesystem_error.
std::filesystem::path ensure_data_dir();
// ~/.quillora whatever QUILLORA_HOME says: one agent and one window per user.
std::filesystem::path lock_dir();
std::filesystem::path home_dir();

// Absolute path of the running executable.
std::filesystem::path executable_path();
// Running from an installed prefix: <prefix>/bin/quillora beside <prefix>/share/quillora.
bool is_packaged();
// Read-only program data: <prefix>/share/quillora when packaged, else the source
// tree's folder that holds the asset folder.
std::filesystem::path resource_dir();
// The asset folder: the folder quillora inside the resource folder.
std::filesystem::path asset_dir();
// The file `name` in the asset folder (resource_dir()/quillora), existing or not.
std::filesystem::path asset(const std::string& name);
// models/whisper-ggml-<name> under the resource folder when its model.bin exists.
std::optional<std::filesystem::path> packaged_model_dir(const std::string& name = "base.en");
// The converted voice-activity model shipped with the program.
std::filesystem::path vad_model_path();
