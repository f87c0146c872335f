#pragma once
#include <string>
#include <string_view>
#include <vector>

// Byte-level helpers for ASCII syntax (file formats, headers). Unicode-aware text
// handling lives in util/utf8.h.
std::string trim(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string lower_ascii(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
