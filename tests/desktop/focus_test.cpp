// Reading the focus context of a real GTK application over AT-SPI on the virtual
// desktop, and copying its selection.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <thread>

#include "data/settings.h"
#include "desktop/atspi_client.h"
#include "desktop/classify.h"
#include "desktop/clipboard_gtk.h"
#include "desktop/focus_atspi.h"
#include "support/gtk_loop.h"
#include "support/gtk_test_app.h"
#include "support/session_accessibility.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace {

// The caps tests build their text from multibyte units, so byte counts and character counts
// differ.
std::string repeat(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

// Counts UTF-8 characters rather than bytes; -1 tells g_utf8_strlen that the string ends at its
// NUL.
long chars(const Json& text) { return g_utf8_strlen(text.get<std::string>().c_str(), -1); }

class FocusTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(start_gtk_loop()) << "needs an X display: run inside scripts/with-desktop"; }

    // The app registers with the accessibility bus a moment after its window
    // appears: capture until the focused field shows up.
    Json capture_when_ready(bool want_text = true) {
        Json r;
        // Polls for up to 10 s until a capture reports editable. On timeout the failure is
        // recorded, but the last capture is still returned so the test can go on.
        bool found = wait_for([&] {
            r = reader_.capture(want_text);
            return !r["editable"].is_null();
        }, std::chrono::seconds(10));
        if (!found) ADD_FAILURE() << "the focused field never appeared: " << r.dump();
        return r;
    }

    // One reader serves every capture, field_value, frontmost and copy_selection call in a test.
    AtspiFocusReader reader_;
};

TEST_F(FocusTest, TextBeforeAndAfterTheCaret) {
    // The caret at 5 splits "hello wörld" into "hello" before and " wörld" after. --prgname comes
    // back as app and --class as bundle.
    TestApp app({"--prgname=notesapp", "--class=Notesapp", "--title=Notes — draft", "--focus=entry",
                 "--text=hello wörld", "--caret=5"});
    ASSERT_TRUE(app.ready());
    Json r = capture_when_ready();
    EXPECT_EQ(r["app"], "notesapp");
    EXPECT_EQ(r["bundle"], "Notesapp");
    EXPECT_EQ(r["title"], "Notes — draft");
    EXPECT_EQ(r["before"], "hello");
    EXPECT_EQ(r["selected"], "");
    EXPECT_EQ(r["after"], " wörld");
    EXPECT_EQ(r["secure"], false);
    EXPECT_EQ(r["editable"], true);
    EXPECT_EQ(r["url"], "");
    EXPECT_GE(r["ms"].get<long>(), 0);

    // Without text, the capture leaves before and after empty but still reports the field as
    // editable.
    Json no_text = reader_.capture(false);
    EXPECT_EQ(no_text["before"], "");
    EXPECT_EQ(no_text["after"], "");
    EXPECT_EQ(no_text["editable"], true);

    // field_value pairs the bundle with the whole field text, whatever the caret position.
    EXPECT_EQ(reader_.field_value(), std::make_pair(std::string("Notesapp"), std::string("hello wörld")));
    FrontApp front = reader_.frontmost();
    EXPECT_EQ(front.name, "notesapp");
    EXPECT_EQ(front.bundle, "Notesapp");
    // The front window is tied to the test app's own process id.
    EXPECT_EQ(front.pid, app.pid());
}

TEST_F(FocusTest, SelectionInAMultiLineView) {
    // The backslash-n reaches the app as two characters and comes back as a newline; selection 5:8
    // covers "one".
    TestApp app({"--focus=view", "--text=line one\\nline two", "--select=5:8"});
    ASSERT_TRUE(app.ready());
    Json r = capture_when_ready();
    EXPECT_EQ(r["before"], "line ");
    EXPECT_EQ(r["selected"], "one");
    EXPECT_EQ(r["after"], "\nline two");
    EXPECT_EQ(r["editable"], true);
}

