/*
 * Drives the HUD's island on the main thread through states, modes and visibility. Public calls
 * update state_, mode_ and message_. apply_state then turns that combination into text layers,
 * spinner and wave flags and a target size, and set_path morphs the outline toward that size on a
 * spring. While the HUD is visible, or a hide is still fading, the platform's tick calls tick.
 * Each tick smooths the level, tests hover, redraws the waveform and breathing size and runs the
 * watchdog. Panels are built lazily by ready and replaced by renew on show, on a compositor change
 * or when the watchdog finds the panel lost, and renew replays the last state onto the new panel.
 */
#include "hud/overlay_core.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>

#include "data/logs.h"
#include "data/paths.h"
#include "hud/hud_snapshot.h"
#include "hud/hud_states.h"
#include "util/utf8.h"

namespace {
constexpr Spring OPEN{250, 17};
constexpr Spring CLOSE{320, 24};
constexpr Spring COLLAPSE{340, 26};
constexpr Spring HOVER{300, 22};
constexpr Spring DROP{260, 20};
constexpr Spring POP{300, 14};
// One full turn in radians; the spinner rotates from 0 to -TAU each loop.
constexpr double TAU = 6.283185307179586;

std::string yes_no(bool b) { return b ? "True" : "False"; }

// snprintf truncates to 63 characters, which is ample for the single numbers formatted here.
std::string fmt(const char* format, double a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}
}  // namespace

// Demangles the dynamic type name and falls back to the raw name if that fails, then strips a
// leading "std::"; a std::runtime_error("x") becomes runtime_error('x'). free is given null when
// demangling fails, which is harmless.
std::string error_repr(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string type = status == 0 && name ? name : mangled;
    std::free(name);
    if (type.rfind("std::", 0) == 0) type = type.substr(5);
    return type + "('" + e.what() + "')";
}

OverlayCore::OverlayCore(Clock& clock, std::unique_ptr<HudPlatform> platform)
    : clock_(clock), platform_(std::move(platform)) {
    // The morph endpoints start at the fallback size, so scene() has a valid outline before any
    // panel is built.
    morph_from_ = morph_to_ = island_outline(shape_.w, shape_.h);
    timer_.font_size = TIMER_FONT;
    timer_.colour = HUD_DIM;
    timer_.align = SceneText::Align::right;
    status_.font_size = STATUS_FONT;
    label_.font_size = LABEL_FONT;
    label_.semibold = true;
    label_.colour = HUD_TEAL;
    label_.align = SceneText::Align::left;
}

OverlayCore::~OverlayCore() {
    try {
        stop_tick();
    } catch (...) {
    }
}

void OverlayCore::set_level_provider(std::function<float()> fn) {
    std::lock_guard<std::mutex> lock(provider_mu_);
    level_provider_ = std::move(fn);
}

// --- panel lifetime -----------------------------------------------------------------

bool OverlayCore::ready() {
    // A panel without island_ is left behind when build threw after build_panel; it is hidden and
    // dropped before a fresh attempt.
    if (panel_ && island_) return true;
    if (panel_) {
        log_overlay("discarding a half-built panel and rebuilding");
        try {
            panel_->order_out();
        } catch (...) {
        }
        forget();
    }
    // On failure nothing is kept, and callers skip their work; the next call to ready tries
    // building again.
    try {
        build();
        return true;
    } catch (const std::exception& e) {
        log_overlay("build failed: " + error_repr(e));
        forget();
        return false;
    }
}

void OverlayCore::build() {
    auto monitor = platform_->island_monitor();
    if (!monitor) throw std::runtime_error("no screen to build the island on");
    Notch notch = measure_notch(*monitor);
    // All three sizes start at the notch, so the island begins collapsed into it.
    notch_ = base_ = shape_ = notch.size;
    reset_layers();
    // The panel calls back into this core for its scene whenever it draws or reshapes.
    panel_ = platform_->build_panel([this] { return scene(); });
    // Centres the panel on the notch's centre x and pins it to the monitor's top edge; lround
    // rounds a half pixel away from zero.
    panel_->move_to(int(std::lround(notch.cx - PANEL_W / 2)), monitor->y);
    // Set only after the move succeeds, so a throw before this point leaves the half-built state
    // that ready detects.
    island_ = true;
    layout();
}

