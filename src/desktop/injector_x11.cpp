#include "desktop/injector_x11.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "desktop/clipboard_gtk.h"
#include "desktop/paste_restore.h"
#include "desktop/terminals.h"
#include "desktop/x11_keys.h"
#include "desktop/x11_window.h"
#include "util/clock.h"

namespace {

// paste_text returns this long after the shortcut at the latest, whether or not
// the restore is done by then; a pending one finishes in the background.
constexpr double kReturnAfterS = RESTORE_AFTER_S + 0.05;

void wait_until(double t) {
    while (system_clock().now() < t) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// True while the application pasted into has another window of its own in front:
// a confirmation dialog that fetches the text only when the user agrees.
std::function<bool()> dialog_probe(const std::optional<ActiveWindow>& target) {
    if (!target || target->pid <= 0) return {};
    return [id = target->id, pid = target->pid] {
        auto now = active_window();
        return now && now->pid == pid && now->id != id;
    };
}

}  // namespace

PasteRestorer& x11_paste_restorer() {
    // Never destroyed: its thread may be restoring while the process exits.
    static auto* restorer = new PasteRestorer(system_clock(), [](const HeldSelection& held) {
        clipboard_restore_over(held.saved, held.offer, held.selection);
    });
    return *restorer;
}

void X11Injector::paste_text(const std::string& text, bool restore) {
    if (text.empty() || is_blank(text)) return;
    // One delivery at a time; a delivery whose restore is still pending hands its
    // saved selections on to the next one (take_saved).
    std::lock_guard<std::mutex> round_trip(clipboard_round_trip_mutex());
    const auto window = active_window();
    const PasteKeys keys = window ? paste_keys_for(window->instance, window->wm_class) : paste_keys_for("", "");
    std::vector<Selection> used{Selection::clipboard};
    if (keys.primary) used.push_back(Selection::primary);

    PasteRestorer& restorer = x11_paste_restorer();
    HeldDelivery held;
    held.awaiting_confirmation = dialog_probe(window);
    try {
        for (Selection s : used) {
            HeldSelection sel{s, {}, nullptr};
            if (restore) {
                if (auto taken = restorer.take_saved(s))
                    sel = std::move(*taken);
                else
                    sel.saved = clipboard_snapshot(s);
            }
            held.selections.push_back(std::move(sel));
        }
        for (auto& sel : held.selections) sel.offer = clipboard_offer_text(text, restore, sel.selection);
    } catch (...) {
        // What was taken over from a pending delivery goes back at once.
        if (restore) {
            held.selections.erase(std::remove_if(held.selections.begin(), held.selections.end(),
                                                 [](const HeldSelection& s) { return !s.offer; }),
                                  held.selections.end());
            held.shortcut_at = system_clock().now() - RESTORE_LIMIT_S;
            if (!held.selections.empty()) restorer.hold(std::move(held));
        }
        throw;
    }
    wait_until(system_clock().now() + PASTE_SETTLE_S);

    std::exception_ptr shortcut_failure;
    try {
        send_chord(keys.modifiers, keys.key);
    } catch (...) {
        shortcut_failure = std::current_exception();
    }
    if (restore) {
        const double now = system_clock().now();
        // Nothing will fetch the text when the shortcut could not be sent.
        held.shortcut_at = shortcut_failure ? now - RESTORE_LIMIT_S : now;
        const uint64_t id = restorer.hold(std::move(held));
        restorer.wait_settled(id, now + kReturnAfterS);
    }
    if (shortcut_failure) std::rethrow_exception(shortcut_failure);
}

void X11Injector::copy_text(const std::string& text) {
    std::lock_guard<std::mutex> round_trip(clipboard_round_trip_mutex());
    // A paste still waiting to restore the clipboard loses it to this text, which
    // is meant to stay.
    clipboard_set_text(text, false);
}

void X11Injector::press_return() {
    try {
        send_chord({}, "Return");
    } catch (const std::exception&) {
        // Nothing to undo; the text is already in place.
    }
}
