/*
 * Watches raw key events on the listener's own X connection and turns each press into an agent
 * callback through decide_combo_press. The event thread calls on_key for each key, keymap_changed
 * after a map reload, and idle between batches. Idle polls the agent's queries to take or release
 * the Space and Esc grabs, and its return value sets the next poll timeout. The callbacks are
 * posted to a serial pump thread, so agent code never runs on the event thread. The held flags and
 * listen_only are atomics because grabbed() and listen_only() read them from other threads.
 */
#include "desktop/key_combos_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "data/logs.h"
#include "desktop/key_combo_rules.h"
#include "desktop/keys_x11.h"
#include "desktop/synthetic_keys.h"
#include "util/clock.h"
#include "util/serial_worker.h"

namespace {
// Space and Esc are grabbed and released as the hold key and the recording come and
// go. Those states are the agent's, read through its queries, so they are polled:
// often around a hold, rarely at rest.
constexpr int kActiveTickMs = 20;
constexpr int kRestTickMs = 250;
// Measured in the same seconds as system_clock().now(). A hold-key event less than this long ago
// keeps polling at kActiveTickMs.
constexpr double kActiveAfterHoldKeyS = 2.0;

constexpr size_t kGrabs = 4;
size_t index(KeyCombos::Grab g) { return static_cast<size_t>(g); }

const char* grab_label(KeyCombos::Grab g) {
    switch (g) {
    case KeyCombos::Grab::space: return "Space during a hold";
    case KeyCombos::Grab::escape: return "Esc during a recording";
    case KeyCombos::Grab::paste_last: return "Super+Ctrl+V";
    case KeyCombos::Grab::copy_last: return "Super+Ctrl+C";
    }
    return "";
}

bool ask(const std::function<bool()>& query) { return query && query(); }
}  // namespace

struct KeyCombos::Impl {
    KeyCombosArgs a;
    SerialWorker pump;
    std::unique_ptr<X11KeyConnection> conn;
    bool started = false;
    bool stopped = false;
    // Stays true once any combination was refused, at start or after a map change.
    std::atomic<bool> listen_only{false};
    // Set by take and release on the event thread, and read by grabbed() from any thread.
    std::array<std::atomic<bool>, kGrabs> held{};

    // Touched only by the event thread once it runs.
    struct GrabKeys {
        std::vector<int> keycodes;
        std::vector<unsigned> modifiers;
    };
    std::array<GrabKeys, kGrabs> grab_keys;
    std::array<bool, kGrabs> refused{};      // held by another client when we started: listen-only
    std::array<bool, kGrabs> failed_now{};   // refused during the current need; not retried until it ends
    HoldKeyCodes hold;
    // One entry per X keycode (0 to 255), filled from the raw events. modifiers_except reads it
    // instead of the event's modifier state.
    std::vector<bool> down = std::vector<bool>(256, false);
    // Starts far in the past, so polling begins at the rest rate unless something else keeps it
    // active.
    double last_hold_event = -1e9;

    bool is_hold(int kc) const {
        return std::find(hold.keycodes.begin(), hold.keycodes.end(), kc) != hold.keycodes.end();
    }

    void compute_grab_keys() {
        if (!a.hold_key.empty()) hold = resolve_hold_key(*conn, a.hold_key);
        unsigned hold_mask = 0;
        for (int kc : hold.keycodes) hold_mask |= conn->modifier_mask(kc);
        unsigned super_mask = 0;
        for (KeySym s : {XK_Super_L, XK_Super_R})
            for (int kc : conn->keycodes_for(s)) super_mask |= conn->modifier_mask(kc);
        // Falls back to Mod4 when no Super key appears in the modifier map.
        if (!super_mask) super_mask = Mod4Mask;

        auto keys = [&](KeySym s) {
            std::vector<int> out = conn->keycodes_for(s);
            // Keeps the hold key out of every grab. With the hotkey " ", the Space key is the hold
            // key, so the Space grab gets no keycodes and is never marked held.
            std::erase_if(out, [&](int kc) { return is_hold(kc); });
            return out;
        };
        // Space and Esc arrive with the hold key's modifier bit when it is a modifier.
        // Without a known hold key any modifier state has to do.
        grab_keys[index(Grab::space)] = {keys(XK_space), {a.hold_key.empty() ? AnyModifier : hold_mask}};
        // Esc is grabbed bare, and also with the hold key's bit when that key is a modifier. It is
        // then caught whether or not the hold key is still down while recording.
        std::vector<unsigned> esc_mods{0};
        if (a.hold_key.empty()) esc_mods = {AnyModifier};
        else if (hold_mask) esc_mods.push_back(hold_mask);
        grab_keys[index(Grab::escape)] = {keys(XK_Escape), esc_mods};
        grab_keys[index(Grab::paste_last)] = {keys(XK_v), {super_mask | ControlMask}};
        grab_keys[index(Grab::copy_last)] = {keys(XK_c), {super_mask | ControlMask}};
    }

