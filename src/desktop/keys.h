#pragma once
#include <string>

// The hold-to-talk key names of the `hotkey` setting and the keys they stand for.
// Pure table, no display needed; the X11 listeners resolve the result against the
// keyboard map.
struct HoldKeyChoice {
    std::string name;      // the table name in effect: "fn" becomes "ctrl_r", unknown names "alt_r"
    std::string keysym;    // X keysym name of a named key ("Control_R"); empty for a character
    char32_t character = 0;  // the character whose key is meant, for a one-character name
};

// fn is invisible to Linux, so it stands for right Control; a name outside the table
// falls back to right Alt.
HoldKeyChoice choose_hold_key(const std::string& key_name);

// What a key name falls back to when its key is not on the keyboard (F13 on a
// keyboard without it, a character no key types).
HoldKeyChoice fallback_hold_key();

// The hold key is itself a Control key: Control pressed during a hold is then the hold
// key, never a switch to a command.
bool hold_key_is_control(const std::string& key_name);
