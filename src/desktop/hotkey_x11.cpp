/*
 * Turns one named hold key into ordered on_start / on_stop calls. start() opens an X11 key
 * connection and resolves the key name to keycodes. It then gives the connection handlers that run
 * on its event thread: on_key for each key event, resolve on each keymap change. on_key tracks the
 * hold in the atomic `down` flag, which is_down reads from any thread, and posts the callbacks to
 * the pump worker. ctrl_held and shift_held instead read the physical key state through the shared
 * session's modifier mapping.
 */
#include "desktop/hotkey_x11.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

#include "data/logs.h"
#include "desktop/keys_x11.h"
#include "desktop/synthetic_keys.h"
#include "desktop/x11_display.h"
#include "util/clock.h"
#include "util/serial_worker.h"

struct HoldToTalk::Impl {
    std::string key_name;
    std::function<void()> on_start, on_stop;
    std::atomic<bool> down{false};
    SerialWorker pump;
    std::unique_ptr<X11KeyConnection> conn;
    bool started = false;
    bool stopped = false;

    // Touched only by the event thread once it runs.
    HoldKeyCodes key;
    int held_keycode = -1;  // the key that began the hold: its release ends it even after a map change
    double pressed_at = 0;

    void resolve() {
        HoldKeyCodes next = resolve_hold_key(*conn, key_name);
        // The note is logged only when it differs from the previous one, so keymap changes with
        // the same outcome add no repeated line.
        if (!next.note.empty() && next.note != key.note) log_hotkey(next.note);
        key = std::move(next);
    }

    bool is_hold_key(int keycode) const {
        for (int kc : key.keycodes)
            if (kc == keycode) return true;
        return false;
    }

    void on_key(int keycode, bool press) {
        // Events that consume_synthetic_key claims for the hold-key reader are dropped before they
        // can begin or end a hold.
        if (consume_synthetic_key(keycode, press, SyntheticKeyReader::hold_key)) return;
        if (press) {
            // A press while down (another key of the same name, a missed release) changes nothing.
            if (down.load() || !is_hold_key(keycode)) return;
            // `down` is set before on_start is posted, so is_down already reports the hold when
            // on_start runs.
            down.store(true);
            held_keycode = keycode;
            pressed_at = system_clock().now();
            log_hotkey("PRESS   (xi2, keycode=" + std::to_string(keycode) + ")");
            pump.post(on_start);
        } else {
            // Only the release of the keycode that began the hold ends it; releasing another
            // keycode resolved for the same name leaves the hold on.
            if (!down.load() || keycode != held_keycode) return;
            down.store(false);
            held_keycode = -1;
            char buf[64];
            std::snprintf(buf, sizeof buf, "release (xi2) after %.2fs", system_clock().now() - pressed_at);
            log_hotkey(buf);
            pump.post(on_stop);
        }
    }
};

HoldToTalk::HoldToTalk(std::string key_name, std::function<void()> on_start, std::function<void()> on_stop)
    : impl_(std::make_unique<Impl>()) {
    impl_->key_name = std::move(key_name);
    impl_->on_start = std::move(on_start);
    impl_->on_stop = std::move(on_stop);
}

HoldToTalk::~HoldToTalk() { stop(); }

bool HoldToTalk::start() {
    Impl& s = *impl_;
    // A listener starts at most once: a second call, or a call after stop(), returns false and
    // opens nothing.
    if (s.started || s.stopped) return false;
    s.started = true;
    X11KeyConnection::Failure failure;
    s.conn = X11KeyConnection::open(&failure);
    if (!s.conn) {
        log_hotkey(failure == X11KeyConnection::Failure::no_display
                       ? "hold key: " + x11_no_display_reason() + "; hold-to-talk is off"
                   : failure == X11KeyConnection::Failure::no_wakeup
                       ? std::string("hold key: the system gave no event descriptor; hold-to-talk is off")
                       : std::string("hold key: the X server has no XInput 2.1 or later; hold-to-talk is off"));
        return false;
    }
    // Resolved before the event thread starts, because on_key reads `key` from the first event on.
    s.resolve();
    X11KeyConnection::Handlers h;
    // The handlers hold `s` by reference; stop() ends the event thread before the Impl can go, and
    // the destructor calls stop().
    h.key = [&s](int keycode, bool press) { s.on_key(keycode, press); };
    h.keymap_changed = [&s] { s.resolve(); };
    s.conn->start_thread(std::move(h));
    return true;
}

void HoldToTalk::stop() {
    Impl& s = *impl_;
    s.stopped = true;
    // The event thread ends first, so nothing posts to the pump once it is closed.
    s.conn.reset();  // ends the event thread
    s.pump.close();
}

bool HoldToTalk::is_down() const { return impl_->down.load(); }

std::unique_ptr<HoldKeyListener> make_hold_key_listener(const std::string& key_name,
                                                        std::function<void()> on_start,
                                                        std::function<void()> on_stop) {
    return std::make_unique<HoldToTalk>(key_name, std::move(on_start), std::move(on_stop));
}

namespace {
// Whether a key of the modifier row `row` (ControlMapIndex, ShiftMapIndex) is
// physically down right now; false without a display.
bool modifier_row_held(int row) {
    try {
        X11Session session;  // the desktop services' shared connection
        Display* dpy = session.display();
        char keys[32] = {};
        XQueryKeymap(dpy, keys);
        bool held = false;
        if (XModifierKeymap* mods = XGetModifierMapping(dpy)) {
            for (int i = 0; i < mods->max_keypermod; ++i) {
                // Each modifier row holds max_keypermod keycodes, zero for an empty slot; with 2
                // per row, the Control row (index 2) is entries 4 and 5.
                KeyCode kc = mods->modifiermap[row * mods->max_keypermod + i];
                // XQueryKeymap gives one bit per keycode: keycode 37 is bit 5 of byte 4.
                if (kc && ((keys[kc / 8] >> (kc % 8)) & 1)) held = true;
            }
            XFreeModifiermap(mods);
        }
        return held;
    } catch (const std::exception&) {
        return false;  // no display
    }
}
}  // namespace

bool ctrl_held() { return modifier_row_held(ControlMapIndex); }

bool shift_held() { return modifier_row_held(ShiftMapIndex); }
