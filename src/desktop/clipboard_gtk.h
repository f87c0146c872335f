#pragma once
// The CLIPBOARD selection through GTK, for worker threads: every call hands its
// GTK work to the main thread (on_main) and waits for the result. Calling these
// on the main thread itself is refused (std::logic_error): the answer could never
// arrive while the main loop waits.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One target of the clipboard with its data exactly as the owner served it.
struct ClipboardItem {
    std::string target;  // e.g. "image/png", "text/html", "UTF8_STRING"
    std::string type;    // the type the owner answered with
    int format = 8;      // 8, 16 or 32
    std::string data;
};

// Every readable target of the clipboard, in the order the owner lists them;
// empty when the clipboard has no owner. Throws std::runtime_error when GTK is not
// running or the owner does not answer in time.
std::vector<ClipboardItem> clipboard_snapshot();

// Serves `items` as the clipboard from now on, byte for byte; with no items the
// clipboard is left empty (no owner). Throws like clipboard_snapshot().
void clipboard_restore(const std::vector<ClipboardItem>& items);

// Puts `text` on the clipboard as text. `transient` adds the
// x-kde-passwordManagerHint target ("secret"), which tells clipboard managers not
// to record it.
void clipboard_set_text(const std::string& text, bool transient);

// The clipboard's text, nullopt when it holds none.
std::optional<std::string> clipboard_text();

// A count of clipboard owner changes seen so far, taken after every change the X
// server reported before the call has been counted: a later value that differs
// means someone set the clipboard after this call.
uint64_t clipboard_change_mark();
// The count as it stands, without waiting.
uint64_t clipboard_change_count();

// Held for a whole round trip over the clipboard (snapshot, use, restore), so two
// of them never interleave.
std::mutex& clipboard_round_trip_mutex();

// The target that keeps clipboard managers from recording a text.
inline constexpr const char* PASSWORD_MANAGER_HINT = "x-kde-passwordManagerHint";
