#pragma once
#include <string>
#include <vector>

// The program's entry: picks the mode from the command line and runs it.
int run_entry(int argc, char** argv);

// An option is present when any argument after the program name equals it exactly.
bool has_option(const std::vector<std::string>& args, const std::string& option);
