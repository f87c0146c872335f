#pragma once
// The island's geometry in the panel's own space (points, origin at the panel's
// bottom-left corner, y up; the panel's top edge is the screen's top edge): the
// outline, the size of each state, content layout, hover, breathing, the
// waveform and level smoothing. Pure functions, callable from any thread.
#include <array>
#include <string>
#include <vector>

#include "hud/hud_style.h"

inline constexpr double PANEL_W = 520.0, PANEL_H = 190.0;
inline constexpr double FALLBACK_NOTCH_W = 185.0, FALLBACK_NOTCH_H = 32.0;
inline constexpr double SIZE_LISTENING_W = 346.0, SIZE_LISTENING_BAND = 60.0;
inline constexpr double SIZE_PROCESSING_W = 272.0, SIZE_PROCESSING_BAND = 44.0;
inline constexpr double SIZE_DONE_W = 226.0, SIZE_DONE_BAND = 40.0;
inline constexpr double BAND_IDLE = 8.0;
inline constexpr double HOVER_W = 18.0, HOVER_H = 7.0;
inline constexpr double BREATHE_W = 12.0, BREATHE_H = 4.0;
inline constexpr double BAR_W = 2.6;
inline constexpr double BAR_PITCH = 9.0;
inline constexpr double BAR_MAX = 36.0;
inline constexpr double WAVE_CYCLES_A = 2.15, WAVE_CYCLES_B = 4.6;
inline constexpr double WAVE_SPEED = 2.4;
inline constexpr double LABEL_W = 84.0;
inline constexpr double HOVER_MARGIN = 8.0;
// Size changes this small are not worth redrawing the outline for.
inline constexpr double RESHAPE_EPSILON = 0.15;

struct Size {
    double w = 0, h = 0;
    bool operator==(const Size&) const = default;
};
struct Point {
    double x = 0, y = 0;
};
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;  // y: bottom edge (y up)
};

// The island outline. Every size has the same fourteen points in the same roles,
// so one outline interpolates into another:
//   0 move, 1 line, 2-3 quad (control, end), 4 line, 5-6 quad, 7 line, 8-9 quad,
//   10 line, 11-12 quad, 13 line, then close.
struct Outline {
    std::array<Point, 14> p{};
};

Outline island_outline(double w, double h);
// a + (b - a) * t, point by point (t may overshoot for springs).
Outline lerp_outline(const Outline& a, const Outline& b, double t);
// The bottom corner radius and shoulder size the outline uses.
double corner_radius(double w, double h);
double shoulder_size(double h);

// The width a message asks for: 64 + 7.3 per code point, within 210..480.
double message_width(size_t message_chars);
// Target size of a state under a notch; `message_chars` counts code points. No
// state is narrower than the notch plus 60.
Size shape_for(const std::string& state, Size notch, size_t message_chars);
// `base` grown by the hover allowance while hovering.
Size with_hover(Size base, bool hover);
// The breathing size while listening: grows with the smoothed level.
Size breathing_size(Size target, const std::string& state, double smooth_level);
// True when the two sizes differ by more than RESHAPE_EPSILON in width or height.
bool needs_reshape(Size from, Size to);

Rect text_frame(double x, double cy, double w, double font_size);

struct WaveRect {
    double left = 0, right = 0, cy = 0;
};
struct ContentLayout {
    double cy = 0;
    Rect timer, label, status;
    WaveRect wave;
    Point spinner;
};
// Layout for an island of (w, h) under a notch of height notch_h.
ContentLayout layout_content(double w, double h, double notch_h, const std::string& state, bool has_label,
                             double status_size);

// Hover in screen coordinates (y down): the island of `shape` hangs from the
// panel's top edge at (panel_x, panel_y); a margin of 8 to the left, right and
// below counts, none above.
bool hover_hit(double px, double py, double panel_x, double panel_y, Size shape);

// The raw level clamped to 0..1; NaN and infinities count as silence.
double clamp_level(double raw);
// One frame of smoothing: fast attack (0.55), slow release (0.16).
double smooth_level(double smoothed, double level);

struct Bar {
    double x = 0, y0 = 0, y1 = 0;
};
struct Wave {
    std::vector<Bar> bars;
    double alpha = 0;
};
// The waveform at animation time t; empty (keep the previous one) when the span
// is 9 points or less.
Wave wave_bars(const WaveRect& rect, double t, double smooth_level, bool hover);

// A monitor's area in screen coordinates (y down).
struct MonitorArea {
    int x = 0, y = 0, w = 0, h = 0;
};
struct Notch {
    double cx = 0;  // screen coordinates
    Size size;
};
// Linux displays report no camera notch: every monitor gets the synthesised
// 185 x 32 notch at the middle of its top edge.
Notch measure_notch(const MonitorArea& monitor);
