#pragma once
// The hold-to-talk key as the agent sees it. The agent builds one listener per
// value of the `hotkey` setting and replaces it when the setting changes.
#include <functional>
#include <memory>
#include <string>

class HoldKeyListener {
public:
    virtual ~HoldKeyListener() = default;
    // Begins listening. False (with a line in hotkey.log) when the key cannot be
    // watched, e.g. without an X display; the rest of the program goes on.
    virtual bool start() = 0;
    // Ends listening for good; a stopped listener is not started again.
    virtual void stop() = 0;
    // The key is held as far as the listener knows. Lock-free, callable from any thread.
    virtual bool is_down() const = 0;
};

// on_start / on_stop strictly alternate, beginning with on_start, and run one at a
// time on the listener's own thread, never on the thread that reads key events.
using HoldKeyFactory = std::function<std::unique_ptr<HoldKeyListener>(
    const std::string& key_name, std::function<void()> on_start, std::function<void()> on_stop)>;

// The listener for this desktop (X11).
std::unique_ptr<HoldKeyListener> make_hold_key_listener(const std::string& key_name,
                                                        std::function<void()> on_start,
                                                        std::function<void()> on_stop);

// A Control key is physically down right now; false when that cannot be read.
bool ctrl_held();
// A Shift key is physically down right now; false when that cannot be read. With a
// Control hold key, Shift is what turns a dictation into a command.
bool shift_held();
