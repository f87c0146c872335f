#pragma once
// What each HUD state shows: the state table, the listening timer's text and the
// Linux form of key glyphs in messages. Pure functions, callable from any thread.
#include <string>

#include "hud/hud_style.h"

struct StateLook {
    bool label = false;       // the mode label (only when the mode has one)
    bool wave = false;        // waveform and timer
    bool spinner = false;
    bool status = false;      // the status text is shown
    std::string status_text;  // "" for none
    double status_size = 0;   // 0: unchanged
    Rgb status_colour = HUD_INK;
    double status_alpha = 0;  // 0: unchanged
    bool spin = false;        // spinner spin and status pulse run
    bool pop = false;         // the status text pops in
};

// The look of `state` in `mode`; `message` is what the "message" state shows.
StateLook look_for(const std::string& state, const std::string& mode, const std::string& message);

// True for "listening", "transcribing" and "polishing": the states a mode change redraws.
bool mode_shows_in(const std::string& state);

// Whole seconds since the start, never negative, as "M:SS" ("0:07", "12:00").
std::string elapsed_text(double seconds);

// Key glyphs written the way Linux keyboards name them: "⌘⌃V" → "Super+Ctrl+V",
// "⌘⌃C" → "Super+Ctrl+C", "⌘V" → "Ctrl+V"; every other character stays.
std::string linux_key_glyphs(const std::string& text);
