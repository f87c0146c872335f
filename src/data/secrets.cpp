/*
 * Keeps secrets in an owner-only secrets.json in the data folder and looks each one up in order:
 * environment variable, then that file, and for the API key also a .env file in the resource
 * folder. Saving reads the whole file, changes one key and rewrites it atomically.
 */
#include "data/secrets.h"

#include <cstdlib>
#include <fstream>

#include "data/paths.h"
#include "util/fs_atomic.h"
#include "util/text.h"

namespace fs = std::filesystem;

Json load_secrets() {
    auto text = read_file(data_dir() / "secrets.json");
    if (!text) return Json::object();
    Json s = parse_json_or_discarded(*text);
    if (s.is_discarded() || !s.is_object()) return Json::object();
    return s;
}

void save_secret(const std::string& name, const std::string& value) {
    Json s = load_secrets();
    // An empty value deletes the key rather than storing "", which the readers below would treat
    // as absent anyway.
    if (!value.empty())
        s[name] = value;
    else
        s.erase(name);
    fs::path dir = ensure_data_dir();
    write_file_atomic(dir / "secrets.json", dump_json(s), 0600);
}

namespace {
std::optional<std::string> non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v) return std::string(v);
    return std::nullopt;
}
std::optional<std::string> non_empty_secret(const Json& s, const char* name) {
    auto it = s.find(name);
    // A non-string or empty entry counts as absent, so the caller moves on to its next source.
    if (it != s.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    return std::nullopt;
}
}  // namespace

std::optional<std::string> team_code() {
    if (auto v = non_empty_env("QUILLORA_TEAM_CODE")) return v;
    return non_empty_secret(load_secrets(), "team_code");
}

std::optional<std::string> openrouter_key() {
    if (auto v = non_empty_env("OPENROUTER_API_KEY")) return v;
    if (auto v = non_empty_secret(load_secrets(), "openrouter_key")) return v;
    auto env = read_env_file(resource_dir() / ".env");
    auto it = env.find("OPENROUTER_API_KEY");
    if (it != env.end() && !it->second.empty()) return it->second;
    return std::nullopt;
}

std::map<std::string, std::string> read_env_file(const fs::path& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string raw;
    while (std::getline(in, raw)) {
        std::string line = trim(raw);
        // Blank lines, comments and lines without '=' are dropped before the export prefix is
        // stripped.
        if (line.empty() || line[0] == '#' || line.find('=') == std::string::npos) continue;
        if (starts_with(line, "export ")) line = line.substr(7);
        size_t eq = line.find('=');
        std::string name = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // Quotes come off only when both ends match: "abc" and 'abc' give abc, "abc' stays as
        // written, and a lone " of length 1 is kept.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        out[name] = value;
    }
    return out;
}
