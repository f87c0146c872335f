/*
 * These tests check the rules for putting text into another window. They cover which windows count
 * as terminals by instance and class name, which key chords paste and copy in each, and which
 * clipboard targets carry a text and with what exact bytes. They also cover which texts count as
 * blank. Each test runs a table or list of inputs through one function and compares the whole
 * result, so a change to any rule shows up as the row it breaks.
 */
#include <gtest/gtest.h>

#include "desktop/clipboard_text.h"
#include "desktop/injector.h"
#include "desktop/terminals.h"

namespace {

// An empty instance and class give false, and so do names that only contain a terminal's name.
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
    // The failure message prints both names, since either one alone can decide the result.
    for (const auto& c : cases)
        EXPECT_EQ(is_terminal_window(c.instance, c.wm_class), c.terminal) << c.instance << " / " << c.wm_class;
}

// Non-terminal and empty names get Ctrl+V and Ctrl+C. The rxvt family uses Ctrl+Alt, xterm and
// uxterm paste with Shift+Insert, and the other terminals listed use Ctrl+Shift.
TEST(InjectRules, PasteAndCopyKeysByTerminal) {
    using Chord = std::vector<std::string>;
    struct Case {
        const char* instance;
        const char* wm_class;
        Chord paste;  // modifiers, then the key
        // primary is true only in the xterm and uxterm rows, whose paste chord is Shift+Insert.
        bool primary;
        Chord copy;
    };
    const Case cases[] = {
        {"gedit", "Gedit", {"Control_L", "v"}, false, {"Control_L", "c"}},
        {"urxvt", "URxvt", {"Control_L", "Alt_L", "v"}, false, {"Control_L", "Alt_L", "c"}},
        {"rxvt-unicode", "Rxvt-unicode", {"Control_L", "Alt_L", "v"}, false, {"Control_L", "Alt_L", "c"}},
        {"xterm", "XTerm", {"Shift_L", "Insert"}, true, {"Control_L", "Shift_L", "c"}},
        {"uxterm", "UXTerm", {"Shift_L", "Insert"}, true, {"Control_L", "Shift_L", "c"}},
        {"xfce4-terminal", "Xfce4-terminal", {"Control_L", "Shift_L", "v"}, false, {"Control_L", "Shift_L", "c"}},
        {"lxterminal", "Lxterminal", {"Control_L", "Shift_L", "v"}, false, {"Control_L", "Shift_L", "c"}},
        {"konsole", "konsole", {"Control_L", "Shift_L", "v"}, false, {"Control_L", "Shift_L", "c"}},
        {"kitty", "kitty", {"Control_L", "Shift_L", "v"}, false, {"Control_L", "Shift_L", "c"}},
        {"Alacritty", "Alacritty", {"Control_L", "Shift_L", "v"}, false, {"Control_L", "Shift_L", "c"}},
        {"st-256color", "st-256color", {"Control_L", "Shift_L", "v"}, false, {"Control_L", "Shift_L", "c"}},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", {"Control_L", "Shift_L", "v"}, false,
         {"Control_L", "Shift_L", "c"}},
        {"", "", {"Control_L", "v"}, false, {"Control_L", "c"}},
    };
    for (const auto& c : cases) {
        PasteKeys p = paste_keys_for(c.instance, c.wm_class);
        // Modifiers come first and the key last, so the comparison checks both the chord and its
        // press order.
        Chord paste = p.modifiers;
        paste.push_back(p.key);
        EXPECT_EQ(paste, c.paste) << c.instance;
        EXPECT_EQ(p.primary, c.primary) << c.instance;
        CopyKeys k = copy_keys_for(c.instance, c.wm_class);
        Chord copy = k.modifiers;
        copy.push_back(k.key);
        EXPECT_EQ(copy, c.copy) << c.instance;
    }
}

TEST(InjectRules, TextTargetsAreByteExact) {
    using Targets = std::vector<std::pair<std::string, std::string>>;
    // Flattening to (target, data) pairs makes the comparison cover target order and exact bytes.
    auto targets = [](const std::string& text) {
        Targets out;
        for (const auto& t : text_targets(text)) out.emplace_back(t.target, t.data);
        return out;
    };
    // Line feeds stay line feeds everywhere.
    EXPECT_EQ(targets("one\ntwo"), (Targets{{"UTF8_STRING", "one\ntwo"},
                                           {"text/plain;charset=utf-8", "one\ntwo"},
                                           {"STRING", "one\ntwo"},
                                           {"text/plain", "one\ntwo"}}));
    // Latin-1 text: the legacy targets carry ISO-8859-1 bytes.
    EXPECT_EQ(targets("café £"), (Targets{{"UTF8_STRING", "café £"},
                                         {"text/plain;charset=utf-8", "café £"},
                                         {"STRING", "caf\xe9 \xa3"},
                                         {"text/plain", "caf\xe9 \xa3"}}));
    // Beyond Latin-1 (and text that is not UTF-8): only the UTF-8 targets, never
    // escapes.
    for (const std::string text : {"👍🏽 ok", "日本語", "12 €", "bad \xff byte"}) {
        // Text outside Latin-1 gets only the two UTF-8 targets: "12 €" because € has no Latin-1
        // byte, and "bad \xff byte" because it is not valid UTF-8.
        EXPECT_EQ(targets(text), (Targets{{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}})) << text;
    }
}

// Blank is judged by Unicode white space, not only ASCII, and text that fails to decode as UTF-8
// is never blank.
TEST(InjectRules, BlankTexts) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("   \n\t\r\n "));
    EXPECT_TRUE(is_blank("\u00a0\u2003\u3000"));  // no-break, em and ideographic spaces
    EXPECT_FALSE(is_blank(" a "));
    EXPECT_FALSE(is_blank("\u200b"));  // a zero-width space is not white space
    EXPECT_FALSE(is_blank("\xff "));   // not UTF-8: not judged blank, so not dropped
}

}  // namespace
