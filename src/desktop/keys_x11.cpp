#include "desktop/keys_x11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include <gdk/gdk.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
// Last: it defines min and max as macros (needed for XESetError's xError).
#include <X11/Xlibint.h>
#undef min
#undef max

// Grabs fail with BadAccess when another client holds the key. Such errors must be
// caught on our connection only: the process-wide Xlib error handler belongs to GTK.
// An extension hook on the connection sees errors that arrive while Xlib waits for a
// reply, so every request that can fail is followed at once by a round trip.
struct X11KeyConnectionHooks {
    static std::mutex& mu() {
        static std::mutex m;
        return m;
    }
    static std::map<Display*, X11KeyConnection*>& connections() {
        static std::map<Display*, X11KeyConnection*> m;
        return m;
    }
    static int on_error(Display* dpy, xError*, XExtCodes*, int* ret) {
        std::lock_guard<std::mutex> lock(mu());
        auto it = connections().find(dpy);
        if (it == connections().end()) return 0;  // not ours: the usual handler decides
        ++it->second->errors_;
        *ret = 0;
        return 1;
    }
};

std::unique_ptr<X11KeyConnection> X11KeyConnection::open(Failure* failure) {
    *failure = Failure::none;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        *failure = Failure::no_display;
        return nullptr;
    }
    std::unique_ptr<X11KeyConnection> conn(new X11KeyConnection());
    conn->dpy_ = dpy;
    conn->root_ = DefaultRootWindow(dpy);
    conn->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (conn->wake_fd_ < 0) {
        *failure = Failure::no_wakeup;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(X11KeyConnectionHooks::mu());
        X11KeyConnectionHooks::connections()[dpy] = conn.get();
    }
    XExtCodes* codes = XAddExtension(dpy);
    if (codes) XESetError(dpy, codes->extension, X11KeyConnectionHooks::on_error);

    int event = 0, error = 0;
    int major = 2, minor = 2;
    // Raw events reach every client that selected them, grabs or not, from XI 2.1 on.
    if (!XQueryExtension(dpy, "XInputExtension", &conn->xi_opcode_, &event, &error) ||
        XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        *failure = Failure::no_xinput;
        return nullptr;
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask em{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(dpy, conn->root_, &em, 1);
    if (!conn->sync_ok()) {
        *failure = Failure::no_xinput;
        return nullptr;
    }
    // Keyboard map changes come as XKB events to a client that uses XKB, and Xlib uses
    // it on its own; without selecting them no change would be announced at all.
    int xkb_opcode = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    if (XkbQueryExtension(dpy, &xkb_opcode, &conn->xkb_event_, &xkb_error, &xkb_major, &xkb_minor)) {
        unsigned which = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(dpy, XkbUseCoreKbd, which, which);
    } else {
        conn->xkb_event_ = -1;
    }
    conn->load_keymap();
    return conn;
}

X11KeyConnection::~X11KeyConnection() {
    if (thread_.joinable()) {
        stop_.store(true);
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(wake_fd_, &one, sizeof one);
        thread_.join();
    }
    if (dpy_) {
        // Released explicitly with a round trip, so a client that asks for the same key
        // right after we return finds it free.
        for (const Grabbed& g : grabs_) XUngrabKey(dpy_, g.keycode, g.modifiers, root_);
        grabs_.clear();
        XSync(dpy_, False);
        {
            // Before closing: a connection opened next may get the same address.
            std::lock_guard<std::mutex> lock(X11KeyConnectionHooks::mu());
            X11KeyConnectionHooks::connections().erase(dpy_);
        }
        XCloseDisplay(dpy_);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool X11KeyConnection::sync_ok() {
    int before = errors_;
    XSync(dpy_, False);
    return errors_ == before;
}

void X11KeyConnection::load_keymap() {
    XDisplayKeycodes(dpy_, &min_keycode_, &max_keycode_);
    int count = max_keycode_ - min_keycode_ + 1;
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_keycode_), count, &per);
    map_.assign(syms ? syms : nullptr, syms ? syms + static_cast<size_t>(count) * per : nullptr);
    per_keycode_ = syms ? per : 0;
    if (syms) XFree(syms);

    modifier_of_.assign(256, 0);
    if (XModifierKeymap* mods = XGetModifierMapping(dpy_)) {
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < mods->max_keypermod; ++i) {
                KeyCode kc = mods->modifiermap[mod * mods->max_keypermod + i];
                if (kc) modifier_of_[kc] |= 1u << mod;
            }
        }
        XFreeModifiermap(mods);
    }
    num_lock_mask_ = 0;
    for (int kc : keycodes_for(XK_Num_Lock)) num_lock_mask_ |= modifier_of_[kc];
}

std::vector<int> X11KeyConnection::keycodes_for(KeySym sym) const {
    std::vector<int> out;
    if (sym == NoSymbol) return out;
    for (int kc = min_keycode_; kc <= max_keycode_; ++kc)
        if (keysym(kc) == sym) out.push_back(kc);
    return out;
}

std::vector<int> X11KeyConnection::keycodes_typing(char32_t c) const {
    std::vector<int> out;
    if (per_keycode_ == 0) return out;
    for (int kc = min_keycode_; kc <= max_keycode_; ++kc) {
        size_t base = static_cast<size_t>(kc - min_keycode_) * per_keycode_;
        for (int l = 0; l < per_keycode_; ++l) {
            KeySym sym = map_[base + l];
            if (sym != NoSymbol && gdk_keyval_to_unicode(static_cast<guint>(sym)) == c) {
                out.push_back(kc);
                break;
            }
        }
    }
    return out;
}

