/*
 * Implements HudPlatform and HudPanel on GTK 3 and X11. The platform finds the monitor and pointer
 * through GDK, builds panels and forwards the screen's composited-changed signal. It also runs one
 * frame source whose ready time advances by a fixed period. Each panel is a click-through popup
 * that pulls its scene from a callback when GTK asks it to draw. With a compositor it paints on an
 * RGBA visual; without one it cuts the window to the island outline with a shape mask. health asks
 * the X server directly whether the island is mapped and uncovered.
 */
#include "hud/overlay_panel_gtk.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <stdexcept>

#include "hud/hud_draw.h"
#include "hud/hud_monitor_x11.h"
#include "hud/hud_style.h"

namespace {

// True when every point lies within 0.25 in both x and y, so sub-pixel motion does not rebuild the
// shape mask.
bool same_outline(const Outline& a, const Outline& b) {
    for (size_t i = 0; i < a.p.size(); ++i)
        if (std::fabs(a.p[i].x - b.p[i].x) > 0.25 || std::fabs(a.p[i].y - b.p[i].y) > 0.25) return false;
    return true;
}

bool intersects(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh) {
    // Overlap of half-open rectangles: a at x 0 width 10 and b at x 10 give 10 < 10 false, so
    // touching edges do not count.
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

class GtkHudPanel final : public HudPanel {
public:
    explicit GtkHudPanel(std::function<HudScene()> scene) : scene_(std::move(scene)) {
        win_ = gtk_window_new(GTK_WINDOW_POPUP);  // override-redirect: the window manager leaves it alone
        if (!win_) throw std::runtime_error("cannot make the panel window");
        GtkWindow* w = GTK_WINDOW(win_);
        gtk_window_set_title(w, "quillora-hud");
        gtk_window_set_default_size(w, int(PANEL_W), int(PANEL_H));
        gtk_widget_set_size_request(win_, int(PANEL_W), int(PANEL_H));
        gtk_window_set_resizable(w, FALSE);
        gtk_window_set_decorated(w, FALSE);
        gtk_window_set_accept_focus(w, FALSE);
        gtk_window_set_focus_on_map(w, FALSE);
        gtk_window_set_skip_taskbar_hint(w, TRUE);
        gtk_window_set_skip_pager_hint(w, TRUE);
        gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_widget_set_app_paintable(win_, TRUE);
        GdkScreen* screen = gtk_widget_get_screen(win_);
        // Compositing counts only when the screen is composited and offers an RGBA visual;
        // otherwise the window is shaped instead.
        composited_ = screen && gdk_screen_is_composited(screen);
        if (composited_) {
            GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
            if (visual) gtk_widget_set_visual(win_, visual);
            else composited_ = false;
        }
        // The panel pointer is the handler's user data; the window is destroyed in the destructor,
        // before the panel goes. TRUE stops further draw handling.
        g_signal_connect(win_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                             static_cast<GtkHudPanel*>(self)->draw(cr);
                             return TRUE;
                         }),
                         this);
        // Realised here so the GdkWindow exists for the input shape and for health. On failure the
        // window is destroyed first, because a throwing constructor runs no destructor.
        gtk_widget_realize(win_);
        if (!gtk_widget_get_window(win_)) {
            gtk_widget_destroy(win_);
            throw std::runtime_error("the panel window could not be realised");
        }
        // No input region at all: every click and scroll goes to the window below.
        cairo_region_t* none = cairo_region_create();
        gtk_widget_input_shape_combine_region(win_, none);
        cairo_region_destroy(none);
        // Without a compositor the shape is applied before the first show.
        if (!composited_) update_shape();
    }

    ~GtkHudPanel() override {
        if (win_) gtk_widget_destroy(win_);
    }

    void move_to(int x, int y) override {
        int cx = 0, cy = 0;
        gtk_window_get_position(GTK_WINDOW(win_), &cx, &cy);
        // The first call always moves; later calls skip a move to the position the window already
        // reports.
        if (cx != x || cy != y || !moved_) gtk_window_move(GTK_WINDOW(win_), x, y);
        moved_ = true;
    }

    void present() override {
        if (!gtk_widget_get_visible(win_)) gtk_widget_show(win_);
        // Raised on every present so the panel stays above windows that opened since.
        if (GdkWindow* gw = gtk_widget_get_window(win_)) gdk_window_raise(gw);
    }

