// Pasting into a real GTK application on the virtual desktop.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <random>
#include <thread>

#include "desktop/clipboard_gtk.h"
#include "desktop/injector_x11.h"
#include "desktop/synthetic_keys.h"
#include "support/gtk_loop.h"
#include "support/gtk_test_app.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xtest_keyboard.h"

using namespace std::string_literals;

namespace {

// A real PNG of noise, large enough to cross the X server in several pieces.
std::string noise_png() {
    // Random bytes barely compress, so the PNG stays close to the raw 400 × 300 × 3 = 360000 bytes
    // and clears the 262144-byte floor the clipboard test asserts.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 400, 300);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded past 400 × 3 bytes, so each row is addressed through the rowstride;
    // padding bytes are left as they are.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // A fixed seed gives the same image on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400 * 3; ++x) pixels[y * stride + x] = static_cast<guchar>(random());
    gchar* buffer = nullptr;
    gsize size = 0;
    // The encoded bytes land in a GLib-allocated buffer, so they are copied into the string before
    // g_free releases it.
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

// `from` is clamped to the line count, so a start past the end gives an empty result instead of an
// iterator beyond end(); with `from` = 5 and three lines, nothing is returned.
std::vector<std::string> lines_from(const TestApp& app, size_t from) {
    auto all = app.lines();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

// Whether the key is down for the X server, whoever holds it.
bool is_down(const XTestKeyboard& keyboard, const std::string& keysym) {
    // XQueryKeymap fills 32 bytes, one bit per keycode 0–255; keycode 50, for example, is byte 6,
    // bit 2.
    char keys[32];
    XQueryKeymap(keyboard.display(), keys);
    const int code = keyboard.keycode(keysym);
    return keys[code / 8] & (1 << (code % 8));
}

// -1 marks a missing line, so callers can test presence with >= 0 and order by comparing indices;
// only the first match counts.
long index_of(const std::vector<std::string>& lines, const std::string& line) {
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

class InjectTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs when no display is available.
    void SetUp() override { ASSERT_TRUE(start_gtk_loop()) << "needs an X display: run inside scripts/with-desktop"; }

    // One injector serves the whole test, including calls from two threads at once.
    X11Injector injector_;
};

// Each kind of field gets a fresh app holding "ab"; the expected text shows the paste lands after
// it, and the accented letters and the emoji check that UTF-8 survives intact.
TEST_F(InjectTest, PastesIntoEachKindOfField) {
    for (const char* widget : {"entry", "view", "password"}) {
        TestApp app({std::string("--focus=") + widget, "--text=ab"});
        ASSERT_TRUE(app.ready()) << widget;
        injector_.paste_text("héllo wörld 😀");
        EXPECT_TRUE(app.wait_for_text(widget, "abhéllo wörld 😀")) << widget << " has " << app.text(widget);
    }
}

TEST_F(InjectTest, ShortcutKeysAreAnnouncedAsTheProgramsOwn) {
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    XTestKeyboard keyboard;
    // The same keycodes are used both to drain and to check announcements, since announcements are
    // keyed by keycode and direction.
    const int control = keyboard.keycode("Control_L"), v = keyboard.keycode("v");
    // Announcements left by earlier tests in this process (nobody listens here).
    for (int code : {control, v})
        for (bool press : {true, false})
            while (consume_synthetic_key(code, press)) {
            }
    // Called here with its second argument false.
    injector_.paste_text("x", false);
    ASSERT_TRUE(app.wait_for_text("entry", "x"));
    // The expected order is the chord's own: Control down, v down, v up, Control up.
    EXPECT_TRUE(consume_synthetic_key(control, true));
    EXPECT_TRUE(consume_synthetic_key(v, true));
    EXPECT_TRUE(consume_synthetic_key(v, false));
    EXPECT_TRUE(consume_synthetic_key(control, false));
    EXPECT_FALSE(consume_synthetic_key(v, true));  // each announcement is used once
}

TEST_F(InjectTest, ClipboardContentComesBackByteForByte) {
    TestApp app({"--focus=entry", "--watch-clipboard"});
    ASSERT_TRUE(app.ready());
    const std::string png = noise_png();
    // Guards that the image really is large enough for the multi-piece transfer this test is meant
    // to cover.
    ASSERT_GT(png.size(), 262144u);
    // The `s` literal keeps the embedded NUL and the "tail" after it, so a copy that stops at the
    // first zero byte fails.
    const std::string html = "<meta charset=\"utf-8\"><b>bold</b> &amp; ünïcode\0tail"s;
    const std::string files = "file:///tmp/report.pdf\r\nfile:///tmp/photo.jpg\r\n";
    ASSERT_TRUE(app.set_clipboard({{"image/png", png}, {"text/html", html}, {"text/uri-list", files}}));

    // Recorded before pasting, so the wait below looks only at lines printed after it.
    size_t from = app.line_count();
    injector_.paste_text("dictated words");
    EXPECT_TRUE(app.wait_for_text("entry", "dictated words"));
    // While the dictation sat on the clipboard it told clipboard managers to
    // leave it alone.
    EXPECT_TRUE(app.wait_for(
        [](const std::string& l) { return l.find("clipboard-offer") == 0 && l.find(PASSWORD_MANAGER_HINT) != std::string::npos; },
        5, from));

    // After the paste, the restored clipboard must offer the user's three types again but not the
    // hint the dictation carried.
    auto targets = app.clipboard_targets();
    ASSERT_TRUE(targets);
    for (const char* t : {"image/png", "text/html", "text/uri-list"})
        EXPECT_NE(std::find(targets->begin(), targets->end(), t), targets->end()) << t;
    EXPECT_EQ(std::find(targets->begin(), targets->end(), PASSWORD_MANAGER_HINT), targets->end());
    auto png_back = app.clipboard_data("image/png");
    ASSERT_TRUE(png_back);
    // A plain == avoids printing two large binary strings on failure; the message reports sizes
    // instead.
    EXPECT_TRUE(*png_back == png) << "image differs: " << png_back->size() << " bytes instead of " << png.size();
    EXPECT_EQ(app.clipboard_data("text/html"), html);
    EXPECT_EQ(app.clipboard_data("text/uri-list"), files);
}

TEST_F(InjectTest, EmptyClipboardIsEmptyAgain) {
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    // An empty item list leaves nothing on the clipboard, which the next two assertions confirm.
    clipboard_restore({});
    auto before = app.clipboard_targets();
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->empty());

    injector_.paste_text("gone afterwards");
    EXPECT_TRUE(app.wait_for_text("entry", "gone afterwards"));
    auto after = app.clipboard_targets();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty()) << "still offered: " << after->size() << " targets";
}

TEST_F(InjectTest, BlankTextDoesNothing) {
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(app.set_clipboard({{"text/html", "<i>mine</i>"}}));

    // Spaces, a newline, a tab and a no-break space (U+00A0) count as blank.
    injector_.paste_text("  \n\t \u00a0");
    // The clipboard is still the app's own.
    EXPECT_EQ(app.clipboard_data("text/html"), "<i>mine</i>");
    injector_.paste_text("marker");
    EXPECT_TRUE(app.wait_for_text("entry", "marker"));
    // Exact equality proves the blank paste typed nothing into the field before "marker".
    EXPECT_EQ(app.text("entry"), "marker");
}

TEST_F(InjectTest, HeldShiftStillPastesPlainText) {
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    XTestKeyboard keyboard;
    // The user's Shift is held down before the paste; without special handling the app would
    // receive Shift+V.
    keyboard.press("Shift_L");
    size_t from = app.line_count();
    injector_.paste_text("plain");
    EXPECT_TRUE(app.wait_for_text("entry", "plain"));
    EXPECT_TRUE(is_down(keyboard, "Shift_L")) << "the user's Shift was not put back";
    keyboard.release("Shift_L");

    // The search starts one line after `from`, so the wait is for a later Shift release, the
    // user's, and not only the first new line.
    ASSERT_TRUE(app.wait_for_prefix("key release Shift_L", 5, from + 1));
    auto keys = lines_from(app, from);
    // index_of returns the first match, so shift_up is the earliest Shift release, and it must
    // come before the Control press.
    long shift_up = index_of(keys, "key release Shift_L"), control = index_of(keys, "key press Control_L"),
         v = index_of(keys, "key press v");
    ASSERT_GE(shift_up, 0);
    ASSERT_GE(control, 0);
    ASSERT_GE(v, 0) << "the application saw Shift with V";
    EXPECT_LT(shift_up, control);
    // No capital V press means the app never saw v with Shift down.
    EXPECT_EQ(index_of(keys, "key press V"), -1);
}

TEST_F(InjectTest, TerminalsGetControlShiftV) {
    // The window class marks the app as a terminal, and --terminal-keys makes it paste on
    // Ctrl+Shift+V.
    TestApp app({"--class=kitty", "--terminal-keys", "--focus=entry"});
    ASSERT_TRUE(app.ready());
    size_t from = app.line_count();
    injector_.paste_text("ls -la");
    EXPECT_TRUE(app.wait_for_text("entry", "ls -la"));
    auto keys = lines_from(app, from);
    EXPECT_GE(index_of(keys, "key press Shift_L"), 0);
    EXPECT_GE(index_of(keys, "key press V"), 0);
}

TEST_F(InjectTest, DeliveriesFromTwoThreadsDoNotInterleave) {
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(app.set_clipboard({{"text/html", "<p>user's</p>"}}));
    // Both deliveries run at once; the accepted results are the two whole orders, never a mix of
    // the two strings.
    std::thread other([this] { injector_.paste_text("one "); });
    injector_.paste_text("two ");
    other.join();
    EXPECT_TRUE(app.wait_for(
        [](const std::string& l) { return l == "text entry one two " || l == "text entry two one "; }, 10));
    // The user's clipboard must come back after both deliveries, not the text of either one.
    EXPECT_EQ(app.clipboard_data("text/html"), "<p>user's</p>");
}

TEST_F(InjectTest, DeliveryWhileARestoreIsPendingKeepsTheUsersClipboard) {
    {
        // Ctrl+Shift+V does nothing in this window: the text is never fetched, so
        // its restore stays pending after paste_text returns.
        TestApp ignoring({"--class=kitty", "--focus=entry"});
        ASSERT_TRUE(ignoring.ready());
        ASSERT_TRUE(ignoring.set_clipboard({{"text/html", "<p>user's</p>"}}));
        injector_.paste_text("never fetched");
        // The field stays empty because the app ignores the shortcut and never fetches the text.
        EXPECT_EQ(ignoring.text("entry"), "");
        // The dictation still owns the clipboard here, so the user's HTML is not on offer yet.
        EXPECT_EQ(ignoring.clipboard_data("text/html"), std::nullopt) << "restored before the text was fetched";
    }
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    injector_.paste_text("second");
    EXPECT_TRUE(app.wait_for_text("entry", "second"));
    // The second delivery took the first one's saved clipboard over instead of
    // saving the first dictation.
    EXPECT_TRUE(wait_for([&] { return app.clipboard_data("text/html") == "<p>user's</p>"; }, std::chrono::seconds(5)))
        << "the user's clipboard is lost";
    // No UTF8_STRING proves the first dictation's text was not saved as if it were the user's
    // clipboard.
    EXPECT_EQ(app.clipboard_data("UTF8_STRING"), std::nullopt);
}

TEST_F(InjectTest, RestoreLeavesSomeoneElsesClipboardAlone) {
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    const std::vector<ClipboardItem> users = {{"text/html", "text/html", 8, "<p>before</p>"}};

    // The offer is made before the app copies something else, so the restore below finds the
    // clipboard taken over.
    auto offer = clipboard_offer_text("dictated", true);
    ASSERT_TRUE(app.set_clipboard({{"text/html", "<p>copied since</p>"}}));
    // A different owner with different content makes the restore return false, mark the offer lost
    // and leave the new content alone.
    EXPECT_FALSE(clipboard_restore_over(users, offer));
    EXPECT_TRUE(offer->lost);
    EXPECT_EQ(app.clipboard_data("text/html"), "<p>copied since</p>");

    // A terminal that confirms a paste takes the clipboard over with the very
    // same text: that is still the paste, and the user's clipboard comes back.
    offer = clipboard_offer_text("dictated", true);
    // Only the text matches the offer here, under UTF8_STRING; that is enough for the restore to
    // go ahead.
    ASSERT_TRUE(app.set_clipboard({{"UTF8_STRING", "dictated"}}));
    EXPECT_TRUE(clipboard_restore_over(users, offer));
    EXPECT_EQ(app.clipboard_data("text/html"), "<p>before</p>");
}

TEST_F(InjectTest, CopiedTextStaysWithoutTheHint) {
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    injector_.copy_text("kept for later");
    // Waiting 0.2 s past the restore delay shows the copied text is kept, not replaced the way a
    // paste's text is.
    std::this_thread::sleep_for(std::chrono::duration<double>(RESTORE_AFTER_S + 0.2));
    EXPECT_EQ(app.clipboard_data("UTF8_STRING"), "kept for later");
    auto targets = app.clipboard_targets();
    ASSERT_TRUE(targets);
    EXPECT_EQ(std::find(targets->begin(), targets->end(), PASSWORD_MANAGER_HINT), targets->end());
    EXPECT_EQ(app.text("entry"), "");  // nothing was pasted

    // A later dictation puts it back afterwards, as it does the user's own copy.
    injector_.paste_text("next");
    EXPECT_TRUE(app.wait_for_text("entry", "next"));
    EXPECT_EQ(app.clipboard_data("UTF8_STRING"), "kept for later");
}

TEST_F(InjectTest, PressReturnReachesTheField) {
    TestApp app({"--focus=view", "--text=first line"});
    ASSERT_TRUE(app.ready());
    // The expected text gains a trailing newline, which shows Return reached the text view as a
    // key.
    injector_.press_return();
    EXPECT_TRUE(app.wait_for_text("view", "first line\n"));
}

}  // namespace
