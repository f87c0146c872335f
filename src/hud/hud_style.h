#pragma once
// The HUD's palette, mode labels and frame period: constants shared by the state
// table, the drawing and the overlay. Plain data, usable from any thread.
#include <optional>
#include <string>

struct Rgb {
    double r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb HUD_BLACK{0.0, 0.0, 0.0};
inline constexpr Rgb HUD_INK{0.98, 0.98, 0.98};
inline constexpr Rgb HUD_DIM{0.72, 0.72, 0.725};
inline constexpr Rgb HUD_TEAL{0.31, 0.87, 0.81};
inline constexpr Rgb HUD_AMBER{1.0, 0.745, 0.36};

// The frame period in seconds (a period, deliberately 0.033 and not 1/30).
inline constexpr double TICK_HZ = 0.033;

struct ModeLabel {
    std::string text;
    Rgb colour;
};

// "HANDS-FREE" in teal for "handsfree", "COMMAND" in amber for "command"; none
// for "dictate" or anything else.
std::optional<ModeLabel> mode_label(const std::string& mode);

// Font sizes of the text layers, in panel points.
inline constexpr double TIMER_FONT = 11.5;
inline constexpr double STATUS_FONT = 13.5;
inline constexpr double LABEL_FONT = 9.5;
