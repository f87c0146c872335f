#pragma once
// The X connection a key listener owns: XInput2 raw key events on the root window,
// the keyboard map, passive key grabs with their Caps Lock / Num Lock variants, and
// an event loop that another thread can end. Used by one thread at a time.
#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/keys.h"

class X11KeyConnection {
public:
    // no_wakeup: the system gave no eventfd (out of descriptors), without which the
    // event loop could never be ended.
    enum class Failure { none, no_display, no_xinput, no_wakeup };

    // Opens the display named by DISPLAY and selects raw key presses and releases of
    // every master keyboard. Null, with the reason, when that is not possible.
    static std::unique_ptr<X11KeyConnection> open(Failure* failure);
    // Ends the event thread (waiting for it), releases every grab, waits until the
    // server has done so, and closes the connection.
    ~X11KeyConnection();
    X11KeyConnection(const X11KeyConnection&) = delete;
    X11KeyConnection& operator=(const X11KeyConnection&) = delete;

    // --- keyboard map (reloaded by run() when the server announces a change) ---
    // Keycodes whose first keysym is `sym`.
    std::vector<int> keycodes_for(KeySym sym) const;
    // Keycodes with a keysym that types the character `c` at any level.
    std::vector<int> keycodes_typing(char32_t c) const;
    // The key's first keysym, NoSymbol when it has none.
    KeySym keysym(int keycode) const;
    // Modifier bits the key sets (0 when it is not a modifier key).
    unsigned modifier_mask(int keycode) const;

    // --- grabs ---
    // Grabs keycode+modifiers on the root window, with every lock variant. False when
    // another client already holds one of them; nothing is kept then.
    bool grab(int keycode, unsigned modifiers);
    void ungrab(int keycode, unsigned modifiers);

    // Keys down right now (XQueryKeymap), indexed by keycode.
    std::vector<bool> keys_down() const;

    // --- event loop ---
    struct Handlers {
        std::function<void(int keycode, bool press)> key;  // one raw key event
        std::function<void()> keymap_changed;               // after the map was reloaded
        // Runs after each batch of events; returns how many milliseconds may pass
        // before it must run again (-1: not before the next event).
        std::function<int()> idle;
    };
    // Runs the event loop on a thread of its own, which ends at destruction. Losing
    // the X server ends the process, as it does for every Xlib client (GTK included).
    // Before this call the connection belongs to the caller's thread, afterwards to
    // the loop's.
    void start_thread(Handlers handlers);

private:
    X11KeyConnection() = default;
    void load_keymap();
    std::vector<unsigned> lock_variants(unsigned modifiers) const;
    bool sync_ok();  // round trip; false when an error arrived since the last one
    void run(const Handlers& handlers);

    Display* dpy_ = nullptr;
    Window root_ = 0;
    int xi_opcode_ = 0;
    int xkb_event_ = -1;  // first XKB event code, -1 without XKB
    int wake_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    int errors_ = 0;  // X errors seen on this connection (counted by a per-connection hook)
    int min_keycode_ = 8, max_keycode_ = 255, per_keycode_ = 0;
    std::vector<KeySym> map_;                     // (keycode - min) * per_keycode_ + level
    std::vector<unsigned> modifier_of_;           // indexed by keycode
    unsigned num_lock_mask_ = 0;
    struct Grabbed {
        int keycode;
        unsigned modifiers;
    };
    std::vector<Grabbed> grabs_;

    friend struct X11KeyConnectionHooks;
};

// The hold key's keycodes on the current keyboard. `note` is set when the name
// fell back to right Alt or no key carries it, for the trace log.
struct HoldKeyCodes {
    HoldKeyChoice choice;
    std::vector<int> keycodes;
    std::string note;
};
HoldKeyCodes resolve_hold_key(const X11KeyConnection& conn, const std::string& key_name);

// Why no X display could be opened, for the trace log.
std::string x11_no_display_reason();
