#include "desktop/injector_x11.h"

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "desktop/clipboard_gtk.h"
#include "desktop/terminals.h"
#include "desktop/x11_keys.h"
#include "desktop/x11_window.h"

namespace {

void wait_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

bool focused_window_is_terminal() {
    auto window = active_window();
    return window && is_terminal_window(window->instance, window->wm_class);
}

}  // namespace

void X11Injector::paste_text(const std::string& text, bool restore) {
    if (text.empty() || is_blank(text)) return;
    // One delivery at a time: a second snapshot taken while the first dictation
    // sits on the clipboard would bring that dictation back instead of the
    // user's clipboard.
    std::lock_guard<std::mutex> round_trip(clipboard_round_trip_mutex());
    std::vector<ClipboardItem> saved;
    if (restore) saved = clipboard_snapshot();
    clipboard_set_text(text, restore);
    wait_seconds(PASTE_SETTLE_S);

    std::exception_ptr shortcut_failure;
    try {
        if (focused_window_is_terminal())
            send_chord({"Control_L", "Shift_L"}, "v");
        else
            send_chord({"Control_L"}, "v");
    } catch (...) {
        shortcut_failure = std::current_exception();
    }
    if (restore) {
        wait_seconds(RESTORE_AFTER_S);
        try {
            clipboard_restore(saved);
        } catch (const std::exception&) {
            // The dictated text stays on the clipboard; nothing else is lost.
        }
    }
    if (shortcut_failure) std::rethrow_exception(shortcut_failure);
}

void X11Injector::copy_text(const std::string& text) {
    std::lock_guard<std::mutex> round_trip(clipboard_round_trip_mutex());
    clipboard_set_text(text, false);
}

void X11Injector::press_return() {
    try {
        send_chord({}, "Return");
    } catch (const std::exception&) {
        // Nothing to undo; the text is already in place.
    }
}
