/*
 * Builds the settings record from a table of defaults overlaid with config.json, writes it back
 * whole, and reads single values with type-checked fallbacks. load_config copies every saved key
 * over the defaults and merges one level into keys where both sides are objects, so saved keys the
 * defaults lack are kept. category_apps joins the built-in application lists with the user's
 * additions from the category_apps setting.
 */
#include "data/settings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

#include "data/paths.h"
#include "util/fs_atomic.h"

namespace fs = std::filesystem;

Json default_config() {
    Json c = Json::object();
    c["hotkey"] = "ctrl_r";  // fn is invisible off macOS; right Control stands in.
    c["model"] = "base.en";
    c["language"] = "en";
    c["translate_to_english"] = false;
    c["microphone"] = "";
    c["whisper_mode"] = true;
    // Encoder sized to the audio; off until real recordings have proved it.
    c["fast_encoder"] = false;
    // Transcribe finished stretches at pauses while the key is still held; off
    // until real recordings have proved it.
    c["live_transcription"] = false;
    c["max_minutes"] = 20;
    c["ai_cleanup"] = true;
    c["cleanup_level"] = "light";
    c["openrouter_model"] = "google/gemini-3.1-flash-lite";
    c["command_model"] = "google/gemini-3.8-flash";
    c["context_awareness"] = true;
    c["smart_formatting"] = true;
    c["press_enter_command"] = false;
    c["command_mode"] = true;
    Json styles = Json::object();
    styles["email"] = "formal";
    styles["work"] = "casual";
    styles["personal"] = "casual";
    styles["other"] = "formal";
    c["styles"] = styles;
    c["category_apps"] = Json::object();
    c["sounds"] = true;
    c["mute_music"] = false;
    c["auto_learn"] = true;
    c["launch_at_login"] = true;
    c["save_history"] = true;
    c["keep_audio_days"] = 7;
    c["history_days"] = 0;
    c["relay_url"] = QUILLORA_RELAY_URL_DEFAULT;
    // Hand-edited only, like relay_url: lets tests and local servers stand in.
    c["openrouter_url"] = "https://openrouter.ai";
    c["model_url"] = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
    c["use_team_lists"] = true;
    c["onboarded"] = false;
    return c;
}

Json load_config() {
    Json cfg = default_config();
    auto text = read_file(data_dir() / "config.json");
    if (!text) return cfg;
    Json saved = parse_json_or_discarded(*text);
    if (saved.is_discarded() || !saved.is_object()) return cfg;
    // For a saved {"styles": {"email": "casual"}, "sounds": false}, styles keeps its other three
    // defaults with email changed, and sounds is replaced outright.
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        auto def = cfg.find(it.key());
        // A saved scalar under an object default, or an object under a scalar default, replaces
        // the default whole.
        if (def != cfg.end() && def->is_object() && it->is_object()) {
            for (auto sub = it->begin(); sub != it->end(); ++sub) (*def)[sub.key()] = sub.value();
        } else {
            cfg[it.key()] = it.value();
        }
    }
    return cfg;
}

void save_config(const Json& settings) {
    fs::path dir = ensure_data_dir();
    // A temporary name of its own per save: the agent and the window may save at once.
    write_file_atomic(dir / "config.json", dump_json(settings), 0644);
}

