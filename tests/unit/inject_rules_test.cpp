#include <gtest/gtest.h>

#include "desktop/injector.h"
#include "desktop/terminals.h"

namespace {

TEST(InjectRules, TerminalWindowsByClass) {
    struct Case {
        const char* instance;
        const char* wm_class;
        bool terminal;
    };
    const Case cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", true},
        {"konsole", "konsole", true},
        {"xfce4-terminal", "Xfce4-terminal", true},
        {"tilix", "Tilix", true},
        {"terminator", "Terminator", true},
        {"kitty", "kitty", true},
        {"Alacritty", "Alacritty", true},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", true},
        {"foot", "foot", true},
        {"xterm", "XTerm", true},
        {"urxvt", "URxvt", true},
        {"ghostty", "com.mitchellh.ghostty", true},
        {"quillora_test_app", "xterm", true},  // either part is enough
        {"Navigator", "firefox", false},
        {"code", "Code", false},
        {"terminal-notes", "Notes", false},  // names that only contain a terminal's name
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_terminal_window(c.instance, c.wm_class), c.terminal) << c.instance << " / " << c.wm_class;
}

TEST(InjectRules, BlankTexts) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("   \n\t\r\n "));
    EXPECT_TRUE(is_blank("\u00a0\u2003\u3000"));  // no-break, em and ideographic spaces
    EXPECT_FALSE(is_blank(" a "));
    EXPECT_FALSE(is_blank("\u200b"));  // a zero-width space is not white space
    EXPECT_FALSE(is_blank("\xff "));   // not UTF-8: not judged blank, so not dropped
}

}  // namespace
