#pragma once
// Which settings changes need more than a new value in the agent's record when the
// settings file was saved by someone else. Pure; any thread.
#include "util/json.h"

struct SettingsChanges {
    bool hotkey = false;           // rebuild the hotkey listeners, retitle the menu
    bool model = false;            // model, language, translation or fast_encoder: load a model
    bool microphone = false;       // the recorder's device
    bool launch_at_login = false;  // turn the login item on or off
    bool team_lists_on = false;    // use_team_lists turned on: refresh the team lists
};

SettingsChanges settings_changes(const Json& before, const Json& after);