    // All keys of the combination or none.
    bool take(Grab g) {
        // Every keycode is grabbed with every modifier set listed here, and conn->grab adds the
        // Caps Lock and Num Lock variants of each.
        const GrabKeys& sp = grab_keys[index(g)];
        std::vector<std::pair<int, unsigned>> taken;
        for (int kc : sp.keycodes) {
            for (unsigned m : sp.modifiers) {
                if (!conn->grab(kc, m)) {
                    for (auto [k, mm] : taken) conn->ungrab(k, mm);
                    return false;
                }
                taken.emplace_back(kc, m);
            }
        }
        // A combination whose key is absent from the keyboard counts as taken but not held, so
        // want does not retry it on every tick.
        held[index(g)] = !sp.keycodes.empty();
        return true;
    }

    void release(Grab g) {
        const GrabKeys& sp = grab_keys[index(g)];
        for (int kc : sp.keycodes)
            for (unsigned m : sp.modifiers) conn->ungrab(kc, m);
        held[index(g)] = false;
    }

    void want(Grab g, bool on) {
        size_t i = index(g);
        // Turning a grab off also clears failed_now, so a grab refused during one hold is tried
        // again at the next.
        if (!on) {
            failed_now[i] = false;
            if (held[i]) release(g);
            return;
        }
        // A grab refused at start or after a map change is never tried again. For that combination
        // the listener stays listen-only.
        if (held[i] || refused[i] || failed_now[i]) return;
        if (!take(g)) failed_now[i] = true;
    }

    void keymap_changed() {
        // Keys may have moved: give everything back and take it again on the new map.
        for (size_t i = 0; i < kGrabs; ++i)
            if (held[i]) release(static_cast<Grab>(i));
        // Only Super+Ctrl+V/C are taken back here. Space and Esc are taken again at the next idle
        // if they are still needed.
        compute_grab_keys();
        for (Grab g : {Grab::paste_last, Grab::copy_last}) {
            if (refused[index(g)] || take(g)) continue;
            refused[index(g)] = true;
            listen_only = true;
            log_hotkey(std::string("combos: ") + grab_label(g) +
                       " is grabbed by another program; it fires without being eaten");
        }
    }

    // Runs on the event thread between batches of events, and once in start before that thread
    // exists. Its result is the poll timeout in milliseconds.
    int idle() {
        want(Grab::space, ask(a.ptt_down));
        want(Grab::escape, ask(a.is_recording));
        // Example: a hold key released 1.5 s ago gives 20 ms, and 3 s ago gives 250 ms. With no
        // hold keycode found, no hold event is ever seen, so polling stays fast.
        bool active = held[index(Grab::space)] || held[index(Grab::escape)] ||
                      system_clock().now() - last_hold_event < kActiveAfterHoldKeyS ||
                      hold.keycodes.empty();
        return active ? kActiveTickMs : kRestTickMs;
    }

    ComboKey classify(int kc) const {
        // Checked before the keysym, so a hold key that is Control or Space classifies as the hold
        // key and never as a combination key.
        if (is_hold(kc)) return ComboKey::hold_key;
        KeySym s = conn->keysym(kc);
        switch (s) {
        case XK_space: return ComboKey::space;
        case XK_Escape: return ComboKey::escape;
        case XK_v: case XK_V: return ComboKey::v;
        case XK_c: case XK_C: return ComboKey::c;
        case XK_Control_L: case XK_Control_R: return ComboKey::control;
        case XK_Shift_L: case XK_Shift_R: return ComboKey::shift;
        default: break;
        }
        return IsModifierKey(s) ? ComboKey::modifier : ComboKey::other;
    }

    // The pressed key itself is left out, so pressing Control alone does not count as Control
    // being held with it. Meta, AltGr (ISO_Level3_Shift) and Mode_switch all count as Alt.
    ComboModifiers modifiers_except(int pressed) const {
        ComboModifiers m;
        for (int kc = 0; kc < 256; ++kc) {
            if (!down[kc] || kc == pressed) continue;
            switch (conn->keysym(kc)) {
            case XK_Super_L: case XK_Super_R: m.super = true; break;
            case XK_Control_L: case XK_Control_R: m.ctrl = true; break;
            case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R:
            case XK_ISO_Level3_Shift: case XK_Mode_switch: m.alt = true; break;
            case XK_Shift_L: case XK_Shift_R: m.shift = true; break;
            default: break;
            }
        }
        return m;
    }

