/*
 * Compares the settings record before and after an outside save, key by key, and reports which
 * changes need follow-up work. Four keys feed the model flag. team_lists_on is set only when
 * use_team_lists goes from off or missing to true.
 */
#include "app/settings_changes.h"

namespace {
// A key missing from one record and present in the other counts as a change.
bool changed(const Json& a, const Json& b, const char* key) {
    auto ia = a.find(key);
    auto ib = b.find(key);
    if (ia == a.end() || ib == b.end()) return (ia == a.end()) != (ib == b.end());
    return *ia != *ib;
}

bool on(const Json& record, const char* key) {
    auto it = record.find(key);
    // Only a real boolean true counts; a string "true" or a missing key reads as off.
    return it != record.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

SettingsChanges settings_changes(const Json& before, const Json& after) {
    SettingsChanges c;
    c.hotkey = changed(before, after, "hotkey");
    c.model = changed(before, after, "model") || changed(before, after, "language") ||
              changed(before, after, "translate_to_english") || changed(before, after, "fast_encoder");
    c.microphone = changed(before, after, "microphone");
    c.launch_at_login = changed(before, after, "launch_at_login");
    c.team_lists_on = on(after, "use_team_lists") && !on(before, "use_team_lists");
    return c;
}