double config_mtime() {
    struct stat st {};
    // A failed stat, whether the file is missing or unreadable, reads as 0.0.
    if (::stat((data_dir() / "config.json").c_str(), &st) != 0) return 0.0;
    // 5 s and 250000000 ns give 5.25.
    return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

bool setting_bool(const Json& settings, const char* key, bool fallback) {
    auto it = settings.find(key);
    // Only a real boolean counts: 1 or "true" read as the fallback.
    return it != settings.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string setting_text(const Json& settings, const char* key, const std::string& fallback) {
    auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : fallback;
}

long long setting_int(const Json& settings, const char* key, long long fallback) {
    auto it = settings.find(key);
    if (it == settings.end()) return fallback;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) {
        double v = it->get<double>();
        // 9e18 stays below the largest long long (about 9.22e18), so the cast cannot overflow; 2.9
        // becomes 2 and -2.9 becomes -2, while NaN and infinity read as the fallback.
        return std::isfinite(v) && std::fabs(v) < 9e18 ? static_cast<long long>(v) : fallback;
    }
    if (it->is_string()) {
        const std::string& t = it->get_ref<const std::string&>();
        // At most 18 digits keeps std::stoll within range; a sign, space or decimal point ("-5", "
        // 5", "5.0") reads as the fallback.
        if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return fallback;
        return std::stoll(t);
    }
    return fallback;
}

// The function-local static is built once, on the first call, and handed out by reference; callers
// that want to change it must copy it.
const std::vector<std::pair<std::string, std::vector<std::string>>>& default_category_apps() {
    // The desktop's own names and WM_CLASS classes follow the common names. The
    // classifier compares them lower-cased, and an entry longer than three
    // characters also matches inside an identifier ("jetbrains" covers every
    // JetBrains IDE's "jetbrains-<ide>" class, "Terminal" gnome-terminal's and
    // xfce4-terminal's, "Telegram" "TelegramDesktop").
    static const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
        {"email",
         {"Mail", "Microsoft Outlook", "Outlook", "Gmail", "Superhuman", "Spark", "Airmail", "Mimestream",
          "Zoho Mail", "Proton Mail", "Inbox",
          "Thunderbird", "Evolution", "Geary", "Mailspring", "KMail", "Claws Mail", "Betterbird"}},
        {"work",
         {"Slack", "Microsoft Teams", "Teams", "Discord", "Zoom", "Google Chat", "ClickUp", "Linear", "Notion", "Asana",
          "Jira",
          "teams-for-linux", "Element", "Mattermost", "Rocket.Chat"}},
        {"personal",
         {"Messages", "WhatsApp", "Telegram", "Signal", "Messenger", "WeChat", "Instagram", "Facebook",
          "Telegram Desktop", "Fractal", "Dino", "Pidgin"}},
        {"code",
         {"Code", "Visual Studio Code", "Cursor", "Windsurf", "Xcode", "Zed", "Terminal", "iTerm", "iTerm2", "Warp",
          "Ghostty", "WezTerm", "PyCharm", "IntelliJ IDEA", "WebStorm", "Sublime Text", "Nova",
          "VSCodium", "dev.zed.Zed", "sublime_text", "jetbrains", "Emacs", "Gvim", "Kate", "Konsole", "Tilix",
          "Terminator", "kitty", "Alacritty", "foot", "XTerm", "URxvt", "Terminology"}},
    };
    return lists;
}

std::vector<std::pair<std::string, std::vector<std::string>>> category_apps(const Json& settings) {
    // A copy, so the user's additions never touch the shared defaults.
    auto result = default_category_apps();
    auto user = settings.find("category_apps");
    if (user == settings.end() || !user->is_object()) return result;
    for (auto it = user->begin(); it != user->end(); ++it) {
        // A category whose value is not an array is ignored.
        if (!it->is_array()) continue;
        auto cat = std::find_if(result.begin(), result.end(), [&](auto& p) { return p.first == it.key(); });
        // Unknown category names are appended after the four built-in ones, in the order the
        // settings object yields them.
        if (cat == result.end()) {
            result.emplace_back(it.key(), std::vector<std::string>{});
            cat = std::prev(result.end());
        }
        auto& names = cat->second;
        for (const auto& item : *it) {
            // Empty and false entries are skipped; anything else is turned into text.
            if (item.is_null() || (item.is_boolean() && !item.get<bool>())) continue;
            if (item.is_string() && item.get<std::string>().empty()) continue;
            // The comparison with 0 also matches 0.0.
            if (item.is_number() && item == 0) continue;
            if ((item.is_array() || item.is_object()) && item.empty()) continue;
            // Other values become their JSON text, e.g. 42 gives "42" and [1,2] gives "[1,2]";
            // true would dump as "true" and is replaced by "True" below.
            std::string name = item.is_string() ? item.get<std::string>() : item.dump();
            if (item.is_boolean()) name = "True";
            // A name already present, built in or added earlier, is not added twice; the check is
            // exact, so "Slack" and "slack" both stay.
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    return result;
}