    void on_key(int kc, bool press) {
        // A key that consume_synthetic_key claims is dropped before it touches down[] or the hold
        // timestamp.
        if (consume_synthetic_key(kc, press, SyntheticKeyReader::key_combos)) return;
        // Guards the 256-entry down vector.
        if (kc < 0 || kc >= 256) return;
        down[kc] = press;
        // Both presses and releases of the hold key keep the polling rate high.
        if (is_hold(kc)) last_hold_event = system_clock().now();
        if (!press) return;
        ComboKey key = classify(kc);
        ComboQueries q;
        q.ptt_down = ask(a.ptt_down);
        q.is_recording = ask(a.is_recording);
        q.is_busy = ask(a.is_busy);
        // Asked only for Control and Shift, the only keys whose rule reads it. Every other key
        // gets false.
        q.command_enabled = (key == ComboKey::control || key == ComboKey::shift) && ask(a.command_enabled);
        fire(decide_combo_press(key, modifiers_except(kc), q, a.ptt_is_ctrl));
    }

    void fire(ComboAction action) {
        const std::function<void()>* cb = nullptr;
        switch (action) {
        case ComboAction::none: return;
        case ComboAction::lock: cb = &a.on_lock; break;
        case ComboAction::command: cb = &a.on_command; break;
        case ComboAction::cancel: cb = &a.on_cancel; break;
        case ComboAction::paste_last: cb = &a.on_paste_last; break;
        case ComboAction::copy_last: cb = &a.on_copy_last; break;
        case ComboAction::other: cb = &a.on_other_key; break;
        }
        // A copy of the callback is queued, and a missing callback fires nothing.
        if (cb && *cb) pump.post(*cb);
    }
};

KeyCombos::KeyCombos(KeyCombosArgs args) : impl_(std::make_unique<Impl>()) { impl_->a = std::move(args); }

KeyCombos::~KeyCombos() { stop(); }

bool KeyCombos::start() {
    Impl& s = *impl_;
    // Each listener starts at most once, and never after stop.
    if (s.started || s.stopped) return false;
    s.started = true;
    X11KeyConnection::Failure failure;
    s.conn = X11KeyConnection::open(&failure);
    if (!s.conn) {
        if (failure == X11KeyConnection::Failure::no_display)
            log_hotkey("combos: " + x11_no_display_reason() + "; key combinations are off");
        else
            log_hotkey("combos: no event tap (permissions?)");
        return false;
    }
    s.compute_grab_keys();  // a hold key missing from the keyboard is reported by its own listener
    // Seeds down[] so that modifiers already held before listening began are counted.
    s.down = s.conn->keys_down();

    // Super+Ctrl+V/C are held for the listener's life. Space and Esc are taken only
    // when needed, but tried once now so the trace tells whether they can be.
    for (Grab g : {Grab::paste_last, Grab::copy_last, Grab::space, Grab::escape}) {
        size_t i = index(g);
        bool ok = s.take(g);
        // Space and Esc are only probed here and handed straight back. A refusal marks them
        // refused for good.
        if (ok && (g == Grab::space || g == Grab::escape)) s.release(g);
        if (ok) continue;
        s.refused[i] = true;
        s.listen_only = true;
        log_hotkey(std::string("combos: ") + grab_label(g) +
                   " is grabbed by another program; it fires without being eaten");
    }
    log_hotkey(s.listen_only ? "combos: listen-only tap ready" : "combos: active tap ready");
    // Takes Space or Esc at once if the hold key is already down or a dictation is already
    // recording.
    s.idle();  // Space and Esc as the agent's state needs them now, before any key arrives

    X11KeyConnection::Handlers h;
    // The handlers hold a reference to Impl. Stop resets conn, which ends the thread, before the
    // destructor lets Impl go.
    h.key = [&s](int kc, bool press) { s.on_key(kc, press); };
    h.keymap_changed = [&s] { s.keymap_changed(); };
    h.idle = [&s] { return s.idle(); };
    s.conn->start_thread(std::move(h));
    return true;
}

void KeyCombos::stop() {
    Impl& s = *impl_;
    // Set first, so a start after stop returns false.
    s.stopped = true;
    s.conn.reset();  // ends the event thread and gives every grab back before returning
    // The grabs went with the connection, so the flags are cleared to match.
    for (auto& h : s.held) h = false;
    s.pump.close();
}

bool KeyCombos::listen_only() const { return impl_->listen_only.load(); }

bool KeyCombos::grabbed(Grab which) const { return impl_->held[index(which)].load(); }

std::unique_ptr<KeyComboListener> make_key_combo_listener(KeyCombosArgs args) {
    return std::make_unique<KeyCombos>(std::move(args));
}
