// The HUD's pure rules: outline, sizes, layout, hover, breathing, waveform,
// smoothing, springs, the watchdog's timing and the state table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hud/hud_animation.h"
#include "hud/hud_geometry.h"
#include "hud/hud_states.h"
#include "hud/hud_watchdog.h"
#include "hud/spring.h"

namespace {
const Size NOTCH{FALLBACK_NOTCH_W, FALLBACK_NOTCH_H};

std::string chars(size_t n) { return std::string(n, 'x'); }
}  // namespace

TEST(HudGeometry, SizePerState) {
    struct Case {
        std::string state;
        Size notch;
        size_t message_chars;
        Size want;
    } cases[] = {
        {"listening", NOTCH, 0, {346, 92}},
        {"transcribing", NOTCH, 0, {272, 76}},
        {"polishing", NOTCH, 0, {272, 76}},
        // Done and short messages ask for less than the notch + 60 and get that.
        {"done", NOTCH, 0, {245, 72}},
        {"message", NOTCH, 10, {245, 76}},
        {"message", NOTCH, 40, {356, 76}},
        {"message", NOTCH, 60, {480, 76}},
        {"message", NOTCH, 10000, {480, 76}},
        {"message", NOTCH, 0, {245, 76}},
        {"message", {100, 32}, 10, {210, 76}},
        {"done", {100, 32}, 0, {226, 72}},
        {"", NOTCH, 0, {245, 40}},
        {"bogus", NOTCH, 0, {245, 40}},
        // A notch wider than 286 widens even the listening island.
        {"listening", {300, 40}, 0, {360, 100}},
        {"done", {300, 40}, 0, {360, 80}},
    };
    for (const auto& c : cases) {
        Size got = shape_for(c.state, c.notch, c.message_chars);
        EXPECT_NEAR(got.w, c.want.w, 1e-9) << c.state << " " << c.message_chars;
        EXPECT_NEAR(got.h, c.want.h, 1e-9) << c.state << " " << c.message_chars;
    }
}

TEST(HudGeometry, MessageWidths) {
    struct Case {
        size_t chars;
        double width;
    } cases[] = {{0, 210}, {10, 210}, {20, 210}, {40, 356}, {57, 480}, {60, 480}, {10000, 480}};
    for (const auto& c : cases) EXPECT_NEAR(message_width(c.chars), c.width, 1e-9) << c.chars;
}

TEST(HudGeometry, OutlineShouldersCornersAndStructure) {
    struct Case {
        double w, h, shoulder, radius;
    } cases[] = {
        {185, 32, 0, 13.44},        // the notch at rest: no shoulders
        {245, 32.64, 0, 13.7088},   // exactly 1.02 x 32: still none
        {245, 32.7, 6.54, 13.734},  // just above: 0.2 x h
        {346, 92, 14, 22},          // capped at 14 and 22
        {30, 92, 14, 15},           // radius never more than half the width
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(shoulder_size(c.h), c.shoulder, 1e-9) << c.h;
        EXPECT_NEAR(corner_radius(c.w, c.h), c.radius, 1e-9) << c.w << "x" << c.h;
        Outline o = island_outline(c.w, c.h);
        double x0 = 260 - c.w / 2, x1 = 260 + c.w / 2;
        // Top flush 4 points above the panel, widened by the shoulders.
        EXPECT_NEAR(o.p[0].x, x0 - c.shoulder, 1e-9);
        EXPECT_NEAR(o.p[0].y, 194, 1e-9);
        EXPECT_NEAR(o.p[13].x, x1 + c.shoulder, 1e-9);
        EXPECT_NEAR(o.p[13].y, 194, 1e-9);
        // The bottom edge at 190 - h, between the corner radii.
        EXPECT_NEAR(o.p[6].y, 190 - c.h, 1e-9);
        EXPECT_NEAR(o.p[6].x, x0 + c.radius, 1e-9);
        EXPECT_NEAR(o.p[7].x, x1 - c.radius, 1e-9);
    }
    // Outlines interpolate point by point.
    Outline a = island_outline(185, 32), b = island_outline(346, 92);
    Outline mid = lerp_outline(a, b, 0.5);
    EXPECT_NEAR(mid.p[6].y, (a.p[6].y + b.p[6].y) / 2, 1e-9);
    Outline over = lerp_outline(a, b, 1.1);  // springs overshoot
    EXPECT_LT(over.p[6].y, b.p[6].y);
}