KeySym X11KeyConnection::keysym(int keycode) const {
    if (keycode < min_keycode_ || keycode > max_keycode_ || per_keycode_ == 0) return NoSymbol;
    return map_[static_cast<size_t>(keycode - min_keycode_) * per_keycode_];
}

unsigned X11KeyConnection::modifier_mask(int keycode) const {
    return keycode >= 0 && keycode < 256 ? modifier_of_[keycode] : 0;
}

std::vector<unsigned> X11KeyConnection::lock_variants(unsigned modifiers) const {
    // A grab matches one exact modifier state, so Caps Lock and Num Lock being on must
    // not make the key slip past it.
    if (modifiers == AnyModifier) return {AnyModifier};
    std::vector<unsigned> v{modifiers, modifiers | LockMask};
    if (num_lock_mask_ && num_lock_mask_ != LockMask) {
        v.push_back(modifiers | num_lock_mask_);
        v.push_back(modifiers | num_lock_mask_ | LockMask);
    }
    return v;
}

bool X11KeyConnection::grab(int keycode, unsigned modifiers) {
    std::vector<unsigned> mods = lock_variants(modifiers);
    for (unsigned m : mods) XGrabKey(dpy_, keycode, m, root_, False, GrabModeAsync, GrabModeAsync);
    if (!sync_ok()) {
        // Some variant is held by another client; give back the ones we did get.
        for (unsigned m : mods) XUngrabKey(dpy_, keycode, m, root_);
        sync_ok();
        return false;
    }
    for (unsigned m : mods) grabs_.push_back({keycode, m});
    return true;
}

void X11KeyConnection::ungrab(int keycode, unsigned modifiers) {
    std::vector<unsigned> mods = lock_variants(modifiers);
    for (unsigned m : mods) XUngrabKey(dpy_, keycode, m, root_);
    std::erase_if(grabs_, [&](const Grabbed& g) {
        return g.keycode == keycode && std::find(mods.begin(), mods.end(), g.modifiers) != mods.end();
    });
    sync_ok();
}

std::vector<bool> X11KeyConnection::keys_down() const {
    char keys[32] = {};
    XQueryKeymap(dpy_, keys);
    std::vector<bool> down(256, false);
    for (int kc = 0; kc < 256; ++kc) down[kc] = (keys[kc / 8] >> (kc % 8)) & 1;
    return down;
}

void X11KeyConnection::run(const Handlers& h) {
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // One change arrives as several events; the map is reloaded once, before the next
    // key event is interpreted.
    bool map_changed = false;
    auto apply_map_change = [&] {
        if (!map_changed) return;
        map_changed = false;
        load_keymap();
        if (h.keymap_changed) h.keymap_changed();
    };
    while (!stop_.load()) {
        while (!stop_.load() && XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_) {
                if (!XGetEventData(dpy_, &ev.xcookie)) continue;
                const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
                int type = raw->evtype;
                int keycode = raw->detail;
                XFreeEventData(dpy_, &ev.xcookie);
                if ((type == XI_RawKeyPress || type == XI_RawKeyRelease) && h.key) {
                    apply_map_change();
                    h.key(keycode, type == XI_RawKeyPress);
                }
            } else if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
                if (ev.xmapping.request != MappingPointer) map_changed = true;
            } else if (xkb_event_ >= 0 && ev.type == xkb_event_) {
                int kind = reinterpret_cast<const XkbAnyEvent*>(&ev)->xkb_type;
                if (kind == XkbMapNotify || kind == XkbNewKeyboardNotify) map_changed = true;
            }
            // Key events of our own grabs carry nothing the raw events did not.
        }
        if (stop_.load()) break;
        apply_map_change();
        int timeout_ms = h.idle ? h.idle() : -1;
        // The idle work's round trips may have queued events: handle them before sleeping.
        if (XEventsQueued(dpy_, QueuedAfterFlush) > 0) continue;
        if (::poll(fds, 2, timeout_ms) < 0) {
            if (errno == EINTR) continue;
            // Only bad descriptors or no memory get here; polling again would spin a core.
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            [[maybe_unused]] ssize_t r = ::read(wake_fd_, &n, sizeof n);
        }
    }
}

void X11KeyConnection::start_thread(Handlers handlers) {
    thread_ = std::thread([this, h = std::move(handlers)] { run(h); });
}

HoldKeyCodes resolve_hold_key(const X11KeyConnection& conn, const std::string& key_name) {
    HoldKeyCodes out;
    out.choice = choose_hold_key(key_name);
    auto find = [&](const HoldKeyChoice& c) {
        if (c.keysym.empty()) return conn.keycodes_typing(c.character);
        return conn.keycodes_for(XStringToKeysym(c.keysym.c_str()));
    };
    out.keycodes = find(out.choice);
    if (out.keycodes.empty() && (out.choice.name == "f13" || out.choice.character)) {
        out.note = "hold key: no key for \"" + key_name + "\" on this keyboard, using alt_r";
        out.choice = fallback_hold_key();
        out.keycodes = find(out.choice);
    }
    if (out.keycodes.empty())
        out.note = "hold key: " + out.choice.keysym + " is not on this keyboard; waiting for a keyboard map that has it";
    return out;
}

std::string x11_no_display_reason() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return std::string("cannot connect to the X display ") + display;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return "no X display in this Wayland session (Wayland is not supported yet)";
    return "no X display (DISPLAY is not set)";
}
