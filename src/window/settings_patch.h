#pragma once
// Which settings the window page may change, and how a patch from it is applied
// to a settings record. Pure functions; any thread.
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

enum class SettingKind { text, boolean, whole_number, object };

// The kind of a key the page may set; nothing for every other key (secrets,
// relay_url, max_minutes, the model choices of the AI client...).
std::optional<SettingKind> settable_kind(const std::string& key);

// Converts `value` to `kind`; nothing when it cannot be converted.
std::optional<Json> convert_setting(SettingKind kind, const Json& value);

// Stores every member of `patch` whose key is settable and whose value converts,
// in the patch's order; others are skipped. A patch that is not an object has no
// members. Returns the keys stored.
std::vector<std::string> apply_settings_patch(Json& settings, const Json& patch);