    void order_out() override { gtk_widget_hide(win_); }

    // Checks the X window directly, with errors trapped so a vanished window cannot abort the
    // process. Only the island's rectangle counts: it is centred in the panel at its top, so a
    // 200-wide island in a 400-wide panel at x 760 spans 860 to 1060. Root children stacked above
    // the panel that are viewable, not override-redirect and not input-only count as covering when
    // they overlap it, borders included.
    PanelHealth health(Size island) override {
        GdkWindow* gw = gtk_widget_get_window(win_);
        if (!gw || !GDK_IS_X11_WINDOW(gw)) return PanelHealth::unknown;
        GdkDisplay* display = gdk_window_get_display(gw);
        Display* dpy = GDK_DISPLAY_XDISPLAY(display);
        Window self = GDK_WINDOW_XID(gw);
        PanelHealth result = PanelHealth::ok;
        gdk_x11_display_error_trap_push(display);
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, self, &attrs)) {
            result = PanelHealth::unknown;
        } else if (attrs.map_state == IsUnmapped) {
            result = PanelHealth::unmapped;
        } else if (attrs.map_state == IsUnviewable) {
            result = PanelHealth::not_viewable;
        } else {
            int ix = attrs.x + int((PANEL_W - island.w) / 2), iy = attrs.y;
            int iw = int(std::ceil(island.w)), ih = int(std::ceil(island.h));
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(dpy, attrs.root, &root, &parent, &children, &n)) {
                bool above = false;  // children come bottom to top
                for (unsigned int i = 0; i < n && result == PanelHealth::ok; ++i) {
                    if (children[i] == self) {
                        above = true;
                        continue;
                    }
                    if (!above) continue;
                    XWindowAttributes other;
                    if (!XGetWindowAttributes(dpy, children[i], &other)) continue;
                    if (other.map_state != IsViewable || other.override_redirect || other.c_class == InputOnly)
                        continue;
                    if (intersects(ix, iy, iw, ih, other.x, other.y, other.width + 2 * other.border_width,
                                   other.height + 2 * other.border_width))
                        result = PanelHealth::covered;
                }
                if (children) XFree(children);
            }
        }
        // An X error during the checks turns an ok result into unknown, which the watchdog
        // ignores; a fault already found stands.
        if (gdk_x11_display_error_trap_pop(display) != 0 && result == PanelHealth::ok) result = PanelHealth::unknown;
        return result;
    }

    void redraw() override {
        // The shape mask is brought up to date before the repaint is queued.
        if (!composited_) update_shape();
        gtk_widget_queue_draw(win_);
    }

    PanelFacts facts() override {
        PanelFacts f;
        GdkWindow* gw = gtk_widget_get_window(win_);
        f.on_screen = gtk_widget_get_mapped(win_) && gw && gdk_window_is_viewable(gw);
        gtk_window_get_position(GTK_WINDOW(win_), &f.x, &f.y);
        GdkDisplay* display = gtk_widget_get_display(win_);
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkRectangle r;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
            // has_screen is true when the panel's full rectangle overlaps any monitor.
            if (intersects(f.x, f.y, int(PANEL_W), int(PANEL_H), r.x, r.y, r.width, r.height)) f.has_screen = true;
        }
        return f;
    }

private:
    void draw(cairo_t* cr) {
        DrawOptions options;
        options.composited = composited_;
        draw_hud(cr, scene_(), options);
    }

    // Without a compositor the window itself takes the island's shape.
    void update_shape() {
        Outline outline = scene_().outline;
        if (shaped_ && same_outline(outline, shape_outline_)) return;
        // A one-bit surface with antialiasing off makes each pixel wholly in or out of the shape.
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, int(PANEL_W), int(PANEL_H));
        cairo_t* cr = cairo_create(mask);
        add_outline_path(cr, outline);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_fill(cr);
        cairo_destroy(cr);
        // The region covers the pixels the fill set in the mask.
        cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
        gtk_widget_shape_combine_region(win_, region);
        cairo_region_destroy(region);
        cairo_surface_destroy(mask);
        shape_outline_ = outline;
        shaped_ = true;
    }

    std::function<HudScene()> scene_;
    GtkWidget* win_ = nullptr;
    bool composited_ = false;
    bool moved_ = false;
    bool shaped_ = false;
    Outline shape_outline_;
};

