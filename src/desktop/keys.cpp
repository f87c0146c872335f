/*
 * Turns the hotkey setting into either an X keysym name or a single character, using a fixed table
 * and no display. Unknown names, names longer than one character and control characters fall back
 * to right Alt.
 */
#include "desktop/keys.h"

#include <string_view>

#include "util/utf8.h"

namespace {
struct NamedKey {
    std::string_view name;
    const char* keysym;
};
// Each entry must match the whole name, so order does not decide a match. Both "alt" and "alt_l"
// give Alt_L.
constexpr NamedKey kNamedKeys[] = {
    {"alt_r", "Alt_R"},
    {"alt", "Alt_L"},
    {"alt_l", "Alt_L"},
    {"cmd_r", "Super_R"},
    {"cmd", "Super_L"},
    {"ctrl_r", "Control_R"},
    {"ctrl", "Control_L"},
    {"f5", "F5"},
    {"f6", "F6"},
    {"f13", "F13"},
};
}  // namespace

HoldKeyChoice fallback_hold_key() { return {"alt_r", "Alt_R", 0}; }

HoldKeyChoice choose_hold_key(const std::string& key_name) {
    if (key_name == "fn") return {"ctrl_r", "Control_R", 0};
    for (const NamedKey& key : kNamedKeys) {
        if (key_name == key.name) return {std::string(key.name), key.keysym, 0};
    }
    if (utf8_valid(key_name) && utf8_length(key_name) == 1) {
        char32_t c = *utf8_first_char(key_name);
        // Control characters type no key of their own.
        if (c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0)) return {key_name, "", c};
    }
    return fallback_hold_key();
}

bool hold_key_is_control(const std::string& key_name) {
    // True for ctrl, ctrl_r and fn. A character choice has an empty keysym, so it never counts as
    // Control.
    return choose_hold_key(key_name).keysym.rfind("Control_", 0) == 0;
}
