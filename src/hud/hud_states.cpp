/*
 * Maps a HUD state and mode to what the state shows, formats the listening timer and rewrites key
 * glyphs in messages into Linux key names. look_for returns a StateLook whose flags are all off
 * for any state it does not list, so unknown states show nothing. Every function works only on its
 * arguments.
 */
#include "hud/hud_states.h"

#include <cmath>
#include <cstdio>

std::optional<ModeLabel> mode_label(const std::string& mode) {
    if (mode == "handsfree") return ModeLabel{"HANDS-FREE", HUD_TEAL};
    if (mode == "command") return ModeLabel{"COMMAND", HUD_AMBER};
    return std::nullopt;
}

bool mode_shows_in(const std::string& state) {
    return state == "listening" || state == "transcribing" || state == "polishing";
}

StateLook look_for(const std::string& state, const std::string& mode, const std::string& message) {
    StateLook l;
    if (state == "listening") {
        // Listening shows the label only for modes that have one, and always the waveform.
        l.label = mode_label(mode).has_value();
        l.wave = true;
    } else if (state == "transcribing") {
        l.spinner = true;
        l.status = true;
        l.status_text = "Transcribing";
        l.status_size = 13.5;
        l.status_colour = HUD_INK;
        l.status_alpha = 0.95;
        l.spin = true;
    } else if (state == "polishing") {
        l.spinner = true;
        l.status = true;
        // In command mode the polishing status reads "Writing".
        l.status_text = mode == "command" ? "Writing" : "Polishing";
        l.status_size = 13.5;
        l.status_colour = HUD_DIM;
        l.status_alpha = 0.96;
        l.spin = true;
    } else if (state == "message") {
        l.status = true;
        l.status_text = message;
        l.status_size = 13.0;
        l.status_colour = HUD_INK;
        l.status_alpha = 0.96;
    } else if (state == "done") {
        l.status = true;
        // Done shows a check mark at 17 points and is the only state that pops its text in.
        l.status_text = "\u2713";
        l.status_size = 17.0;
        l.status_colour = HUD_INK;
        l.status_alpha = 0.95;
        l.pop = true;
    }
    return l;
}

std::string elapsed_text(double seconds) {
    // Negative, NaN and infinite times become 0; 727.9 floors to 727 and prints "12:07".
    long s = (std::isfinite(seconds) && seconds > 0) ? static_cast<long>(std::floor(seconds)) : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string linux_key_glyphs(const std::string& text) {
    static const std::pair<std::string, std::string> glyphs[] = {
        {"\u2318\u2303V", "Super+Ctrl+V"},
        {"\u2318\u2303C", "Super+Ctrl+C"},
        {"\u2318V", "Ctrl+V"},
    };
    std::string out;
    out.reserve(text.size());
    // The scan walks bytes; an unmatched byte is copied alone, so multi-byte characters pass
    // through unchanged in order, and near the end compare sees a shorter substring and fails to
    // match.
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [from, to] : glyphs) {
            if (text.compare(i, from.size(), from) == 0) {
                out += to;
                i += from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}
