/*
 * Finds the top-level window a given process owns and brings it forward over the shared X11Session
 * connection. activate_window_of_pid takes candidates from the root's _NET_CLIENT_LIST, or from
 * the root's children when that list is empty, and matches each one by _NET_WM_PID. It then either
 * sends a _NET_ACTIVE_WINDOW client message to the window manager or raises and focuses the window
 * itself. X errors, such as a window vanishing mid-scan, are collected by sync_failed and never
 * abort the scan.
 */
#include "desktop/x11_activate.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

#include "desktop/x11_display.h"

namespace {
std::vector<Window> read_windows(Display* d, Window w, const char* name) {
    Atom prop = XInternAtom(d, name, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> out;
    // Asks for up to 1<<16 32-bit items; a missing property, or one of another type or format,
    // yields an empty list, which the caller reads as no window manager.
    if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
            Success &&
        data && type == XA_WINDOW && format == 32) {
        auto* ids = reinterpret_cast<unsigned long*>(data);  // format-32 items come as longs
        out.assign(ids, ids + items);
    }
    if (data) XFree(data);
    return out;
}

long read_pid(Display* d, Window w) {
    Atom prop = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    // Only a single 32-bit cardinal is accepted; anything else gives 0, which never matches
    // because the caller rejects pids at or below 0.
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && items == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

bool viewable(Display* d, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}
}  // namespace

bool activate_window_of_pid(int pid) {
    if (pid <= 0) return false;
    try {
        X11Session x;
        Display* d = x.display();
        Window root = DefaultRootWindow(d);
        x.sync_failed();  // forget errors of earlier users of the connection

        std::vector<Window> clients = read_windows(d, root, "_NET_CLIENT_LIST");
        bool managed = !clients.empty();
        // Without a managed client list, the root's direct children stand in for it, and unmapped
        // ones are skipped below.
        if (!managed) {
            Window r = None, parent = None, *children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(d, root, &r, &parent, &children, &n) && children) {
                clients.assign(children, children + n);
                XFree(children);
            }
        }
        Window target = None;
        for (Window w : clients) {
            if (read_pid(d, w) != pid) continue;
            if (!managed && !viewable(d, w)) continue;
            target = w;  // a later one in the list is a newer (or higher) one
        }
        // Errors from the property reads are checked before anything is sent to a window.
        if (x.sync_failed() || target == None) return false;

        if (managed) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = target;
            e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = 2;  // from a pager-like tool: the user asked for it
            e.xclient.data.l[1] = CurrentTime;
            e.xclient.data.l[2] = 0;
            // EWMH requests go to the root with these masks so that the window manager, not the
            // target, receives them.
            XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        } else {
            XRaiseWindow(d, target);
            XSetInputFocus(d, target, RevertToParent, CurrentTime);
        }
        // False when the server rejected the send, the raise or the focus.
        return !x.sync_failed();
    } catch (const std::exception&) {
        return false;
    }
}
