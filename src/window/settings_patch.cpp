/*
 * Decides which setting keys the page may write and turns each incoming value into that key's kind
 * before storing it. apply_settings_patch walks the patch and looks each key up with
 * settable_kind. It then converts the value with convert_setting and writes only what passes both
 * steps, replacing any earlier value under that key.
 */
#include "window/settings_patch.h"

#include <map>

#include "window/page_values.h"

std::optional<SettingKind> settable_kind(const std::string& key) {
    using K = SettingKind;
    // Built once, on the first call. Keys match exactly, case included, so any key not listed here
    // is refused.
    static const std::map<std::string, SettingKind> kinds = {
        {"hotkey", K::text},
        {"model", K::text},
        {"language", K::text},
        {"translate_to_english", K::boolean},
        {"microphone", K::text},
        {"whisper_mode", K::boolean},
        {"fast_encoder", K::boolean},
        {"live_transcription", K::boolean},
        {"ai_cleanup", K::boolean},
        {"cleanup_level", K::text},
        {"context_awareness", K::boolean},
        {"smart_formatting", K::boolean},
        {"press_enter_command", K::boolean},
        {"command_mode", K::boolean},
        {"styles", K::object},
        {"category_apps", K::object},
        {"sounds", K::boolean},
        {"mute_music", K::boolean},
        {"auto_learn", K::boolean},
        {"launch_at_login", K::boolean},
        {"save_history", K::boolean},
        {"keep_audio_days", K::whole_number},
        {"history_days", K::whole_number},
        {"use_team_lists", K::boolean},
        {"onboarded", K::boolean},
    };
    auto it = kinds.find(key);
    if (it == kinds.end()) return std::nullopt;
    return it->second;
}

std::optional<Json> convert_setting(SettingKind kind, const Json& value) {
    switch (kind) {
        // Never fails: 7 is stored as the text "7" and null as "null".
        case SettingKind::text: return Json(text_form(value));
        // Never fails either: the text "false" is stored as true.
        case SettingKind::boolean: return Json(truth_value(value));
        case SettingKind::whole_number: {
            auto n = whole_number(value);
            // A value such as "abc" or 1e30 leaves the stored number unchanged rather than setting
            // it to 0.
            if (!n) return std::nullopt;
            return Json(*n);
        }
        case SettingKind::object: return object_value(value);
    }
    // Reached only for a kind value outside the enum's four names.
    return std::nullopt;
}

std::vector<std::string> apply_settings_patch(Json& settings, const Json& patch) {
    std::vector<std::string> stored;
    if (!patch.is_object()) return stored;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        auto kind = settable_kind(it.key());
        if (!kind) continue;
        auto value = convert_setting(*kind, it.value());
        if (!value) continue;
        // Overwrites any stored value; settings need not already hold the key.
        settings[it.key()] = std::move(*value);
        stored.push_back(it.key());
    }
    return stored;
}
