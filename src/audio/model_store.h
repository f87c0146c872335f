#pragma once
#include <filesystem>
#include <functional>
#include <string>

// Finds the ggml model `name` (packaged, the hub's per-user cache, the data folder)
// or downloads it into the data folder; throws std::runtime_error with a clear
// message when it can be neither found nor downloaded.
std::filesystem::path find_or_download_model(const std::string& name,
                                             const std::function<void(const std::string&)>& on_status);
