#pragma once
// The CLIPBOARD and PRIMARY selections through GTK, for worker threads: every call
// hands its GTK work to the main thread (on_main) and waits for the result.
// Calling these on the main thread itself is refused (std::logic_error): the
// answer could never arrive while the main loop waits.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/clipboard_types.h"

// Every readable target of the selection, in the order the owner lists them;
// empty when the selection has no owner. Throws std::runtime_error when GTK is not
// running or the owner does not answer in time.
std::vector<ClipboardItem> clipboard_snapshot(Selection selection = Selection::clipboard);

// Serves `items` as the selection from now on, byte for byte; with no items the
// selection is left empty (no owner). Throws like clipboard_snapshot().
void clipboard_restore(const std::vector<ClipboardItem>& items, Selection selection = Selection::clipboard);

// Like clipboard_restore(), but only while the selection still holds the offered
// text, checked on the main thread right before: still through `offer`, or
// served by whoever took it over with exactly that text. A selection someone
// else put anything else on is left to them. True when restored.
bool clipboard_restore_over(const std::vector<ClipboardItem>& items, std::shared_ptr<const TextOffer> offer,
                            Selection selection = Selection::clipboard);

// Offers `text` on the selection under the targets of clipboard_text.h and
// returns what becomes of the offer. `transient` adds the
// x-kde-passwordManagerHint target ("secret"), which tells clipboard managers not
// to record it.
std::shared_ptr<TextOffer> clipboard_offer_text(const std::string& text, bool transient,
                                                Selection selection = Selection::clipboard);

// Puts `text` on the clipboard as text (clipboard_offer_text without the record).
void clipboard_set_text(const std::string& text, bool transient);

// The clipboard's text, nullopt when it holds none.
std::optional<std::string> clipboard_text();

// A count of clipboard owner changes seen so far, taken after every change the X
// server reported before the call has been counted: a later value that differs
// means someone set the clipboard after this call.
uint64_t clipboard_change_mark();
// The count as it stands, without waiting.
uint64_t clipboard_change_count();

// Held for a whole round trip over the clipboard (snapshot, write, shortcut), so
// two of them never interleave.
std::mutex& clipboard_round_trip_mutex();

// The target that keeps clipboard managers from recording a text.
inline constexpr const char* PASSWORD_MANAGER_HINT = "x-kde-passwordManagerHint";
