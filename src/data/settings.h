#pragma once
#include <map>
#include <string>
#include <vector>

#include "util/json.h"

// The settings record with every key at its default, in the order files are written.
Json default_config();
// Defaults merged (one level deep) with config.json; never fails.
Json load_config();
// Writes the whole record through a temporary file and a rename; throws on failure.
void save_config(const Json& settings);
// Modification time of config.json in seconds, 0.0 when it does not exist.
double config_mtime();

// Readers of one setting. A record the agent builds itself may lack keys, and a
// hand-edited file may hold a value of the wrong type: both read as the fallback.
bool setting_bool(const Json& settings, const char* key, bool fallback);
std::string setting_text(const Json& settings, const char* key, const std::string& fallback);
// A whole number; a number with a fraction is cut toward zero and a text of digits
// counts too. Empty, missing or anything else reads as the fallback.
long long setting_int(const Json& settings, const char* key, long long fallback);

// The program's application names per category, in order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& default_category_apps();
// Defaults followed by the user's additions from the `category_apps` setting.
std::vector<std::pair<std::string, std::vector<std::string>>> category_apps(const Json& settings);
