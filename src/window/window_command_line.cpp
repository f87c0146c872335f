/*
 * Returns the text after "--page=" in the first argument that starts with it, else an empty text.
 */
#include "window/window_command_line.h"

std::string page_argument(const std::vector<std::string>& args) {
    static const std::string prefix = "--page=";
    for (const std::string& a : args) {
        if (a.compare(0, prefix.size(), prefix) == 0) return a.substr(prefix.size());
    }
    return "";
}
