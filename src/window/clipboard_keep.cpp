#include "window/clipboard_keep.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

#include "desktop/clipboard_gtk.h"
#include "util/main_thread.h"

namespace {
// GTK gives a clipboard manager up to 10 s to take the data over.
constexpr auto kStoreDeadline = std::chrono::seconds(12);
}  // namespace

bool copy_to_clipboard(const std::string& text) {
    try {
        clipboard_set_text(text, false);
    } catch (const std::exception&) {
        return false;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto stored = done->get_future();
    on_main([done] {
        GdkDisplay* display = gdk_display_get_default();
        if (display) {
            GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
            // All of our targets may be stored; returns at once when no manager runs.
            gtk_clipboard_set_can_store(clipboard, nullptr, 0);
            gtk_clipboard_store(clipboard);
        }
        done->set_value();
    });
    // The text is on the clipboard either way; the wait only keeps the next call
    // from racing the manager's copy.
    stored.wait_for(kStoreDeadline);
    return true;
}
