#pragma once
// Draws one HUD scene with Cairo and Pango (the system's sans font) onto a
// context whose origin is the panel's top-left corner and whose unit is a panel
// point. Used by the panel window and the snapshot. Main thread (Pango's font
// map is not shared across threads).
#include <cairo.h>

#include "hud/hud_scene.h"

struct DrawOptions {
    // With a compositor the panel is see-through around the island, casts a
    // shadow and fades; without one it is an opaque window shaped to the island.
    bool composited = true;
    // Fill behind everything (the snapshot's grey); none when unset.
    bool backdrop = false;
    double backdrop_r = 0, backdrop_g = 0, backdrop_b = 0;
};

void draw_hud(cairo_t* cr, const HudScene& scene, const DrawOptions& options = {});

// Adds the island outline as a path in panel coordinates (y down).
void add_outline_path(cairo_t* cr, const Outline& outline);