void OverlayCore::reset_layers() {
    morph_from_ = morph_to_ = island_outline(shape_.w, shape_.h);
    morph_ = Anim::still(1);
    spring_until_ = 0;
    panel_alpha_ = Anim::still(0);
    content_opacity_ = Anim::still(0);
    content_drop_ = Anim::still(0);
    pop_ = Anim::still(1);
    spin_ = Anim::still(0);
    pulse_ = Anim::still(1);
    spinning_ = false;
    spinner_opacity_ = wave_opacity_ = 0;
    wave_ = {};
    timer_.text.clear();
    timer_.opacity = 0;
    status_.text.clear();
    status_.opacity = 0;
    label_.text.clear();
    label_.opacity = 0;
    fade_until_.reset();
}

// Hands the old panel back unhidden so the caller chooses when to hide it; clearing visible_ makes
// the next show animate in.
std::unique_ptr<HudPanel> OverlayCore::forget() {
    auto old = std::move(panel_);
    island_ = false;
    visible_ = false;
    return old;
}

// Builds the replacement while the old panel is still held, then hides the old one only after the
// new one exists. The old panel is destroyed when it leaves scope at the end.
void OverlayCore::renew(const std::string& why) {
    auto old_state = state_;
    auto old = forget();
    try {
        build();
    } catch (const std::exception& e) {
        log_overlay("renew (" + why + "): build failed: " + error_repr(e));
        forget();
    }
    // Cleared because set_state_now ignores a repeat of the current state. Without this the replay
    // would do nothing; if the build failed, the state is dropped.
    state_.reset();
    if (old_state && panel_) set_state_now(*old_state);
    if (old) {
        try {
            old->order_out();
        } catch (...) {
        }
    }
    // The old panel's window goes with it here.
}

// Nothing to replace without a panel. A panel that was showing comes back at once at its full
// target size, with no appearing animation.
void OverlayCore::compositor_changed() {
    if (!panel_) return;
    bool was_visible = visible_;
    log_overlay("compositor changed: rebuilding the panel");
    renew("compositor");
    if (!was_visible || !ready()) return;
    visible_ = true;
    reposition();
    set_path(target(), false, {});
    panel_alpha_ = Anim::still(1);
    content_opacity_ = Anim::still(1);
    present();
    start_tick();
}

// --- states and modes -----------------------------------------------------------------

void OverlayCore::set_state(const std::string& state) { set_state_now(state); }

void OverlayCore::set_state_now(const std::string& state) {
    if (state_ && *state_ == state) return;
    if (!ready()) return;  // not recorded: the next call tries again
    state_ = state;
    apply_state(state, true);
}

// restart_timer is false for mode and message changes, so the listening timer keeps counting from
// listen_ts_.
void OverlayCore::apply_state(const std::string& state, bool restart_timer) {
    double now = clock_.now();
    StateLook look = look_for(state, mode_, message_);
    auto label = mode_label(mode_);
    if (look.label && label) {
        label_.text = label->text;
        label_.colour = label->colour;
        label_.alpha = 1;
        label_.opacity = 1;
    } else {
        label_.opacity = 0;
    }
    wave_opacity_ = look.wave ? 1 : 0;
    timer_.opacity = look.wave ? 1 : 0;
    wave_colour_ = mode_ == "command" ? HUD_AMBER : HUD_INK;
    if (look.wave) {
        if (restart_timer) listen_ts_ = now;
        // With listen_ts_ 10.0 and now 12.5, the timer shows elapsed_text(2.5).
        timer_.text = elapsed_text(now - listen_ts_);
    }
    spinner_opacity_ = look.spinner ? 1 : 0;
    status_.text = look.status_text;
    // A look without a size keeps the previous status size; status_size_ also feeds layout.
    if (look.status_size > 0) status_size_ = status_.font_size = look.status_size;
    // A zero alpha in the look leaves the previous status colour and alpha in place.
    if (look.status_alpha > 0) {
        status_.colour = look.status_colour;
        status_.alpha = look.status_alpha;
    }
    status_.opacity = look.status ? 1 : 0;
    if (look.spin) start_spinner(now); else stop_spinner();

    base_ = shape_for(state, notch_, utf8_length(message_));
    Size goal = target();
    // Growing taller uses the OPEN spring; equal or shorter heights use CLOSE.
    retarget(true, shape_.h < goal.h ? OPEN : CLOSE);
    layout();
    // The status text springs from 0.72 to full scale when the look asks for a pop.
    pop_ = look.pop ? Anim::springy(0.72, 1.0, POP, now) : Anim::still(1);
    redraw();
}

