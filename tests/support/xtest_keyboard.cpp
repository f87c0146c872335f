/*
 * Wraps one X connection and remembers what must be undone. held_ lists keycodes pressed and not
 * yet released. changed_ keeps, for every set_keysyms call, the keycode and its keysyms before the
 * change. Each event or remap is followed by XSync, so calls return after the server handled them.
 * The destructor replays both lists in reverse, so a key remapped twice gets its first-saved,
 * original keysyms back last.
 */
#include "support/xtest_keyboard.h"

#include <cctype>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <stdexcept>

XTestKeyboard::XTestKeyboard() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) throw std::runtime_error("no X display: run inside scripts/with-desktop");
    int ev, err, major, minor;
    // The destructor does not run for a throwing constructor, so the display is closed here.
    if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor)) {
        XCloseDisplay(dpy_);
        throw std::runtime_error("the X server has no XTest extension");
    }
}

XTestKeyboard::~XTestKeyboard() {
    // Still-held keys are released in reverse press order, as chord would.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) XTestFakeKeyEvent(dpy_, *it, False, 0);
    for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) {
        std::vector<KeySym> syms(it->second.begin(), it->second.end());
        XChangeKeyboardMapping(dpy_, it->first, static_cast<int>(syms.size()), syms.data(), 1);
    }
    XSync(dpy_, False);
    XCloseDisplay(dpy_);
}

int XTestKeyboard::keycode(const std::string& keysym_name) const {
    KeySym sym = XStringToKeysym(keysym_name.c_str());
    // An unknown name gives NoSymbol, and a keysym on no key gives keycode 0; both end in the same
    // error.
    int kc = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
    if (kc == 0) throw std::runtime_error("no key for keysym " + keysym_name);
    return kc;
}

void XTestKeyboard::press_keycode(int kc) {
    XTestFakeKeyEvent(dpy_, kc, True, 0);
    XSync(dpy_, False);
    held_.push_back(kc);
}

void XTestKeyboard::release_keycode(int kc) {
    XTestFakeKeyEvent(dpy_, kc, False, 0);
    XSync(dpy_, False);
    // Removes every entry for kc, so one release clears a key pressed twice.
    std::erase(held_, kc);
}

void XTestKeyboard::press(const std::string& name) { press_keycode(keycode(name)); }
void XTestKeyboard::release(const std::string& name) { release_keycode(keycode(name)); }

void XTestKeyboard::tap(const std::string& name) {
    press(name);
    release(name);
}

void XTestKeyboard::chord(const std::vector<std::string>& names) {
    for (const auto& n : names) press(n);
    for (auto it = names.rbegin(); it != names.rend(); ++it) release(*it);
}

void XTestKeyboard::type_letters(const std::string& letters) {
    for (char c : letters) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Capitals become Shift plus the lower-case letter's keysym; any other character is looked
        // up under its one-character name.
        if (std::isupper(u))
            chord({"Shift_L", std::string(1, static_cast<char>(std::tolower(u)))});
        else
            tap(std::string(1, c));
    }
}

void XTestKeyboard::set_keysyms(int kc, const std::vector<std::string>& names) {
    int per = 0;
    KeySym* old = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(kc), 1, &per);
    // The old keysyms are saved before anything can throw, so even a failed call is restored by
    // the destructor.
    changed_.emplace_back(kc, std::vector<unsigned long>(old, old + per));
    XFree(old);
    std::vector<KeySym> syms(per, NoSymbol);
    // Names beyond the keysyms-per-keycode count are ignored; unnamed slots stay NoSymbol.
    for (size_t i = 0; i < names.size() && i < syms.size(); ++i) {
        syms[i] = XStringToKeysym(names[i].c_str());
        if (syms[i] == NoSymbol) throw std::runtime_error("unknown keysym " + names[i]);
    }
    XChangeKeyboardMapping(dpy_, kc, per, syms.data(), 1);
    XSync(dpy_, False);
}

int XTestKeyboard::unused_keycode() const {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy_, &min, &max);
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min), max - min + 1, &per);
    int found = 0;
    // Searches from the highest keycode down and takes the first with only NoSymbol; 0 means none,
    // since X keycodes start above 0.
    for (int kc = max; kc >= min && !found; --kc) {
        bool empty = true;
        // The map is flat: with min 8 and per 4, keycode 10 starts at index 8.
        for (int l = 0; l < per; ++l) empty = empty && syms[(kc - min) * per + l] == NoSymbol;
        if (empty) found = kc;
    }
    XFree(syms);
    if (!found) throw std::runtime_error("every keycode carries a keysym");
    return found;
}
