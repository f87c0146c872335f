/*
 * Passes requests from the window to the agent through small files in the data folder: one file
 * per named request under requests/, and a single window-page file that names a page. Writers go
 * through write_file_atomic; readers list or read, then remove what they have handled.
 */
#include "data/requests.h"

#include <algorithm>
#include <filesystem>

#include "data/paths.h"
#include "util/fs_atomic.h"
#include "util/text.h"

namespace fs = std::filesystem;

void write_request(const std::string& name) {
    fs::path dir = ensure_data_dir() / "requests";
    fs::create_directories(dir);
    write_file_atomic(dir / name, "1");
}

std::vector<std::string> pending_requests() {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code ec;
    // A missing requests folder sets ec and yields no entries, so the result is then empty rather
    // than an exception.
    for (const auto& e : fs::directory_iterator(data_dir() / "requests", ec)) {
        std::string n = e.path().filename().string();
        if (n.empty() || n[0] == '.' || !e.is_regular_file(ec)) continue;  // skips our temp files
        found.emplace_back(e.last_write_time(ec), n);
    }
    // The pairs sort by time first, then by name when two files share a time.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(f.second);
    return names;
}

bool remove_request(const std::string& name) {
    std::error_code ec;
    return fs::remove(data_dir() / "requests" / name, ec);
}

void write_page_request(const std::string& page) {
    fs::path dir = ensure_data_dir();
    write_file_atomic(dir / "window-page", page);
}

std::string take_page_request() {
    fs::path p = data_dir() / "window-page";
    auto text = read_file(p);
    if (!text) return "";
    std::error_code ec;
    fs::remove(p, ec);
    return trim(*text);
}
