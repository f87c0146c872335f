/*
 * Wraps the text in double quotes, backslash-escaping each of the four characters the header
 * lists.
 */
#include "desktop/shell_quote.h"

std::string shell_quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}
