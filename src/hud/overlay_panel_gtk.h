#pragma once
// The HUD's window on GTK 3 under X11: an override-redirect POPUP (unmanaged, on
// every workspace, never focused) with an empty input shape so every click goes
// to the window below; see-through with an RGBA visual when a compositor runs,
// else opaque and shaped to the island. Also the frame timer, the pointer and
// the monitor choice. Main thread only.
#include <functional>
#include <memory>

#include "hud/hud_panel.h"

// `on_compositor_change` runs (on the main thread) when a compositor starts or stops.
std::unique_ptr<HudPlatform> make_gtk_hud_platform(std::function<void()> on_compositor_change);
