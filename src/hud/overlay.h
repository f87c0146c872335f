#pragma once
// The real HUD: a black island at the top centre of the active monitor, drawn
// with GTK 3 and Cairo. Every Hud operation may be called from any thread: the
// work is queued onto the GLib main loop (or runs at once on the main thread),
// failures are logged to overlay.log and never reach the caller. Construct and
// destroy it through create_overlay / make_hud on the main thread, after GTK
// has been initialised.
#include <memory>
#include <string>

#include "hud/hud.h"
#include "util/clock.h"

class OverlayCore;

class Overlay final : public Hud {
public:
    ~Overlay() override;
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    void set_level_provider(std::function<float()> fn) override;
    void prewarm() override;
    void set_mode(const std::string& mode) override;
    void set_state(const std::string& state) override;
    void show() override;
    void hide() override;
    void set_message(const std::string& text) override;
    // Main thread only: writes <data folder>/<name>.png now (unless
    // QUILLORA_HUD_SNAPSHOT is "0"). One is written 0.7 s after each appearance.
    void snapshot(const std::string& name = "hud_last");

    // Main thread only: the state machine behind it, for diagnostics and tests.
    OverlayCore& core() { return *core_; }

private:
    friend struct OverlayResult create_overlay(Clock& clock);
    explicit Overlay(Clock& clock);
    void dispatch(const char* what, std::function<void(OverlayCore&)> work);

    std::shared_ptr<OverlayCore> core_;
};

struct OverlayResult {
    std::unique_ptr<Overlay> overlay;  // null on failure
    std::string error;                 // why there is none
};

// Main thread: the overlay on GTK's default display, or why it cannot be had.
OverlayResult create_overlay(Clock& clock = system_clock());

// Main thread: the overlay, or, where no display can carry one, a HUD that shows
// nothing; the first fallback in a process is logged to overlay.log.
std::unique_ptr<Hud> make_hud(Clock& clock = system_clock());
