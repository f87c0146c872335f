// The hold-key names of the `hotkey` setting.
#include <gtest/gtest.h>

#include "desktop/keys.h"

// Named keys give a keysym and character 0, and a single character gives an empty keysym with that
// character. Any other setting falls back to right Alt, including upper-case names such as "F5",
// longer text, and tab, delete or broken UTF-8.
TEST(HoldKeyNames, EachNameChoosesItsKey) {
    struct Row {
        std::string setting;
        std::string name;
        std::string keysym;
        char32_t character;
        bool is_control;
    };
    const Row rows[] = {
        {"alt_r", "alt_r", "Alt_R", 0, false},
        {"alt", "alt", "Alt_L", 0, false},
        {"alt_l", "alt_l", "Alt_L", 0, false},
        {"cmd_r", "cmd_r", "Super_R", 0, false},
        {"cmd", "cmd", "Super_L", 0, false},
        {"ctrl_r", "ctrl_r", "Control_R", 0, true},
        {"ctrl", "ctrl", "Control_L", 0, true},
        {"fn", "ctrl_r", "Control_R", 0, true},  // invisible to Linux
        {"f5", "f5", "F5", 0, false},
        {"f6", "f6", "F6", 0, false},
        {"f13", "f13", "F13", 0, false},
        {"a", "a", "", U'a', false},
        {"Z", "Z", "", U'Z', false},
        {" ", " ", "", U' ', false},
        {"\u00e9", "\u00e9", "", U'\u00e9', false},  // one character, two bytes
        {"\u20ac", "\u20ac", "", U'\u20ac', false},
        // Everything else is right Alt.
        {"", "alt_r", "Alt_R", 0, false},
        {"ab", "alt_r", "Alt_R", 0, false},
        {"F5", "alt_r", "Alt_R", 0, false},
        {"Ctrl_R", "alt_r", "Alt_R", 0, false},
        {"\t", "alt_r", "Alt_R", 0, false},
        {"\x7f", "alt_r", "Alt_R", 0, false},
        {"\xc3", "alt_r", "Alt_R", 0, false},  // a broken UTF-8 sequence
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("setting \"" + row.setting + "\"");
        HoldKeyChoice c = choose_hold_key(row.setting);
        EXPECT_EQ(c.name, row.name);
        EXPECT_EQ(c.keysym, row.keysym);
        EXPECT_EQ(c.character, row.character);
        // hold_key_is_control reads the raw setting, so "fn", which chooses ctrl_r, also counts as
        // control.
        EXPECT_EQ(hold_key_is_control(row.setting), row.is_control);
    }
    // fallback_hold_key gives the same right-Alt choice as an unrecognised setting.
    HoldKeyChoice f = fallback_hold_key();
    EXPECT_EQ(f.name, "alt_r");
    EXPECT_EQ(f.keysym, "Alt_R");
}
