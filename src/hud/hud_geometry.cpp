/*
 * Computes the island's shape and content placement in the panel's y-up space, from a state's
 * target size through hover and breathing growth to the fourteen-point outline that the drawing
 * traces. island_outline builds those points from corner_radius and shoulder_size, and
 * lerp_outline blends two outlines point by point, which works because every outline keeps the
 * same point roles. layout_content places the timer, label, waveform, spinner and status around
 * one centre line in the band below the notch, and wave_bars turns the waveform span and a
 * smoothed level into bars. No state is kept between calls.
 */
#include "hud/hud_geometry.h"

#include <algorithm>
#include <cmath>

namespace {
// CX is the panel's horizontal middle (260) and TOP its top edge (190), so every outline hangs
// down from y = 190.
constexpr double CX = PANEL_W / 2;
constexpr double TOP = PANEL_H;
constexpr double TAU = 6.283185307179586;
}  // namespace

// The smallest of 42 % of the height, 22 points and half the width: w 346, h 92 gives min(38.64,
// 22, 173) = 22, while a 40-tall island gets 16.8.
double corner_radius(double w, double h) { return std::min({0.42 * h, 22.0, w / 2}); }

double shoulder_size(double h) {
    // Measured against the synthesised notch height whatever the real notch is.
    if (h <= 1.02 * FALLBACK_NOTCH_H) return 0;
    // Heights up to 32.64 get no shoulder; an idle island of 32 + 8 = 40 gets 8, and a listening
    // one of 92 is capped at 14.
    return std::min(0.2 * h, 14.0);
}

Outline island_outline(double w, double h) {
    // bottom is TOP minus the height because y grows upward; x0 and x1 sit symmetrically about CX.
    double bottom = TOP - h, x0 = CX - w / 2, x1 = CX + w / 2;
    double r = corner_radius(w, h), s = shoulder_size(h);
    Outline o;
    // Points 0 and 13 lie 4 above the panel's top edge, so the fill reaches past it; 2-3 and 11-12
    // curve from x0 - s and x1 + s into the sides, 5-6 and 8-9 round the bottom corners by r, and
    // with s = 0 the shoulder points collapse onto the corner.
    o.p = {{
        {x0 - s, TOP + 4},
        {x0 - s, TOP},
        {x0, TOP}, {x0, TOP - s},
        {x0, bottom + r},
        {x0, bottom}, {x0 + r, bottom},
        {x1 - r, bottom},
        {x1, bottom}, {x1, bottom + r},
        {x1, TOP - s},
        {x1, TOP}, {x1 + s, TOP},
        {x1 + s, TOP + 4},
    }};
    return o;
}

Outline lerp_outline(const Outline& a, const Outline& b, double t) {
    Outline o;
    // t is not clamped, so values outside 0..1 extrapolate past either outline.
    for (size_t i = 0; i < o.p.size(); ++i)
        o.p[i] = {a.p[i].x + (b.p[i].x - a.p[i].x) * t, a.p[i].y + (b.p[i].y - a.p[i].y) * t};
    return o;
}

double message_width(size_t message_chars) {
    // 10 code points give 137, raised to 210; 40 give 356; 70 give 575, capped at 480.
    return std::min(PANEL_W - 40, std::max(210.0, 64 + 7.3 * double(message_chars)));
}

Size shape_for(const std::string& state, Size notch, size_t message_chars) {
    double w, band;
    if (state == "listening") {
        w = SIZE_LISTENING_W, band = SIZE_LISTENING_BAND;
    } else if (state == "transcribing" || state == "polishing") {
        w = SIZE_PROCESSING_W, band = SIZE_PROCESSING_BAND;
    } else if (state == "done") {
        w = SIZE_DONE_W, band = SIZE_DONE_BAND;
    } else if (state == "message") {
        w = message_width(message_chars);
        band = SIZE_PROCESSING_BAND;
    } else {
        // Unknown states take the idle size; every width is then raised to at least notch.w + 60
        // (245 under the fallback notch), and listening under it is 32 + 60 = 92 tall.
        w = notch.w + 60, band = BAND_IDLE;
    }
    return {std::max(w, notch.w + 60), notch.h + band};
}

Size with_hover(Size base, bool hover) { return hover ? Size{base.w + HOVER_W, base.h + HOVER_H} : base; }

Size breathing_size(Size target, const std::string& state, double smooth) {
    if (state != "listening") return target;
    // Growth scales with the level: smooth 0.5 adds 6 wide and 2 tall.
    return {target.w + BREATHE_W * smooth, target.h + BREATHE_H * smooth};
}

