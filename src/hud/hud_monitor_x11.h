#pragma once
// Which monitor the HUD hangs from: the active window's (_NET_ACTIVE_WINDOW),
// else the pointer's, else the primary one. Main thread (GTK's display).
#include <optional>

#include "hud/hud_geometry.h"

typedef struct _GdkDisplay GdkDisplay;

std::optional<MonitorArea> island_monitor_on(GdkDisplay* display);
