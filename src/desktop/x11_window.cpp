/*
 * Reports which window has the keyboard, with its process id, WM_CLASS parts and title.
 * active_window takes _NET_ACTIVE_WINDOW from the root; when that is missing, it walks up from the
 * input focus to the first window carrying WM_CLASS. read_property copies each reply into an owned
 * Property so the Xlib buffer is freed at once. X errors are collected through
 * X11Session::sync_failed and turn the result into nullopt.
 */
#include "desktop/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <glib.h>

#include <stdexcept>

#include "desktop/x11_display.h"

namespace {

struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes;
    unsigned long items = 0;
};

std::optional<Property> read_property(Display* d, Window w, const char* name, Atom req_type) {
    Atom prop = XInternAtom(d, name, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // At most 4096 32-bit units are fetched; a longer property comes back cut short.
    if (XGetWindowProperty(d, w, prop, 0, 4096, False, req_type, &type, &format, &items, &after, &data) != Success)
        return std::nullopt;
    // A property that does not exist still returns Success, with type None.
    if (!data || type == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    Property p;
    p.type = type;
    p.format = format;
    p.items = items;
    // Format-32 items come back as longs.
    size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    p.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    XFree(data);
    return p;
}

std::optional<unsigned long> read_cardinal(Display* d, Window w, const char* name, Atom type) {
    auto p = read_property(d, w, name, type);
    // Only the first of several 32-bit items is returned.
    if (!p || p->format != 32 || p->items < 1) return std::nullopt;
    return *reinterpret_cast<const unsigned long*>(p->bytes.data());
}

std::string read_title(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    // _NET_WM_NAME counts only when it arrives as 8-bit UTF8_STRING; otherwise WM_NAME of any type
    // is tried.
    if (auto p = read_property(d, w, "_NET_WM_NAME", utf8); p && p->format == 8) return p->bytes;
    if (auto p = read_property(d, w, "WM_NAME", AnyPropertyType); p && p->format == 8) {
        if (p->type == utf8) return p->bytes;
        if (p->type == XA_STRING) {  // ISO Latin-1
            // A Latin-1 title is converted to UTF-8; if the conversion fails, the title is empty.
            gchar* converted = g_convert(p->bytes.data(), static_cast<gssize>(p->bytes.size()), "UTF-8",
                                         "ISO-8859-1", nullptr, nullptr, nullptr);
            if (converted) {
                std::string out(converted);
                g_free(converted);
                return out;
            }
        }
    }
    return "";
}

bool read_class(Display* d, Window w, std::string& instance, std::string& wm_class) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(d, w, &hint)) return false;
    instance = hint.res_name ? hint.res_name : "";
    wm_class = hint.res_class ? hint.res_class : "";
    // XGetClassHint allocates both strings; they were copied above and are freed here.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return true;
}

// Without a window manager: the focused window or its nearest ancestor that
// carries WM_CLASS (the client's top-level window).
Window focused_client(Display* d) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    Window root = DefaultRootWindow(d);
    Window w = focus;
    // PointerRoot or the root itself means no client window has the focus.
    while (w != None && w != PointerRoot && w != root) {
        std::string instance, cls;
        if (read_class(d, w, instance, cls)) return w;
        Window r = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        // Climbs one parent per step; a failed query ends the search with no window.
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) return None;
        if (children) XFree(children);
        w = parent;
    }
    return None;
}

}  // namespace

std::optional<ActiveWindow> active_window() {
    try {
        X11Session x;
        Display* d = x.display();
        Window root = DefaultRootWindow(d);
        Window w = None;
        if (auto active = read_cardinal(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW)) w = *active;
        if (w == None) w = focused_client(d);
        // Errors from the focus walk are checked before the window's properties are read.
        if (x.sync_failed() || w == None) return std::nullopt;

        ActiveWindow out;
        out.id = w;
        if (auto pid = read_cardinal(d, w, "_NET_WM_PID", XA_CARDINAL)) out.pid = static_cast<int>(*pid);
        read_class(d, w, out.instance, out.wm_class);
        out.title = read_title(d, w);
        if (x.sync_failed()) return std::nullopt;  // the window went away meanwhile
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
