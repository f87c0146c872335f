#pragma once
#include <string>
#include <utility>
#include <vector>

// Desktop libraries the program binds at run time, each with "" when usable or the
// error text (self-test load check). Needs no display.
std::vector<std::pair<std::string, std::string>> check_desktop_libraries();
