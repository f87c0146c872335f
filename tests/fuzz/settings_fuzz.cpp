// Loading the files the user, the window or another version may have written:
// config.json, secrets.json, team.json and a dotenv file. Damaged content reads as
// the defaults or nothing; it never crashes or throws.
#include "data/secrets.h"
#include "data/settings.h"
#include "fuzz_support.h"
#include "text/rules.h"
#include "text/team_cache.h"
#include "util/fs_atomic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::filesystem::path& home = fuzz_home();
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            write_file_atomic(home / "config.json", content);
            const Json cfg = load_config();
            FUZZ_CHECK(cfg.is_object());
            for (const auto& [category, apps] : category_apps(cfg)) (void)apps;
            break;
        }
        case 1: {
            write_file_atomic(home / "secrets.json", content);
            FUZZ_CHECK(load_secrets().is_object());
            (void)team_code();
            (void)openrouter_key();
            break;
        }
        case 2: {
            // A new file each time, as the program replaces it, so the cache reads it.
            write_file_atomic(home / "team.json", content);
            const Json team = team::cached();
            FUZZ_CHECK(team.is_object() && team["dictionary"].is_array() && team["snippets"].is_array());
            (void)dictionary_entries_from_json(team["dictionary"]);
            (void)snippets_from_json(team["snippets"]);
            break;
        }
        default:
            write_file_atomic(home / "env", content);
            for (const auto& [name, value] : read_env_file(home / "env")) (void)value;
    }
    return 0;
}