void OverlayCore::set_mode(const std::string& mode) {
    if (mode == mode_) return;
    mode_ = mode;
    // Re-applied only when the current state shows the mode, and without restarting the timer.
    if (state_ && mode_shows_in(*state_) && panel_ && island_) apply_state(*state_, false);
}

void OverlayCore::set_message(const std::string& text) {
    // Repaired and converted before storing, so message() returns the converted text. It is kept
    // even outside the message state, for when that state arrives.
    message_ = linux_key_glyphs(utf8_repair(text));
    if (state_ && *state_ == "message" && panel_ && island_) apply_state("message", false);
}

void OverlayCore::start_spinner(double now) {
    // Spinner turns from 0 to -TAU every 0.9 s; pulse_ runs between 1.0 and 0.5 over 0.8 s and
    // scales the status opacity in scene().
    spin_ = Anim::loop(0, -TAU, 0.9, Easing::linear, false, now);
    pulse_ = Anim::loop(1.0, 0.5, 0.8, Easing::ease_in_out, true, now);
    spinning_ = true;
}

void OverlayCore::stop_spinner() {
    spin_ = Anim::still(0);
    pulse_ = Anim::still(1);
    spinning_ = false;
}

// --- appearing and disappearing -------------------------------------------------------

void OverlayCore::prewarm() { ready(); }

// Every appearance from hidden starts on a freshly built panel with the watchdog's rebuild count
// reset.
void OverlayCore::show() {
    if (!visible_) {
        renew("show");
        watchdog_.reset_count();
    }
    if (!ready()) return;
    // A show with no state defaults to listening.
    if (!state_) set_state_now("listening");
    reposition();
    if (!visible_) {
        visible_ = true;
        animate_in();
    } else {
        // Already visible: just ensure the panel is up and ticking, without replaying the
        // appearing animation.
        present();
        start_tick();
    }
}

void OverlayCore::animate_in() {
    double now = clock_.now();
    fade_until_.reset();
    // Jumps to the notch size first, so the retarget below springs the island open out of the
    // notch.
    set_path(notch_, false, {});
    spring_until_ = 0;
    panel_alpha_ = Anim::still(1);
    if (panel_) panel_->present();
    watchdog_.appeared(now);
    retarget(true, OPEN);
    // Content fades in over 0.22 s while dropping from 10 down to 0.
    content_opacity_ = Anim::timed(0, 1, 0.22, Easing::ease_out, now);
    content_drop_ = Anim::springy(10, 0, DROP, now);
    start_tick();
    trace("shown");
    // tick writes the snapshot once this time passes.
    snap_at_ = now + 0.7;
    redraw();
}

void OverlayCore::hide() {
    if (!visible_) return;
    double now = clock_.now();
    stop_spinner();
    visible_ = false;
    hover_ = false;
    // Clearing the state lets the next show default to listening and makes a repeated set_state
    // apply again.
    state_.reset();
    snap_at_.reset();
    if (!panel_) {
        stop_tick();
        return;
    }
    trace("hiding");
    // Fades from the current opacity, so hiding mid-fade-in does not jump.
    content_opacity_ = Anim::timed(content_opacity_.value(now), 0, 0.12, Easing::linear, now);
    set_path(notch_, true, COLLAPSE);
    panel_alpha_ = Anim::timed(1, 0, 0.34, Easing::ease_in, now);
    // The tick runs on until the collapse and the fade have settled, then stops.
    fade_until_ = std::max(panel_alpha_.end(), spring_until_);
    start_tick();
    redraw();
}

// Restores a panel that has left every monitor, and cancels a fade-out that is still heading
// toward zero.
void OverlayCore::present() {
    if (!panel_) return;
    if (!panel_->facts().has_screen) reposition();
    panel_->present();
    if (panel_alpha_.target() < 0.99) panel_alpha_ = Anim::still(1);
    if (content_opacity_.target() < 1) content_opacity_ = Anim::still(1);
}

void OverlayCore::reposition() {
    if (!panel_) return;
    auto monitor = platform_->island_monitor();
    if (!monitor) return;
    Notch notch = measure_notch(*monitor);
    // base_ is recomputed only when the notch size changes and a state exists to shape it.
    if (!(notch.size == notch_)) {
        notch_ = notch.size;
        if (state_) base_ = shape_for(*state_, notch_, utf8_length(message_));
    }
    panel_->move_to(int(std::lround(notch.cx - PANEL_W / 2)), monitor->y);
}

