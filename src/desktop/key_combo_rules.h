#pragma once
// Which key-combination callback a key press fires. Pure rules, shared by the
// X11 listener and its tests; whether the key is also taken away from the
// applications is decided by the grabs the listener holds at that moment.

// What a pressed key is, as far as the rules care.
enum class ComboKey {
    space,
    escape,
    v,
    c,
    control,   // Control_L or Control_R
    shift,     // Shift_L or Shift_R
    modifier,  // any other modifier (Alt, Super, Caps Lock, ...)
    hold_key,  // the hold-to-talk key itself: never a combination
    other,
};

// Modifier keys held at the moment of the press.
struct ComboModifiers {
    bool super = false;  // Command
    bool ctrl = false;
    bool alt = false;    // Option
    bool shift = false;
};

// Answers of the listener's queries at the moment of the press.
struct ComboQueries {
    bool ptt_down = false;
    bool is_recording = false;
    bool is_busy = false;
    bool command_enabled = true;
};

enum class ComboAction { none, lock, command, cancel, paste_last, copy_last, other };

// The first matching rule decides: Space during a hold locks; Esc while busy cancels;
// Super+Ctrl+V / Super+Ctrl+C (without Alt or Shift) paste / copy the last transcript;
// any other non-modifier key during a hold is `other`. A Control press during a hold
// is a command unless the hold key is itself a Control key or Command Mode is off;
// with a Control hold key, Shift takes Control's place.
ComboAction decide_combo_press(ComboKey key, const ComboModifiers& mods, const ComboQueries& q,
                               bool ptt_is_ctrl);