bool needs_reshape(Size from, Size to) {
    return std::fabs(from.w - to.w) > RESHAPE_EPSILON || std::fabs(from.h - to.h) > RESHAPE_EPSILON;
}

Rect text_frame(double x, double cy, double w, double font_size) {
    // A line box 1.32 font sizes tall, centred on cy and lowered by 0.09 font sizes: at 13.5 it is
    // 17.82 tall with its bottom at cy - 10.125.
    double line = 1.32 * font_size;
    return {x, cy - line / 2 - 0.09 * font_size, w, line};
}

ContentLayout layout_content(double w, double h, double notch_h, const std::string& state, bool has_label,
                             double status_size) {
    ContentLayout l;
    double x0 = CX - w / 2, x1 = CX + w / 2;
    double band = h - notch_h;
    // The upper part of the island is the notch's unlit cut-out: centre on the band.
    l.cy = band > 4 ? TOP - notch_h - band / 2 : TOP - h / 2;
    const double inset = 20;
    if (state == "listening") {
        // The timer box starts 60 in from the right edge; the waveform runs from after the label
        // (or the 20 inset) to 74 short of the right edge.
        l.timer = text_frame(x1 - 60, l.cy, 40, TIMER_FONT);
        double left = x0 + inset;
        if (has_label) {
            l.label = text_frame(left, l.cy, LABEL_W, LABEL_FONT);
            left += LABEL_W;
        }
        l.wave = {left, x1 - 74, l.cy};
    } else {
        l.spinner = {x0 + 28, l.cy};
    }
    // The status frame spans the whole island width in every state.
    l.status = text_frame(x0, l.cy, w, status_size);
    return l;
}

bool hover_hit(double px, double py, double panel_x, double panel_y, Size shape) {
    // The shape is centred in the panel width; vertically the test starts at the panel's top with
    // no margin above.
    double x0 = panel_x + (PANEL_W - shape.w) / 2;
    double top = panel_y;
    return px >= x0 - HOVER_MARGIN && px <= x0 + shape.w + HOVER_MARGIN && py >= top &&
           py <= top + shape.h + HOVER_MARGIN;
}

double clamp_level(double raw) {
    // +inf gives 1; -inf and NaN give 0, since NaN > 0 is false.
    if (!std::isfinite(raw)) return raw > 0 ? 1.0 : 0.0;
    return std::clamp(raw, 0.0, 1.0);
}

double smooth_level(double smoothed, double level) {
    // From 0.2 towards 1 the next value is 0.2 + 0.8 × 0.55 = 0.64; from 0.64 towards 0 it is 0.64
    // - 0.64 × 0.16 = 0.5376.
    double k = level > smoothed ? 0.55 : 0.16;
    return smoothed + (level - smoothed) * k;
}

Wave wave_bars(const WaveRect& rect, double t, double smooth, bool hover) {
    Wave wave;
    double span = rect.right - rect.left;
    // Hover boosts the level by 15 %, capped at 1, and alpha runs 0.62..0.95 with it.
    double lvl = std::min(1.0, smooth * (hover ? 1.15 : 1.0));
    wave.alpha = 0.62 + 0.33 * lvl;
    // The negated comparison also rejects a NaN span.
    if (!(span > BAR_PITCH)) return wave;
    double phase = t * WAVE_SPEED * TAU;
    // A 200-point span gives int(22.2) + 1 = 23 bars at a pitch of 200 / 22 ≈ 9.09, so both ends
    // land exactly on left and right.
    int n = std::max(2, int(span / BAR_PITCH) + 1);
    double pitch = span / (n - 1);
    wave.bars.reserve(n);
    for (int i = 0; i < n; ++i) {
        double u = double(i) / (n - 1);
        // The envelope is 0 at both ends and 1 in the middle, so the end bars have zero height.
        double envelope = 0.5 - 0.5 * std::cos(TAU * u);
        double mix = 0.68 * std::sin(TAU * WAVE_CYCLES_A * u - phase) +
                     0.32 * std::sin(TAU * WAVE_CYCLES_B * u - 1.7 * phase + 1.1);
        double magnitude = 0.3 + 0.7 * std::min(1.0, std::fabs(mix));
        // The tallest bar reaches 0.5 × (36 - 2.6) = 16.7 above and below cy.
        double half = 0.5 * (BAR_MAX - BAR_W) * lvl * envelope * magnitude;
        double x = rect.left + i * pitch;
        wave.bars.push_back({x, rect.cy - half, rect.cy + half});
    }
    return wave;
}

Notch measure_notch(const MonitorArea& m) {
    // Only the monitor's x and width are read; cx is in screen coordinates.
    return {m.x + m.w / 2.0, {FALLBACK_NOTCH_W, FALLBACK_NOTCH_H}};
}
