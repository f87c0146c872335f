#pragma once
// JSON records keep their keys in insertion order: settings files, reports and
// records shown to the window page are written in a fixed key order.
#include <nlohmann/json.hpp>
#include <string>

using Json = nlohmann::ordered_json;

// Two-space indentation by default, everything outside ASCII as \u escapes.
std::string dump_json(const Json& value, int indent = 2);

// Parses text; returns a discarded value (is_discarded()) instead of throwing.
Json parse_json_or_discarded(const std::string& text);
