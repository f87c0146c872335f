#pragma once
// Hold-to-talk key on X11: XInput2 raw key events on the root window, read on an X
// connection and thread of the listener's own. Nothing is grabbed, so the key still
// reaches the applications.
#include <functional>
#include <memory>
#include <string>

#include "desktop/hotkey.h"

class HoldToTalk final : public HoldKeyListener {
public:
    // The pump thread that runs on_start / on_stop starts here; listening starts in start().
    HoldToTalk(std::string key_name, std::function<void()> on_start, std::function<void()> on_stop);
    // Stops, then waits for the callbacks already queued: do not destroy it while
    // holding a lock those callbacks take.
    ~HoldToTalk() override;
    HoldToTalk(const HoldToTalk&) = delete;
    HoldToTalk& operator=(const HoldToTalk&) = delete;

    // Opens the connection and selects the raw events before returning, so every key
    // event after a successful start() is seen.
    bool start() override;
    // Ends the event thread (waiting for it) and closes the connection; the callbacks
    // already queued still run on the pump thread, which then ends.
    void stop() override;
    bool is_down() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
