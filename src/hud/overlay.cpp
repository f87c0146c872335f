/*
 * Wraps an OverlayCore behind the Hud interface so that callers on any thread can drive it. Each
 * operation becomes a closure that dispatch hands to on_main along with a shared_ptr copy of the
 * core, and any exception thrown while queuing or running it is logged instead of propagated. The
 * destructor passes the last owner of the core to the main thread. create_overlay refuses to build
 * without a default GDK display, and make_hud falls back to NoHud when it does.
 */
#include "hud/overlay.h"

#include <gdk/gdk.h>

#include <atomic>
#include <stdexcept>

#include "data/logs.h"
#include "hud/overlay_core.h"
#include "hud/overlay_panel_gtk.h"
#include "util/main_thread.h"

Overlay::Overlay(Clock& clock) {
    // The compositor callback may outlive nothing: it runs on the main thread,
    // where the core is also destroyed, and holds only a weak reference.
    auto weak = std::make_shared<std::weak_ptr<OverlayCore>>();
    core_ = std::make_shared<OverlayCore>(clock, make_gtk_hud_platform([weak] {
                                              if (auto core = weak->lock()) core->compositor_changed();
                                          }));
    *weak = core_;
}

Overlay::~Overlay() {
    // GTK objects go on the main thread; from there this runs at once.
    auto core = std::move(core_);
    try {
        // Destructors must not throw, so a failure to queue is dropped.
        on_main([core = std::move(core)]() mutable { core.reset(); });
    } catch (...) {
    }
}

void Overlay::dispatch(const char* what, std::function<void(OverlayCore&)> work) {
    try {
        // The closure keeps its own reference, so queued work still has a live core if this
        // Overlay is destroyed first.
        std::shared_ptr<OverlayCore> core = core_;
        on_main([core, what, work = std::move(work)] {
            try {
                work(*core);
            } catch (const std::exception& e) {
                log_overlay(std::string("dispatch failed: ") + what + ": " + error_repr(e));
            } catch (...) {
                log_overlay(std::string("dispatch failed: ") + what);
            }
        });
    } catch (const std::exception& e) {
        log_overlay(std::string("dispatch failed: ") + error_repr(e));
    } catch (...) {
        log_overlay("dispatch failed");
    }
}

void Overlay::set_level_provider(std::function<float()> fn) {
    try {
        // Not dispatched: the core guards the provider with its own mutex, so this may run on the
        // calling thread.
        core_->set_level_provider(std::move(fn));
    } catch (...) {
    }
}
void Overlay::prewarm() { dispatch("prewarm", [](OverlayCore& c) { c.prewarm(); }); }
void Overlay::set_mode(const std::string& mode) {
    dispatch("set_mode", [mode](OverlayCore& c) { c.set_mode(mode); });
}
void Overlay::set_state(const std::string& state) {
    dispatch("set_state", [state](OverlayCore& c) { c.set_state(state); });
}
void Overlay::show() { dispatch("show", [](OverlayCore& c) { c.show(); }); }
void Overlay::hide() { dispatch("hide", [](OverlayCore& c) { c.hide(); }); }
void Overlay::set_message(const std::string& text) {
    dispatch("set_message", [text](OverlayCore& c) { c.set_message(text); });
}
// Called directly, not queued; the header limits it to the main thread.
void Overlay::snapshot(const std::string& name) { core_->snapshot(name); }

OverlayResult create_overlay(Clock& clock) {
    OverlayResult r;
    try {
        if (!gdk_display_get_default()) {
            r.error = "no X display";
            return r;
        }
        r.overlay.reset(new Overlay(clock));
    } catch (const std::exception& e) {
        r.error = error_repr(e);
    }
    return r;
}

std::unique_ptr<Hud> make_hud(Clock& clock) {
    OverlayResult r = create_overlay(clock);
    if (r.overlay) return std::move(r.overlay);
    // exchange returns the previous value, so only the first fallback in the process is logged,
    // even if several threads race here.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) log_overlay("no HUD (" + r.error + "): running without one");
    return std::make_unique<NoHud>();
}