TEST_F(FocusTest, CapsKeepTheTextNearestTheCursor) {
    // 2000 characters before the caret and 500 after it, none of them ASCII; a
    // 250-character title.
    const std::string before = repeat("é", 1000) + repeat("ü", 1000), after = repeat("ö", 500);
    // before is cut to its last 1500 characters (500 é then 1000 ü), after to its first 300, and
    // the title to 200. Each of these letters takes two bytes, so the caps count characters, not
    // bytes.
    TestApp app({"--focus=view", "--text=" + before + after, "--caret=2000", "--title=" + repeat("ß", 250)});
    ASSERT_TRUE(app.ready());
    Json r = capture_when_ready();
    EXPECT_EQ(r["before"], repeat("é", 500) + repeat("ü", 1000));
    EXPECT_EQ(r["after"], repeat("ö", 300));
    EXPECT_EQ(chars(r["title"]), 200);
}

TEST_F(FocusTest, PasswordFieldIsSecureAndUnread) {
    // The password field holds text and a selection, yet neither the capture nor field_value
    // returns any of it.
    TestApp app({"--focus=password", "--text=hunter2", "--select=0:3"});
    ASSERT_TRUE(app.ready());
    Json r = capture_when_ready();
    EXPECT_EQ(r["secure"], true);
    EXPECT_EQ(r["before"], "");
    EXPECT_EQ(r["selected"], "");
    EXPECT_EQ(r["after"], "");
    EXPECT_EQ(r["editable"], true);
    EXPECT_EQ(reader_.field_value().second, "");
}

TEST_F(FocusTest, FieldWithoutReadableSelection) {
    // The plain widget holds 100 a's followed by 1500 b's. The expectation treats all of it as
    // lying before the caret, so the 1500-character cap keeps only the b's and after stays empty.
    const std::string text = repeat("a", 100) + repeat("b", 1500);
    TestApp app({"--focus=plain", "--text=" + text});
    ASSERT_TRUE(app.ready());
    Json r = capture_when_ready();
    EXPECT_EQ(r["before"], repeat("b", 1500));
    EXPECT_EQ(r["after"], "");
    EXPECT_EQ(r["selected"], "");
    EXPECT_EQ(r["editable"], true);
}

TEST_F(FocusTest, PageAddressInBrowsers) {
    {
        // For a browser class the page address is read, and classify maps this address to the
        // email category of the default config.
        TestApp app({"--class=firefox", "--focus=view", "--web=https://mail.google.com/mail/u/0/#inbox"});
        ASSERT_TRUE(app.ready());
        Json r = capture_when_ready();
        EXPECT_EQ(r["url"], "https://mail.google.com/mail/u/0/#inbox");
        EXPECT_EQ(classify(r, category_apps(default_config())), "email");
    }
    {
        TestApp app({"--class=firefox", "--focus=view", "--web"});
        ASSERT_TRUE(app.ready());
        EXPECT_EQ(capture_when_ready()["url"], "");  // a page without an address
    }
    {
        TestApp app({"--class=Notesapp", "--focus=view", "--web=https://github.com/"});
        ASSERT_TRUE(app.ready());
        EXPECT_EQ(capture_when_ready()["url"], "");  // only read for browsers
    }
    {
        // A 420-character address is cut to its first 300 characters.
        const std::string long_url = "https://example.com/" + repeat("p", 400);
        TestApp app({"--class=Google-chrome", "--focus=view", "--web=" + long_url});
        ASSERT_TRUE(app.ready());
        EXPECT_EQ(capture_when_ready()["url"], long_url.substr(0, 300));
    }
}

