#pragma once
// Synthetic key chords through XTest, announced to the program's own key
// listeners (synthetic_keys.h) before each event is sent.
#include <string>
#include <vector>

// Presses `modifiers` in order, taps `key` and releases the modifiers in reverse
// order; names are X keysym names ("Control_L", "Shift_L", "v", "Return").
// Modifier keys held down at that moment would change the chord, so they are
// released first and pressed again afterwards; a modifier held on a physical
// keyboard, which the X server does not let XTest release, is waited for (at most
// half a second) instead. Throws std::runtime_error when the X display or the
// XTest extension is missing or a name has no key.
void send_chord(const std::vector<std::string>& modifiers, const std::string& key);
