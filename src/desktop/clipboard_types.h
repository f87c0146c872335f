#pragma once
// Plain records shared by the clipboard layer (clipboard_gtk.h) and the paste
// restorer (paste_restore.h), kept free of toolkit headers. Any thread.
#include <atomic>
#include <string>
#include <vector>

// The X selections a paste uses: CLIPBOARD for the paste shortcut, PRIMARY for
// terminals that paste only the PRIMARY selection with Shift+Insert.
enum class Selection { clipboard, primary };

// One target of a selection with its data exactly as the owner served it.
struct ClipboardItem {
    std::string target;  // e.g. "image/png", "text/html", "UTF8_STRING"
    std::string type;    // the type the owner answered with
    int format = 8;      // 8, 16 or 32
    std::string data;
};

// What happened to a text this program offered on a selection. Written by the
// thread that serves the selection, read by any thread.
struct TextOffer {
    explicit TextOffer(std::string t) : text(std::move(t)) {}
    const std::string text;  // the text offered, as UTF-8
    // Data requests for the text that were answered, and the monotonic time
    // (system_clock()) of the latest one.
    std::atomic<unsigned> answers{0};
    std::atomic<double> last_answer_at{0.0};
    // Someone else (or a later offer of ours) owns the selection now; it may be
    // serving the very same text (a terminal that confirms a paste takes the
    // clipboard over with it).
    std::atomic<bool> lost{false};
};
