#pragma once
// The key combinations that accompany the hold-to-talk key, as the agent sees them.
#include <functional>
#include <memory>
#include <string>

struct KeyCombosArgs {
    // Queries, asked on the listener's event thread at each key: each must answer at
    // once without taking a lock. A missing query answers false.
    std::function<bool()> ptt_down;      // the hold key is down
    std::function<bool()> is_recording;  // a dictation is open
    std::function<bool()> is_busy;       // a dictation is open or still being processed
    std::function<bool()> command_enabled = [] { return true; };

    // Callbacks, run one at a time in the order fired on the listener's own thread.
    std::function<void()> on_lock;        // Space while the hold key is down
    std::function<void()> on_command;     // Control while the hold key is down
    std::function<void()> on_cancel;      // Esc while busy
    std::function<void()> on_paste_last;  // Super+Ctrl+V
    std::function<void()> on_copy_last;   // Super+Ctrl+C
    std::function<void()> on_other_key;   // any other non-modifier key during a hold

    // The hold key is itself a Control key (see hold_key_is_control()).
    bool ptt_is_ctrl = false;
    // The `hotkey` setting: the hold key's own presses are never combination keys, and
    // a modifier hold key is part of the state Space and Esc arrive with.
    std::string hold_key;
};

class KeyComboListener {
public:
    virtual ~KeyComboListener() = default;
    // Begins listening. False (with a line in hotkey.log) when no key can be watched.
    virtual bool start() = 0;
    // Ends listening for good and gives every grabbed key back.
    virtual void stop() = 0;
};

using KeyCombosFactory = std::function<std::unique_ptr<KeyComboListener>(KeyCombosArgs)>;

// The listener for this desktop (X11).
std::unique_ptr<KeyComboListener> make_key_combo_listener(KeyCombosArgs args);
