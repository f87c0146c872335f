#pragma once
// The HUD's state machine and lifecycle: states and modes, appearing and
// disappearing with their animations, the frame step, the watchdog that repairs
// a lost panel, the trace lines and the snapshot. It reads time from an injected
// Clock and reaches the window system only through HudPlatform, so it runs
// without a display under test. Main thread only, except set_level_provider.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hud/hud_animation.h"
#include "hud/hud_geometry.h"
#include "hud/hud_panel.h"
#include "hud/hud_scene.h"
#include "hud/hud_watchdog.h"
#include "util/clock.h"

class OverlayCore {
public:
    OverlayCore(Clock& clock, std::unique_ptr<HudPlatform> platform);
    ~OverlayCore();
    OverlayCore(const OverlayCore&) = delete;
    OverlayCore& operator=(const OverlayCore&) = delete;

    // Any thread: kept and polled on the main thread each frame.
    void set_level_provider(std::function<float()> fn);

    void prewarm();
    void set_mode(const std::string& mode);
    void set_state(const std::string& state);
    void set_message(const std::string& text);
    void show();
    void hide();
    // Writes <data folder>/<name>.png unless QUILLORA_HUD_SNAPSHOT is "0".
    void snapshot(const std::string& name = "hud_last");
    // One frame of the tick.
    void tick();
    // The compositor came or went: a panel of the other kind is needed.
    void compositor_changed();

    // What the panel shows now.
    HudScene scene() const;

    // For tests and diagnostics.
    const std::optional<std::string>& state() const { return state_; }
    const std::string& mode() const { return mode_; }
    const std::string& message() const { return message_; }
    bool visible() const { return visible_; }
    bool hover() const { return hover_; }
    bool has_panel() const { return panel_ != nullptr; }
    bool ticking() const { return platform_->tick_running(); }
    HudPanel* panel() const { return panel_.get(); }
    Size notch() const { return notch_; }
    Size base() const { return base_; }
    Size shape() const { return shape_; }
    double spring_until() const { return spring_until_; }
    double smoothed_level() const { return smooth_level_; }
    double animation_time() const { return t_; }
    int renewals() const { return watchdog_.renewals(); }
    std::optional<double> snapshot_due() const { return snap_at_; }
    double status_size() const { return status_size_; }

private:
    bool ready();
    void build();
    std::unique_ptr<HudPanel> forget();
    void renew(const std::string& why);
    void set_state_now(const std::string& state);
    void apply_state(const std::string& state, bool restart_timer);
    void animate_in();
    void present();
    void reposition();
    void check_panel();
    void frame_step(double now);
    void set_path(Size size, bool animated, Spring spring);
    void retarget(bool animated, Spring spring);
    void layout();
    Size target() const;
    double current_level();
    bool hover_test();
    void draw_wave(double now);
    void start_tick();
    void stop_tick();
    void start_spinner(double now);
    void stop_spinner();
    void trace(const std::string& tag);
    void redraw();
    void reset_layers();

    Clock& clock_;
    std::unique_ptr<HudPlatform> platform_;
    std::unique_ptr<HudPanel> panel_;
    bool island_ = false;  // the panel was built whole

    std::optional<std::string> state_;
    std::string mode_ = "dictate";
    std::string message_;
    mutable std::mutex provider_mu_;
    std::function<float()> level_provider_;
    double smooth_level_ = 0;
    bool visible_ = false;
    bool hover_ = false;
    double listen_ts_ = 0;
    std::optional<double> snap_at_;
    PanelWatchdog watchdog_;
    double t_ = 0;
    double status_size_ = 13.5;
    Size notch_{FALLBACK_NOTCH_W, FALLBACK_NOTCH_H};
    Size base_{FALLBACK_NOTCH_W, FALLBACK_NOTCH_H};
    Size shape_{FALLBACK_NOTCH_W, FALLBACK_NOTCH_H};
    double spring_until_ = 0;
    ContentLayout layout_;
    std::optional<double> fade_until_;  // hidden, still collapsing and fading until then

    // The layers' animated values.
    Outline morph_from_, morph_to_;
    Anim morph_ = Anim::still(1);
    Anim panel_alpha_ = Anim::still(0);
    Anim content_opacity_ = Anim::still(0);
    Anim content_drop_ = Anim::still(0);
    Anim spin_ = Anim::still(0);
    Anim pulse_ = Anim::still(1);
    bool spinning_ = false;
    Anim pop_ = Anim::still(1);
    double spinner_opacity_ = 0, wave_opacity_ = 0;
    Wave wave_;
    Rgb wave_colour_ = HUD_INK;
    SceneText timer_, status_, label_;
};

// An error as the log shows it: its type and message, e.g. runtime_error('no screen').
std::string error_repr(const std::exception& e);
