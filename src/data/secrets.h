#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "util/json.h"

// secrets.json as an object; empty when missing, unreadable or not an object.
Json load_secrets();
// Sets `name` to `value`, or removes it when `value` is empty; owner-only file,
// written atomically. Throws on a write failure.
void save_secret(const std::string& name, const std::string& value);

// Looked up anew at every call: environment, then secrets file (then .env for the key).
std::optional<std::string> team_code();
std::optional<std::string> openrouter_key();

// NAME=value pairs of a dotenv file (export prefix and matching quotes removed,
// later lines win); empty when the file does not exist.
std::map<std::string, std::string> read_env_file(const std::filesystem::path& path);
