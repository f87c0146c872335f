/*
 * Maps one key press, the other modifiers held with it and the listener's query answers to a
 * single action. The checks run in a fixed order and the first match wins.
 */
#include "desktop/key_combo_rules.h"

ComboAction decide_combo_press(ComboKey key, const ComboModifiers& mods, const ComboQueries& q,
                               bool ptt_is_ctrl) {
    switch (key) {
    case ComboKey::hold_key:
        return ComboAction::none;
    case ComboKey::control:
    case ComboKey::shift: {
        // The key that makes a command is Control, or Shift when Control is the hold key.
        const bool command_key = (key == ComboKey::shift) == ptt_is_ctrl;
        return (command_key && q.ptt_down && q.command_enabled) ? ComboAction::command : ComboAction::none;
    }
    default:
        break;
    }
    if (key == ComboKey::space && q.ptt_down) return ComboAction::lock;
    if (key == ComboKey::escape && q.is_busy) return ComboAction::cancel;
    if ((key == ComboKey::v || key == ComboKey::c) && mods.super && mods.ctrl && !mods.alt &&
        !mods.shift)
        return key == ComboKey::v ? ComboAction::paste_last : ComboAction::copy_last;
    // Control, Shift and the hold key never get here, because each returned above.
    if (q.ptt_down && key != ComboKey::modifier) return ComboAction::other;
    return ComboAction::none;
}