// --- the frame tick -------------------------------------------------------------------

void OverlayCore::start_tick() {
    // Does nothing if a tick is already running. Without a timer the HUD still draws on demand but
    // no longer animates.
    if (platform_->tick_running()) return;
    try {
        platform_->start_tick([this] { tick(); });
    } catch (const std::exception& e) {
        log_overlay("no tick timer at all: " + error_repr(e));
    }
}

void OverlayCore::stop_tick() {
    if (platform_->tick_running()) platform_->stop_tick();
}

void OverlayCore::tick() {
    try {
        double now = clock_.now();
        if (!visible_) {
            // Hidden: finish the collapse and the fade, then let the panel go and
            // stop, so that a hidden HUD costs no wake-ups.
            if (fade_until_ && now < *fade_until_ && panel_) {
                redraw();
                return;
            }
            // order_out happens only after a hide that had a panel; a hide without one already
            // stopped the tick.
            if (fade_until_ && panel_) panel_->order_out();
            fade_until_.reset();
            stop_tick();
            return;
        }
        // Re-presents on each visible tick, so the panel is re-raised if something covered it.
        present();
        check_panel();
        if (snap_at_ && now >= *snap_at_) {
            snap_at_.reset();
            trace("settled");
            snapshot();
        }
        // t_ advances by the same period the platform uses for the tick and drives the waveform's
        // motion.
        t_ += TICK_HZ;
        frame_step(now);
        redraw();
    } catch (const std::exception& e) {
        log_overlay("tick failed: " + error_repr(e));
    } catch (...) {
        log_overlay("tick failed: unknown error");
    }
}

void OverlayCore::check_panel() {
    if (!panel_) return;
    double now = clock_.now();
    if (!watchdog_.due(now)) return;
    PanelHealth health = panel_->health(shape_);
    // Only a definite fault triggers action; unknown is treated like ok, and the watchdog limits
    // how often a rebuild happens.
    if (health == PanelHealth::ok || health == PanelHealth::unknown) return;
    if (!watchdog_.may_rebuild()) return;
    int n = watchdog_.count_rebuild();
    log_overlay(std::string("off the active workspace (") + panel_health_text(health) + "): rebuilding (#" +
                std::to_string(n) + ")");
    renew("off-space");
    // A rebuilt panel appears again out of the notch, as on a fresh show.
    if (ready()) {
        visible_ = true;
        reposition();
        animate_in();
    }
}

void OverlayCore::frame_step(double now) {
    smooth_level_ = smooth_level(smooth_level_, current_level());
    bool h = hover_test();
    if (h != hover_) {
        hover_ = h;
        // Entering or leaving hover springs to the hover-adjusted size.
        retarget(true, HOVER);
    }
    if (state_ && *state_ == "listening") {
        draw_wave(now);
        timer_.text = elapsed_text(now - listen_ts_);
    }
    // Breathing changes wait for any running spring to finish, and they jump rather than animate,
    // only when needs_reshape says the change matters.
    if (now >= spring_until_) {
        Size goal = breathing_size(target(), state_.value_or(""), smooth_level_);
        if (needs_reshape(shape_, goal)) set_path(goal, false, {});
    }
}

// The provider is copied under the lock and called outside it, so a slow provider never blocks
// set_level_provider. A missing or throwing provider reads as 0.
double OverlayCore::current_level() {
    std::function<float()> fn;
    {
        std::lock_guard<std::mutex> lock(provider_mu_);
        fn = level_provider_;
    }
    if (!fn) return 0;
    try {
        return clamp_level(fn());
    } catch (...) {
        return 0;
    }
}

bool OverlayCore::hover_test() {
    if (!panel_) return false;
    try {
        auto p = platform_->pointer();
        if (!p) return false;
        PanelFacts f = panel_->facts();
        // Hover is tested against the panel's origin and the island's current size, not the whole
        // panel.
        return hover_hit(p->x, p->y, f.x, f.y, shape_);
    } catch (...) {
        return false;
    }
}

void OverlayCore::draw_wave(double) {
    if (!island_) return;
    Wave w = wave_bars(layout_.wave, t_, smooth_level_, hover_);
    if (w.bars.empty()) return;  // too little room: keep the previous waveform
    wave_ = std::move(w);
    wave_colour_ = mode_ == "command" ? HUD_AMBER : HUD_INK;
}

