/*
 * Builds the window's single HTML page by reading three files from the page folder and splicing
 * the style sheet and script into the HTML at their marker comments. CSS is substituted first. A
 * CSS_MARKER inside the script therefore stays untouched, while a JS_MARKER inside the CSS is
 * replaced by the script.
 */
#include "window/page_assembly.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "data/paths.h"

namespace fs = std::filesystem;

namespace {
// Replaces left to right and never looks into inserted text, so a replacement
// holding the marker itself cannot loop.
std::string replace_all(const std::string& text, const std::string& marker, const std::string& with) {
    std::string out;
    out.reserve(text.size() + with.size());
    size_t from = 0;
    for (size_t at; (at = text.find(marker, from)) != std::string::npos; from = at + marker.size()) {
        out.append(text, from, at - from);
        out += with;
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string read_page_file(const fs::path& path) {
    std::error_code ec;
    // The regular-file test reports a missing path or a folder with a clear message before
    // opening.
    if (!fs::is_regular_file(path, ec)) throw std::runtime_error("page file missing: " + path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("page file unreadable: " + path.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("page file unreadable: " + path.string());
    return text;
}
}  // namespace

std::string assemble_page(const std::string& html, const std::string& css, const std::string& js) {
    return replace_all(replace_all(html, CSS_MARKER, css), JS_MARKER, js);
}

fs::path page_folder() { return asset("ui"); }

std::string load_page(const fs::path& folder) {
    std::string html = read_page_file(folder / "window.html");
    std::string css = read_page_file(folder / "window.css");
    std::string js = read_page_file(folder / "window.js");
    return assemble_page(html, css, js);
}