class GtkHudPlatform final : public HudPlatform {
public:
    explicit GtkHudPlatform(std::function<void()> on_compositor_change)
        : on_change_(std::move(on_compositor_change)) {
        screen_ = gdk_screen_get_default();
        if (screen_) {
            // The screen is referenced so it outlives the signal handler, which the destructor
            // disconnects before releasing it.
            g_object_ref(screen_);
            handler_ = g_signal_connect(screen_, "composited-changed",
                                        G_CALLBACK(+[](GdkScreen*, gpointer self) {
                                            auto* p = static_cast<GtkHudPlatform*>(self);
                                            if (p->on_change_) p->on_change_();
                                        }),
                                        this);
        }
    }

    ~GtkHudPlatform() override {
        // The tick is stopped first, so no frame runs into a destroyed platform.
        stop_tick();
        if (screen_) {
            if (handler_) g_signal_handler_disconnect(screen_, handler_);
            g_object_unref(screen_);
        }
    }

    std::optional<MonitorArea> island_monitor() override { return island_monitor_on(gdk_display_get_default()); }

    std::unique_ptr<HudPanel> build_panel(std::function<HudScene()> scene) override {
        return std::make_unique<GtkHudPanel>(std::move(scene));
    }

    std::optional<Point> pointer() override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::nullopt;
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!device) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(device, nullptr, &x, &y);
        return Point{double(x), double(y)};
    }

    void start_tick(std::function<void()> frame) override {
        // A second call while running keeps the existing frame callback.
        if (timer_) return;
        frame_ = std::move(frame);
        // A source with its own schedule: each frame is due one period after the
        // previous one was due, not after it ran, so the rate holds under load.
        static GSourceFuncs funcs = {
            nullptr, nullptr,
            +[](GSource* source, GSourceFunc, gpointer self) -> gboolean {
                auto* p = static_cast<GtkHudPlatform*>(self);
                // The next due time is set before the frame runs, so a slow frame does not push
                // later frames back.
                p->schedule(source);
                // A copy, so the running callback survives if frame_ is replaced during the call.
                auto frame = p->frame_;
                if (frame) frame();
                // The source runs until stop_tick destroys it.
                return G_SOURCE_CONTINUE;
            },
            nullptr, nullptr, nullptr};
        // A bare GSource dispatches when its ready time arrives; nothing else wakes it.
        GSource* source = g_source_new(&funcs, sizeof(GSource));
        g_source_set_callback(source, nullptr, this, nullptr);
        g_source_set_name(source, "quillora-hud-frame");
        // Seeded with the current time, so the first frame is due one period from now.
        due_ = g_get_monotonic_time();
        schedule(source);
        timer_ = g_source_attach(source, nullptr);
        source_ = source;
        if (!timer_) {
            g_source_unref(source);
            source_ = nullptr;
            throw std::runtime_error("the frame timer could not be attached");
        }
    }

    void stop_tick() override {
        // The fields are cleared before destruction, so tick_running already reads false.
        if (!source_) return;
        GSource* source = source_;
        source_ = nullptr;
        timer_ = 0;
        g_source_destroy(source);
        g_source_unref(source);
    }

    bool tick_running() const override { return timer_ != 0; }

private:
    std::function<void()> on_change_;
    GdkScreen* screen_ = nullptr;
    gulong handler_ = 0;
    void schedule(GSource* source) {
        // The period is in microseconds, the unit of g_get_monotonic_time.
        const gint64 period = gint64(std::lround(TICK_HZ * 1e6));
        gint64 now = g_get_monotonic_time();
        due_ += period;
        // With period 20000 and due_ 1000000: at now 1010000 the frame fires at once and keeps the
        // schedule, but at now 1050000 the source resets to 1070000 instead of running a burst of
        // late frames.
        if (due_ < now - period) due_ = now + period;  // far behind (a stall): start afresh
        g_source_set_ready_time(source, due_);
    }

    guint timer_ = 0;
    GSource* source_ = nullptr;
    gint64 due_ = 0;
    std::function<void()> frame_;
};

}  // namespace

std::unique_ptr<HudPlatform> make_gtk_hud_platform(std::function<void()> on_compositor_change) {
    return std::make_unique<GtkHudPlatform>(std::move(on_compositor_change));
}
