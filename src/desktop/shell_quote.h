#pragma once
// Quoting for the few shell command lines the program writes (the relaunch and
// the update's swap script). Pure; any thread.
#include <string>

// `s` between double quotes, with the four characters the shell still treats
// specially there (" $ ` \) escaped by a backslash, so the shell reads back
// exactly `s`. A line break stays literal, which double quotes preserve.
std::string shell_quote(const std::string& s);