TEST_F(FocusTest, HungApplicationDoesNotHoldTheCaptureUp) {
    TestApp app({"--prgname=frozen", "--class=Frozen", "--title=Frozen window", "--focus=entry", "--text=abc"});
    ASSERT_TRUE(app.ready());
    capture_when_ready();
    // The app stops answering requests while its window stays known to the X server.
    app.pause();
    Json r = reader_.capture();
    app.resume();
    // What the X server knows is still there; nothing from the application.
    EXPECT_EQ(r["bundle"], "Frozen");
    EXPECT_EQ(r["title"], "Frozen window");
    EXPECT_EQ(r["before"], "");
    // editable stays null because no answer about the field arrived.
    EXPECT_TRUE(r["editable"].is_null());
    // Each request gives up after AX_TIMEOUT and the first one that does ends the
    // capture, instead of the bus's default of 25 s per request.
    EXPECT_LT(r["ms"].get<long>(), 2000);
}

TEST_F(FocusTest, AccessibilityIsSwitchedOnForChromiumApps) {
    // Session accessibility starts switched off, so only the capture can switch it on.
    set_session_accessibility(false);
    {
        TestApp app({"--class=Notesapp", "--focus=entry"});
        ASSERT_TRUE(app.ready());
        capture_when_ready();
        // A class outside the Chromium family leaves the setting off.
        EXPECT_EQ(session_accessibility_enabled(), false);
    }
    {
        TestApp app({"--class=electron-notes", "--focus=entry"});
        ASSERT_TRUE(app.ready());
        capture_when_ready();
        // The electron-notes class is the case that switches it on.
        EXPECT_EQ(session_accessibility_enabled(), true);
    }
}

TEST_F(FocusTest, CopySelectionRestoresTheWholeClipboard) {
    TestApp app({"--focus=entry", "--text=hello world", "--select=6:11"});
    ASSERT_TRUE(app.ready());
    // Before the copy the clipboard holds only HTML, with non-ASCII text to show that its bytes
    // come back unchanged.
    const std::string html = "<table><tr><td>ünïcode</td></tr></table>";
    ASSERT_TRUE(app.set_clipboard({{"text/html", html}}));
    // Selection 6:11 of "hello world" is "world".
    EXPECT_EQ(reader_.copy_selection(), "world");
    EXPECT_EQ(app.clipboard_data("text/html"), html);
    auto targets = app.clipboard_targets();
    ASSERT_TRUE(targets);
    // UTF8_STRING is absent, so the plain text the copy put on the clipboard was replaced by the
    // restored HTML.
    EXPECT_EQ(std::find(targets->begin(), targets->end(), "UTF8_STRING"), targets->end())
        << "the copied selection is still on the clipboard";
}

TEST_F(FocusTest, CopySelectionWithoutSelectionLeavesTheClipboard) {
    TestApp app({"--focus=entry", "--text=hello world", "--watch-clipboard"});
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(app.set_clipboard({{"text/html", "<b>keep</b>"}}));
    // Waiting for the first offer line makes the line count below start after it.
    ASSERT_TRUE(app.wait_for_prefix("clipboard-offer"));
    size_t from = app.line_count();
    EXPECT_EQ(reader_.copy_selection(), "");
    EXPECT_EQ(app.clipboard_data("text/html"), "<b>keep</b>");
    // No new offer within 0.5 s of that line means nothing took ownership of the clipboard.
    EXPECT_FALSE(app.wait_for_prefix("clipboard-offer", 0.5, from)) << "the clipboard changed hands";
}

TEST_F(FocusTest, CopySelectionInATerminal) {
    // A terminal class with --terminal-keys, where selection 0:4 of "make test" is "make".
    TestApp app({"--class=xterm", "--terminal-keys", "--focus=entry", "--text=make test", "--select=0:4"});
    ASSERT_TRUE(app.ready());
    size_t from = app.line_count();
    EXPECT_EQ(reader_.copy_selection(), "make");
    // The app logs a key press of C, the key the copy sends for terminal classes.
    EXPECT_TRUE(app.wait_for_prefix("key press C", 5, from));
}

}  // namespace
