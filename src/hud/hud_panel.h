#pragma once
// What the overlay's state machine needs from the windowing system: a panel to
// draw the scene in, the monitor to hang it from, the pointer and a frame timer.
// The GTK form is in overlay_panel_gtk.h; unit tests pass a fake. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hud/hud_geometry.h"
#include "hud/hud_scene.h"

// Whether the window system really shows the panel.
enum class PanelHealth {
    ok,
    unmapped,      // not mapped although it should show
    not_viewable,  // mapped, but an ancestor is not
    covered,       // a normal window is stacked above it over the island
    unknown,       // cannot be told
};
const char* panel_health_text(PanelHealth h);

struct PanelFacts {
    bool on_screen = false;  // mapped and viewable
    int x = 0, y = 0;        // origin, screen coordinates
    bool has_screen = false; // its monitor still exists
};

class HudPanel {
public:
    virtual ~HudPanel() = default;
    virtual void move_to(int x, int y) = 0;
    // Maps it if needed and raises it above every other window, never taking focus.
    virtual void present() = 0;
    virtual void order_out() = 0;
    virtual PanelHealth health(Size island) = 0;
    // The scene changed: draw it again.
    virtual void redraw() = 0;
    virtual PanelFacts facts() = 0;
};

class HudPlatform {
public:
    virtual ~HudPlatform() = default;
    // The monitor to hang the island from; none when there is no screen.
    virtual std::optional<MonitorArea> island_monitor() = 0;
    // A new panel (not yet shown) that draws what `scene` returns; throws on failure.
    virtual std::unique_ptr<HudPanel> build_panel(std::function<HudScene()> scene) = 0;
    // The pointer in screen coordinates; none when it cannot be read.
    virtual std::optional<Point> pointer() = 0;
    // A repeating frame timer every TICK_HZ; throws when none can be made.
    virtual void start_tick(std::function<void()> frame) = 0;
    virtual void stop_tick() = 0;
    virtual bool tick_running() const = 0;
};
