#pragma once
// Everything one frame of the HUD shows, as plain values: what the overlay's
// state machine hands to the drawing. Built and read on the main thread.
#include <string>

#include "hud/hud_geometry.h"
#include "hud/hud_style.h"

struct SceneText {
    enum class Align { left, right, centre };
    std::string text;
    Rect frame;
    double font_size = 13.5;
    bool semibold = false;  // else medium
    Align align = Align::centre;
    Rgb colour = HUD_INK;
    double alpha = 0.95;
    double opacity = 0;     // 0 hidden, 1 shown
    double scale = 1;       // about the frame's centre
};

struct HudScene {
    double panel_alpha = 0;
    Outline outline;
    double content_opacity = 0;
    double content_dy = 0;  // content raised by this many points (y up)
    double spinner_opacity = 0;
    Point spinner_centre;
    double spinner_rotation = 0;  // radians, negative = clockwise on screen
    Wave wave;
    Rgb wave_colour = HUD_INK;
    double wave_opacity = 0;
    SceneText timer, status, label;
};
