#pragma once
// Key combinations on X11. Every decision comes from XInput2 raw key events read on
// an X connection and thread of the listener's own; a key is taken away from the
// applications by a passive grab held only while that key means something to us:
// Super+Ctrl+V and Super+Ctrl+C for the listener's life, Space while the hold key is
// down, Esc while a dictation is recording. A combination another client already
// grabbed still fires, without being eaten ("listen-only").
#include <memory>

#include "desktop/key_combos.h"

class KeyCombos final : public KeyComboListener {
public:
    enum class Grab { space, escape, paste_last, copy_last };

    // The pump thread that runs the callbacks starts here; listening starts in start().
    explicit KeyCombos(KeyCombosArgs args);
    // Stops, then waits for the callbacks already queued: do not destroy it while
    // holding a lock those callbacks take.
    ~KeyCombos() override;
    KeyCombos(const KeyCombos&) = delete;
    KeyCombos& operator=(const KeyCombos&) = delete;

    // Opens the connection, selects the raw events and takes the lasting grabs before
    // returning; writes "combos: active tap ready" or "combos: listen-only tap ready".
    bool start() override;
    // Ends the event thread (waiting for it) and releases every grab; the callbacks
    // already queued still run on the pump thread, which then ends.
    void stop() override;

    // Some combination could not be grabbed at start and is only listened to.
    bool listen_only() const;
    // The grab for this combination is in place right now (for diagnostics).
    bool grabbed(Grab which) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
