#pragma once
// The window process's own option: --page=<name>, the page to show first. Any thread.
#include <string>
#include <vector>

// Everything after the first "=" of the first argument that begins with
// "--page="; empty when there is none (an empty page means the default one).
std::string page_argument(const std::vector<std::string>& args);
