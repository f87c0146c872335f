#pragma once
// The program's own synthetic key events (the paste shortcut, Return, the copy
// shortcut) reach its own key listeners like any other key. The injector announces
// each event here before sending it; a listener that sees a matching event consumes
// the announcement and ignores the event, so it is never taken for the user's.
// Events sent by other programs (or by tests standing in for the user) are not
// announced and stay the user's.

// Every listener sees every event, so each consumes an announcement once for itself.
enum class SyntheticKeyReader { hold_key, key_combos, other };

// Announces one press or release of `keycode` about to be sent.
void announce_synthetic_key(int keycode, bool press);
// True (and the announcement is used up for this reader) when this event was
// announced within the last two seconds.
bool consume_synthetic_key(int keycode, bool press,
                           SyntheticKeyReader reader = SyntheticKeyReader::other);