TEST(HudGeometry, ContentLayout) {
    // Listening in "dictate": wave from 20 inside the left edge to 74 inside the right.
    ContentLayout l = layout_content(346, 92, 32, "listening", false, 13.5);
    EXPECT_NEAR(l.cy, 190 - 32 - 30, 1e-9);
    EXPECT_NEAR(l.wave.left, 87 + 20, 1e-9);
    EXPECT_NEAR(l.wave.right, 433 - 74, 1e-9);
    EXPECT_NEAR(l.timer.x, 433 - 60, 1e-9);
    EXPECT_NEAR(l.timer.w, 40, 1e-9);
    // With a label the wave starts 84 further right.
    ContentLayout labelled = layout_content(346, 92, 32, "listening", true, 13.5);
    EXPECT_NEAR(labelled.label.x, 107, 1e-9);
    EXPECT_NEAR(labelled.wave.left, 107 + 84, 1e-9);
    // Other states: spinner 28 inside the left edge; status spans the island.
    ContentLayout busy = layout_content(272, 76, 32, "transcribing", false, 13.5);
    EXPECT_NEAR(busy.spinner.x, 124 + 28, 1e-9);
    EXPECT_NEAR(busy.spinner.y, 190 - 32 - 22, 1e-9);
    EXPECT_NEAR(busy.status.x, 124, 1e-9);
    EXPECT_NEAR(busy.status.w, 272, 1e-9);
    // A band of 4 or less: centred on the whole island.
    EXPECT_NEAR(layout_content(245, 36, 32, "", false, 13.5).cy, 190 - 18, 1e-9);
    // Text frame: line box 1.32 x size, shifted down 0.09 x size.
    Rect f = text_frame(10, 100, 50, 10);
    EXPECT_NEAR(f.h, 13.2, 1e-9);
    EXPECT_NEAR(f.y, 100 - 6.6 - 0.9, 1e-9);
}

TEST(HudGeometry, HoverMargins) {
    // Panel at (700, 0); island 346 x 92 spans x 787..1133, y 0..92 (y down).
    Size s{346, 92};
    struct Case {
        double x, y;
        bool hover;
    } cases[] = {
        {960, 50, true},   {787 - 8, 50, true},  {787 - 9, 50, false}, {1133 + 8, 50, true},
        {1133 + 9, 50, false}, {960, 92 + 8, true}, {960, 92 + 9, false}, {960, 0, true},
        {960, -1, false},  // nothing above the top edge
    };
    for (const auto& c : cases) EXPECT_EQ(hover_hit(c.x, c.y, 700, 0, s), c.hover) << c.x << "," << c.y;
    EXPECT_EQ(with_hover({346, 92}, true), (Size{364, 99}));
    EXPECT_EQ(with_hover({346, 92}, false), (Size{346, 92}));
}

TEST(HudGeometry, BreathingAndReshapeThreshold) {
    EXPECT_EQ(breathing_size({346, 92}, "listening", 1.0), (Size{358, 96}));
    EXPECT_EQ(breathing_size({346, 92}, "listening", 0.5), (Size{352, 94}));
    EXPECT_EQ(breathing_size({346, 92}, "listening", 0.0), (Size{346, 92}));
    EXPECT_EQ(breathing_size({272, 76}, "transcribing", 1.0), (Size{272, 76}));  // only while listening
    EXPECT_FALSE(needs_reshape({346, 92}, {346.15, 92}));
    EXPECT_TRUE(needs_reshape({346, 92}, {346.16, 92}));
    EXPECT_TRUE(needs_reshape({346, 92}, {346, 91.8}));
}

