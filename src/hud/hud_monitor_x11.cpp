/*
 * Picks the monitor the HUD hangs from on a GDK display: the monitor under the middle of the
 * active window, then the one under the pointer, then the primary monitor, then the first. The
 * active window is read through Xlib from the root window's _NET_ACTIVE_WINDOW property, with
 * every request wrapped in GDK's X error trap so a failed request yields no answer and the next
 * fallback is tried. Each fallback is only reached when the earlier one gives no monitor.
 */
#include "hud/hud_monitor_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace {
MonitorArea area_of(GdkMonitor* monitor) {
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    return {r.x, r.y, r.width, r.height};
}

// The centre of the active window in root coordinates.
std::optional<GdkPoint> active_window_centre(GdkDisplay* display) {
    // Displays that are not X11 go straight to the pointer fallback.
    if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    Window root = DefaultRootWindow(dpy);
    // With only_if_exists set, the lookup gives None when the atom does not exist on the server,
    // and no property is read.
    Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
    if (active == None) return std::nullopt;
    // Any X error raised by the requests up to the pop, such as one from a window that is gone, is
    // caught there and turns the result into nullopt.
    gdk_x11_display_error_trap_push(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    Window window = None;
    // One item is read; the window is taken only when exactly one 32-bit XA_WINDOW item came back,
    // which Xlib hands over as an array of longs.
    if (XGetWindowProperty(dpy, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &left, &data) ==
            Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
        window = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
    if (data) XFree(data);
    std::optional<GdkPoint> centre;
    XWindowAttributes attrs;
    // Only a viewable window counts; its middle is translated into root coordinates.
    if (window != None && XGetWindowAttributes(dpy, window, &attrs) && attrs.map_state == IsViewable) {
        int x = 0, y = 0;
        Window child;
        if (XTranslateCoordinates(dpy, window, root, attrs.width / 2, attrs.height / 2, &x, &y, &child))
            centre = GdkPoint{x, y};
    }
    if (gdk_x11_display_error_trap_pop(display) != 0) return std::nullopt;
    return centre;
}
}  // namespace

std::optional<MonitorArea> island_monitor_on(GdkDisplay* display) {
    // No display or no monitors means nothing to choose from.
    if (!display || gdk_display_get_n_monitors(display) <= 0) return std::nullopt;
    if (auto c = active_window_centre(display)) {
        if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, c->x, c->y)) return area_of(m);
    }
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            // With a null screen argument only the root-coordinate position is filled.
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) return area_of(m);
        }
    }
    if (GdkMonitor* m = gdk_display_get_primary_monitor(display)) return area_of(m);
    if (GdkMonitor* m = gdk_display_get_monitor(display, 0)) return area_of(m);
    return std::nullopt;
}