// --- geometry -----------------------------------------------------------------------

Size OverlayCore::target() const { return with_hover(base_, hover_); }

// set_path applies target(), the base size adjusted for hover.
void OverlayCore::retarget(bool animated, Spring spring) { set_path(target(), animated, spring); }

void OverlayCore::set_path(Size size, bool animated, Spring spring) {
    if (!island_) return;
    double now = clock_.now();
    Outline to = island_outline(size.w, size.h);
    if (animated) {
        // Start from what is on screen, so a morph that replaces another does not jump.
        morph_from_ = lerp_outline(morph_from_, morph_to_, morph_.value(now));
        morph_to_ = to;
        morph_ = Anim::springy(0, 1, spring, now);
        spring_until_ = morph_.end();
    } else {
        morph_from_ = morph_to_ = to;
        morph_ = Anim::still(1);
    }
    // shape_ takes the new size at once, even while the outline is still morphing toward it.
    shape_ = size;
    layout();
}

void OverlayCore::layout() {
    if (!island_) return;
    // The layout depends on the island's size, the notch height, the state, whether the label
    // shows and the status font size.
    layout_ = layout_content(shape_.w, shape_.h, notch_.h, state_.value_or(""), label_.opacity > 0,
                             status_size_);
    timer_.frame = layout_.timer;
    label_.frame = layout_.label;
    status_.frame = layout_.status;
}

// --- output ---------------------------------------------------------------------------

HudScene OverlayCore::scene() const {
    double now = clock_.now();
    HudScene s;
    // Alpha and opacity are clamped to 0..1 before drawing.
    s.panel_alpha = std::clamp(panel_alpha_.value(now), 0.0, 1.0);
    s.outline = lerp_outline(morph_from_, morph_to_, morph_.value(now));
    s.content_opacity = std::clamp(content_opacity_.value(now), 0.0, 1.0);
    s.content_dy = content_drop_.value(now);
    s.spinner_opacity = spinner_opacity_;
    s.spinner_centre = layout_.spinner;
    s.spinner_rotation = spin_.value(now);
    s.wave = wave_;
    s.wave_colour = wave_colour_;
    s.wave_opacity = wave_opacity_;
    s.timer = timer_;
    s.label = label_;
    s.status = status_;
    // While spinning, the status text pulses with pulse_.
    if (spinning_) s.status.opacity *= pulse_.value(now);
    s.status.scale = pop_.value(now);
    return s;
}

void OverlayCore::redraw() {
    if (panel_) panel_->redraw();
}

void OverlayCore::trace(const std::string& tag) {
    if (!panel_) {
        log_overlay(tag + ": no panel (state=" + state_.value_or("none") + ")");
        return;
    }
    try {
        PanelFacts f = panel_->facts();
        PanelHealth health = panel_->health(shape_);
        log_overlay(tag + ": state=" + state_.value_or("none") + " visible=" + yes_no(f.on_screen) +
                    " alpha=" + fmt("%.2f", panel_alpha_.target()) + " origin=(" + std::to_string(f.x) + "," +
                    std::to_string(f.y) + ") screen=" + yes_no(f.has_screen) + " island=" + yes_no(island_) +
                    " tick=" + yes_no(platform_->tick_running()) + " health=" + panel_health_text(health));
    } catch (const std::exception& e) {
        log_overlay(tag + ": trace failed " + error_repr(e));
    }
}

// Skipped without a panel or when snapshots are disabled; a failed write is logged, not thrown.
void OverlayCore::snapshot(const std::string& name) {
    if (!hud_snapshots_enabled() || !panel_) return;
    try {
        auto path = ensure_data_dir() / (name + ".png");
        write_hud_snapshot(scene(), path);
        log_overlay("snapshot written: " + path.string() + " (shape=" + fmt("%.0f", shape_.w) + "x" +
                    fmt("%.0f", shape_.h) + " level=" + fmt("%.2f", smooth_level_) + ")");
    } catch (const std::exception& e) {
        log_overlay("snapshot failed: " + error_repr(e));
    }
}

const char* panel_health_text(PanelHealth h) {
    switch (h) {
        case PanelHealth::ok: return "ok";
        case PanelHealth::unmapped: return "unmapped";
        case PanelHealth::not_viewable: return "not viewable";
        case PanelHealth::covered: return "covered by a normal window";
        case PanelHealth::unknown: return "unknown";
    }
    // Covers a value outside the enumerators.
    return "unknown";
}
