#pragma once
// The heads-up display as the agent sees it: a mode, a state and a message, shown
// or hidden. Every operation may be called from any thread, returns at once and
// never throws; the real HUD (hud/overlay.h) queues its work onto the GLib main
// loop. The agent repeats these calls on every tick, so each is cheap and
// idempotent when nothing changes.
#include <functional>
#include <string>

class Hud {
public:
    virtual ~Hud() = default;
    // Kept by the HUD and polled on the main thread for the live level (0..1).
    virtual void set_level_provider(std::function<float()> fn) = 0;
    // Builds the panel now, so the first press does not pay for it.
    virtual void prewarm() = 0;
    // "dictate", "handsfree" or "command".
    virtual void set_mode(const std::string& mode) = 0;
    // "listening", "transcribing", "polishing", "message" or "done".
    virtual void set_state(const std::string& state) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // The text the "message" state shows; "" for none.
    virtual void set_message(const std::string& text) = 0;
};

// A HUD that shows nothing: used where no display can carry one.
class NoHud final : public Hud {
public:
    void set_level_provider(std::function<float()>) override {}
    void prewarm() override {}
    void set_mode(const std::string&) override {}
    void set_state(const std::string&) override {}
    void show() override {}
    void hide() override {}
    void set_message(const std::string&) override {}
};
