/*
 * Sends a key chord through XTest so that keys the user already holds cannot alter it. send_chord
 * checks for XTest, then polls in short sessions until no modifier is held outside the XTest
 * device. In one last session it resolves the names, releases the modifiers XTest holds, taps the
 * chord and presses those modifiers again. held_modifiers reads the core keymap, xtest_keys_down
 * reads the XTest device through XInput, and held_now splits the first by the second.
 */
#include "desktop/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <bitset>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "desktop/synthetic_keys.h"
#include "desktop/x11_display.h"

namespace {

using KeySet = std::bitset<256>;

// 50 steps of 10 ms cap the wait for a physical modifier at half a second.
constexpr int kPhysicalWaitSteps = 50;  // × 10 ms
constexpr auto kPhysicalWaitStep = std::chrono::milliseconds(10);

KeyCode keycode_of(Display* d, const std::string& name) {
    KeySym sym = XStringToKeysym(name.c_str());
    // Every name is resolved before any event is sent, so a bad name throws with nothing pressed.
    if (sym == NoSymbol) throw std::runtime_error("unknown key name: " + name);
    KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) throw std::runtime_error("no key produces " + name);
    return code;
}

bool is_lock_key(Display* d, KeyCode code) {
    KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
    return sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock ||
           sym == XK_ISO_Lock || sym == XK_ISO_Level3_Lock || sym == XK_ISO_Level5_Lock;
}

// Keys mapped to Shift, Control or Mod1..Mod5 (lock keys aside: pressing one
// toggles it) that are down right now.
KeySet held_modifiers(Display* d) {
    KeySet held;
    char keys[32];
    XQueryKeymap(d, keys);
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return held;
    for (int row = 0; row < 8; ++row) {
        if (row == LockMapIndex) continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            // The map holds max_keypermod keycodes per modifier row; an empty slot is 0.
            KeyCode code = map->modifiermap[row * map->max_keypermod + i];
            if (code == 0 || is_lock_key(d, code)) continue;
            // XQueryKeymap packs 256 keys into 32 bytes, key n at bit n%8 of byte n/8; for
            // example, keycode 37 is bit 5 of byte 4.
            if (keys[code / 8] & (1 << (code % 8))) held.set(code);
        }
    }
    XFreeModifiermap(map);
    return held;
}

// Keys the XTest keyboard device holds down (pressed by XTest clients, this one
// included); nullopt when the server cannot tell.
std::optional<KeySet> xtest_keys_down(Display* d) {
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(d, &count);
    if (!devices) return std::nullopt;
    std::optional<XID> id;
    for (int i = 0; i < count; ++i)
        if (devices[i].use == IsXExtensionKeyboard && devices[i].name && std::strstr(devices[i].name, "XTEST"))
            id = devices[i].id;
    XFreeDeviceList(devices);
    if (!id) return std::nullopt;
    XDevice* device = XOpenDevice(d, *id);
    if (!device) return std::nullopt;
    std::optional<KeySet> result;
    if (XDeviceState* state = XQueryDeviceState(d, device)) {
        // The state's classes are variable-length records packed back to back, each stepped over
        // by its own length field.
        auto* cls = reinterpret_cast<XInputClass*>(state->data);
        for (int i = 0; i < state->num_classes; ++i) {
            if (cls->c_class == KeyClass) {
                auto* ks = reinterpret_cast<XKeyState*>(cls);
                KeySet down;
                for (int code = 0; code < 256 && code / 8 < 32; ++code)
                    if (ks->keys[code / 8] & (1 << (code % 8))) down.set(code);
                result = down;
            }
            cls = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(cls) + cls->length);
        }
        XFreeDeviceState(state);
    }
    XCloseDevice(d, device);
    return result;
}

void fake_key(Display* d, KeyCode code, bool press) {
    announce_synthetic_key(code, press);
    XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime);
}

// Modifiers down now, split into those XTest can release and those held on
// another (physical) keyboard.
struct HeldModifiers {
    KeySet releasable;
    KeySet physical;
};

HeldModifiers held_now(Display* d) {
    KeySet held = held_modifiers(d);
    auto xtest = xtest_keys_down(d);
    // Without an XTest device, every held modifier counts as releasable, so nothing is waited for.
    if (!xtest) return {held, {}};
    // Keys down in both sets are releasable; a key down only in the core keymap is held by another
    // keyboard.
    return {held & *xtest, held & ~*xtest};
}

}  // namespace

void send_chord(const std::vector<std::string>& modifiers, const std::string& key) {
    {
        X11Session x;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(x.display(), &event_base, &error_base, &major, &minor))
            throw std::runtime_error("the X server has no XTest extension");
    }
    // A modifier the user holds on the keyboard would turn Ctrl+V into, say,
    // Ctrl+Shift+V; the server keeps such a key down whatever XTest says, so give
    // the user a moment to let go of it.
    for (int step = 0; step < kPhysicalWaitSteps; ++step) {
        {
            X11Session x;
            // Stops once no modifier is held outside XTest; after 50 polls it goes on regardless.
            if (held_now(x.display()).physical.none()) break;
        }
        std::this_thread::sleep_for(kPhysicalWaitStep);
    }

    X11Session x;
    Display* d = x.display();
    std::vector<KeyCode> mods;
    for (const auto& name : modifiers) mods.push_back(keycode_of(d, name));
    const KeyCode main_key = keycode_of(d, key);

    // Measured again after the wait, in the same session that sends the chord.
    const KeySet released = held_now(d).releasable;
    for (int code = 0; code < 256; ++code)
        if (released.test(code)) fake_key(d, static_cast<KeyCode>(code), false);
    for (KeyCode code : mods) fake_key(d, code, true);
    fake_key(d, main_key, true);
    fake_key(d, main_key, false);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) fake_key(d, *it, false);
    for (int code = 0; code < 256; ++code)
        if (released.test(code)) fake_key(d, static_cast<KeyCode>(code), true);
    // Errors from any fake event surface only here, after the whole sequence was sent.
    if (x.sync_failed()) throw std::runtime_error("the X server refused a synthetic key event");
}