TEST(HudGeometry, LevelClampAndSmoothing) {
    struct Case {
        double raw, want;
    } cases[] = {
        {0.5, 0.5}, {-1, 0}, {1e9, 1}, {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 1}, {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(clamp_level(c.raw), c.want) << c.raw;
    EXPECT_NEAR(smooth_level(0, 1), 0.55, 1e-12);   // fast attack
    EXPECT_NEAR(smooth_level(1, 0), 0.84, 1e-12);   // slow release
    EXPECT_NEAR(smooth_level(0.5, 0.5), 0.5, 1e-12);
}

TEST(HudGeometry, Waveform) {
    // The listening island in "dictate": 29 bars 9 apart; with a label 19 bars 9.33 apart.
    Wave w = wave_bars({107, 359, 128}, 0.3, 1.0, false);
    ASSERT_EQ(w.bars.size(), 29u);
    EXPECT_NEAR(w.bars[1].x - w.bars[0].x, 9.0, 1e-9);
    EXPECT_NEAR(w.bars.back().x, 359, 1e-9);
    Wave labelled = wave_bars({191, 359, 128}, 0.3, 1.0, false);
    ASSERT_EQ(labelled.bars.size(), 19u);
    EXPECT_NEAR(labelled.bars[1].x - labelled.bars[0].x, 168.0 / 18, 1e-9);
    // The outermost bars are dots; none is taller than BAR_MAX less the caps.
    EXPECT_NEAR(w.bars.front().y1 - w.bars.front().y0, 0, 1e-9);
    EXPECT_NEAR(w.bars.back().y1 - w.bars.back().y0, 0, 1e-9);
    double tallest = 0;
    for (const Bar& b : w.bars) tallest = std::max(tallest, b.y1 - b.y0);
    EXPECT_GT(tallest, 15);
    EXPECT_LE(tallest, BAR_MAX - BAR_W + 1e-9);
    // Silence: a row of dots, dimmer.
    Wave quiet = wave_bars({107, 359, 128}, 0.3, 0.0, false);
    for (const Bar& b : quiet.bars) EXPECT_NEAR(b.y1 - b.y0, 0, 1e-12);
    EXPECT_NEAR(quiet.alpha, 0.62, 1e-12);
    EXPECT_NEAR(w.alpha, 0.95, 1e-12);
    // Hover makes it 15 % livelier (capped at 1).
    Wave calm = wave_bars({107, 359, 128}, 0.3, 0.4, false), lively = wave_bars({107, 359, 128}, 0.3, 0.4, true);
    EXPECT_NEAR((lively.bars[14].y1 - lively.bars[14].y0) / (calm.bars[14].y1 - calm.bars[14].y0), 1.15, 1e-9);
    // A span of 9 or less draws nothing (the caller keeps the previous wave).
    EXPECT_TRUE(wave_bars({100, 109, 128}, 0, 1, false).bars.empty());
    EXPECT_EQ(wave_bars({100, 109.5, 128}, 0, 1, false).bars.size(), 2u);
}

TEST(HudSprings, SettleAndStayWithinTolerance) {
    const Spring springs[] = {{250, 17}, {260, 20}, {300, 22}, {320, 24}, {340, 26}, {300, 14}, {100, 20}, {100, 40}};
    for (const Spring& s : springs) {
        double settle = spring_settling_duration(s);
        EXPECT_GT(settle, 0.1) << s.stiffness << "/" << s.damping;
        EXPECT_LT(settle, 3.0) << s.stiffness << "/" << s.damping;
        // From then on it never leaves the tolerance; just before, it was outside.
        for (double t = settle; t < settle + 3; t += 0.0005)
            ASSERT_LE(std::fabs(spring_progress(s, t) - 1), 0.001) << s.stiffness << "/" << s.damping << " t=" << t;
        EXPECT_GT(std::fabs(spring_progress(s, settle - 0.002) - 1), 0.001 * 0.5);
    }
    // Underdamped springs overshoot; the ratio damping / (2 sqrt(k)) tells how much.
    double peak = 0;
    for (double t = 0; t < 1; t += 0.001) peak = std::max(peak, spring_progress({250, 17}, t));
    EXPECT_GT(peak, 1.1);
    EXPECT_EQ(spring_progress({250, 17}, 0), 0);
    // Less damping settles later.
    EXPECT_GT(spring_settling_duration({300, 14}), spring_settling_duration({300, 22}));
}

TEST(HudAnimations, TimedLoopAndSpring) {
    Anim fade = Anim::timed(1, 0, 0.34, Easing::ease_in, 10);
    EXPECT_EQ(fade.value(10), 1);
    EXPECT_GT(fade.value(10.17), 0.5);  // ease-in: slow start
    EXPECT_EQ(fade.value(10.34), 0);
    EXPECT_TRUE(fade.finished(10.34));
    Anim pulse = Anim::loop(1.0, 0.5, 0.8, Easing::ease_in_out, true, 0);
    EXPECT_NEAR(pulse.value(0.8), 0.5, 1e-6);
    EXPECT_NEAR(pulse.value(1.6), 1.0, 1e-6);  // and back
    EXPECT_FALSE(pulse.finished(1e6));
    Anim pop = Anim::springy(0.72, 1.0, {300, 14}, 0);
    EXPECT_NEAR(pop.value(0), 0.72, 1e-9);
    EXPECT_EQ(pop.value(pop.end()), 1.0);
}

TEST(HudWatchdog, GraceIntervalAndRebuildLimit) {
    PanelWatchdog w;
    w.appeared(100);
    EXPECT_FALSE(w.due(100.2));   // grace period
    EXPECT_FALSE(w.due(100.345));
    EXPECT_TRUE(w.due(100.355));
    EXPECT_FALSE(w.due(100.6));   // at least 0.5 s apart
    EXPECT_FALSE(w.due(100.85));
    EXPECT_TRUE(w.due(100.86));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(w.may_rebuild());
        EXPECT_EQ(w.count_rebuild(), i);
    }
    EXPECT_FALSE(w.may_rebuild());
    w.appeared(200);  // a rebuild re-appears without resetting the count
    EXPECT_FALSE(w.may_rebuild());
    w.reset_count();  // an appearance from hidden does
    EXPECT_TRUE(w.may_rebuild());
}

TEST(HudStates, StateTable) {
    struct Case {
        std::string state, mode;
        bool wave, spinner, status, spin, label;
        std::string text;
        double size;
        Rgb colour;
    } cases[] = {
        {"listening", "dictate", true, false, false, false, false, "", 0, HUD_INK},
        {"listening", "handsfree", true, false, false, false, true, "", 0, HUD_INK},
        {"transcribing", "command", false, true, true, true, false, "Transcribing", 13.5, HUD_INK},
        {"polishing", "dictate", false, true, true, true, false, "Polishing", 13.5, HUD_DIM},
        {"polishing", "command", false, true, true, true, false, "Writing", 13.5, HUD_DIM},
        {"message", "dictate", false, false, true, false, false, "hello", 13.0, HUD_INK},
        {"done", "dictate", false, false, true, false, false, "\u2713", 17.0, HUD_INK},
        {"weird", "dictate", false, false, false, false, false, "", 0, HUD_INK},
    };
    for (const auto& c : cases) {
        StateLook l = look_for(c.state, c.mode, "hello");
        EXPECT_EQ(l.wave, c.wave) << c.state;
        EXPECT_EQ(l.spinner, c.spinner) << c.state;
        EXPECT_EQ(l.status, c.status) << c.state;
        EXPECT_EQ(l.spin, c.spin) << c.state;
        EXPECT_EQ(l.label, c.label) << c.state << " " << c.mode;
        EXPECT_EQ(l.status_text, c.text) << c.state;
        EXPECT_EQ(l.status_size, c.size) << c.state;
        if (c.status) EXPECT_EQ(l.status_colour, c.colour) << c.state;
    }
    EXPECT_TRUE(look_for("done", "dictate", "").pop);
    EXPECT_EQ(mode_label("handsfree")->text, "HANDS-FREE");
    EXPECT_EQ(mode_label("handsfree")->colour, HUD_TEAL);
    EXPECT_EQ(mode_label("command")->text, "COMMAND");
    EXPECT_EQ(mode_label("command")->colour, HUD_AMBER);
    EXPECT_FALSE(mode_label("dictate"));
}

TEST(HudStates, ElapsedTextAndKeyGlyphs) {
    struct Case {
        double s;
        std::string want;
    } cases[] = {{0, "0:00"}, {7.9, "0:07"}, {65, "1:05"}, {720, "12:00"}, {-3, "0:00"},
                 {std::numeric_limits<double>::quiet_NaN(), "0:00"}};
    for (const auto& c : cases) EXPECT_EQ(elapsed_text(c.s), c.want) << c.s;
    EXPECT_EQ(linux_key_glyphs("Something went wrong \u00b7 \u2318\u2303V to retry"),
              "Something went wrong \u00b7 Super+Ctrl+V to retry");
    EXPECT_EQ(linux_key_glyphs("\u2318\u2303C copies, \u2318V pastes, \u2318 alone stays"),
              "Super+Ctrl+C copies, Ctrl+V pastes, \u2318 alone stays");
}
