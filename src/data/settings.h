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

// The program's application names per category, in order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& default_category_apps();
// Defaults followed by the user's additions from the `category_apps` setting.
std::vector<std::pair<std::string, std::vector<std::string>>> category_apps(const Json& settings);
