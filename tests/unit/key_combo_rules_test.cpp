// Which callback a key press fires, by the combination rules.
#include <gtest/gtest.h>

#include "desktop/key_combo_rules.h"

namespace {
// Letters may come in any order and other characters are ignored. For example, "WCS" sets super,
// ctrl and shift and leaves alt false.
ComboModifiers mods(const std::string& held) {
    ComboModifiers m;
    m.super = held.find('W') != std::string::npos;
    m.ctrl = held.find('C') != std::string::npos;
    m.alt = held.find('A') != std::string::npos;
    m.shift = held.find('S') != std::string::npos;
    return m;
}
}  // namespace

// Each row gives one press and the expected action. The rows cover lock, cancel, paste, copy,
// command, other and none, including cases where an earlier rule wins over a later one.
TEST(KeyComboRules, TheFirstMatchingRuleDecides) {
    using K = ComboKey;
    using A = ComboAction;
    struct Row {
        const char* what;
        ComboKey key;
        std::string held;  // W super, C ctrl, A alt, S shift
        ComboQueries q;    // ptt_down, is_recording, is_busy, command_enabled
        // When true, the hold key is a Control key, so shift rather than control asks for command
        // during a hold.
        bool ptt_is_ctrl;
        ComboAction expected;
    };
    // idle means nothing is held, recorded or busy, with command mode on; holding sets all four to
    // true.
    const ComboQueries idle{false, false, false, true};
    const ComboQueries holding{true, true, true, true};
    // processing means busy only, with no hold and no recording.
    const ComboQueries processing{false, false, true, true};
    // Escape cancels whenever recording or busy, even during a hold. Super+ctrl+v and super+ctrl+c
    // act even during a hold, but only with exactly those two modifiers held; with more, a hold
    // gives other and rest gives none.
    const Row rows[] = {
        {"space during a hold locks", K::space, "", holding, false, A::lock},
        {"space with the modifier hold key", K::space, "C", holding, true, A::lock},
        {"space at rest passes", K::space, "", idle, false, A::none},
        {"esc while recording cancels", K::escape, "", {false, true, true, true}, false, A::cancel},
        {"esc while processing cancels", K::escape, "", processing, false, A::cancel},
        {"esc during a hold cancels, not other", K::escape, "", holding, false, A::cancel},
        {"esc at rest passes", K::escape, "", idle, false, A::none},
        {"super+ctrl+v pastes", K::v, "WC", idle, false, A::paste_last},
        {"super+ctrl+c copies", K::c, "WC", idle, false, A::copy_last},
        {"super+ctrl+v during a hold pastes, not other", K::v, "WC", holding, false, A::paste_last},
        {"shift added", K::v, "WCS", idle, false, A::none},
        {"alt added", K::c, "WCA", idle, false, A::none},
        {"ctrl+v alone", K::v, "C", idle, false, A::none},
        {"super+v alone", K::v, "W", idle, false, A::none},
        {"plain v during a hold", K::v, "", holding, false, A::other},
        {"super+ctrl+shift+v during a hold", K::v, "WCS", holding, false, A::other},
        {"an arrow during a hold", K::other, "", holding, false, A::other},
        {"an arrow at rest", K::other, "", idle, false, A::none},
        {"shift during a hold", K::modifier, "", holding, false, A::none},
        {"the hold key's own press", K::hold_key, "", holding, false, A::none},
        {"control during a hold", K::control, "", holding, false, A::command},
        {"control with command mode off", K::control, "", {true, true, true, false}, false, A::none},
        {"control when the hold key is control", K::control, "C", holding, true, A::none},
        {"control at rest", K::control, "", idle, false, A::none},
        {"shift during a hold with a control hold key", K::shift, "C", holding, true, A::command},
        {"shift with a control hold key, command mode off", K::shift, "C", {true, true, true, false}, true, A::none},
        {"shift with another hold key is a plain modifier", K::shift, "", holding, false, A::none},
        {"shift at rest with a control hold key", K::shift, "", idle, true, A::none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // decide_combo_press takes the key, the held modifiers, the four queries and the hold-key
        // flag, and returns a single action.
        EXPECT_EQ(decide_combo_press(row.key, mods(row.held), row.q, row.ptt_is_ctrl), row.expected);
    }
}
