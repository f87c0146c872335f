// The tick: every 0.12 s on the main thread it picks up settings changes, runs the
// 2-second housekeeping (permissions, requests, decoding memory left idle),
// enforces the recording time limit and the watchdog, restarts after a hung audio
// stream, and shows the agent's state on the tray item and the HUD.
#include <algorithm>

#include "app/agent.h"
#include "app/agent_labels.h"
#include "data/logs.h"
#include "data/settings.h"

void Agent::_tick() {
    try {
        const double now = app_->services().clock->now();
        // Activation is the tray item's middle click on this desktop: its menu
        // action opens the window, so there is nothing to poll here.
        if (config_mtime() != config_mtime_) _reload_config();
        if (now >= _perm_check_at) {
            _perm_check_at = now + CHECK_EVERY_S;
            _check_permissions();
            _poll_requests();
            // Decoding states kept after a burst of dictations hold over 100 MB;
            // an idle agent gives them back.
            if (auto t = app_->transcriber(); t && !app_->is_busy()) t->release_idle(KEEP_DECODERS_S);
        }

        // The time limit of a recording.
        if (auto s = app_->session.load()) {
            long long m = setting_int(*app_->settings(), "max_minutes", 20);
            if (m == 0) m = 20;
            const double limit = static_cast<double>(std::max(1LL, m)) * 60.0;
            const double elapsed = now - s->started;
            if (elapsed > limit - 60.0 && !s->warned.exchange(true)) app_->_sound("warn");
            if (elapsed > limit) {
                std::lock_guard<std::recursive_mutex> lock(app_->_lock);
                if (app_->session.load() == s) app_->_finish();
            }
        }

        app_->_give_up_overdue();

        if (app_->services().recorder->wedged && !app_->session.load() && app_->busy_view().stages.empty())
            _restart("the audio system hung a stream start/stop");

        show_state();
    } catch (const std::exception& e) {
        log_recorder(std::string("tick: ") + e.what());
    } catch (...) {
        log_recorder("tick: unknown error");
    }
}

void Agent::show_state() {
    const double now = app_->services().clock->now();
    const StateRecord st = app_->state.get();
    const BusyView busy = app_->busy_view();
    Hud& hud = *app_->services().hud;
    std::string glyph, status;
    if (app_->session.load()) {
        glyph = GLYPH_RECORDING;
        status = "Listening…  (Esc to cancel)";
        hud.set_state("listening");
        hud.show();
    } else if (!busy.stages.empty()) {
        const bool polishing = std::any_of(busy.stages.begin(), busy.stages.end(),
                                           [](const auto& kv) { return kv.second == "polishing"; });
        glyph = GLYPH_BUSY;
        status = polishing ? "Polishing…" : "Transcribing…";
        hud.set_mode(busy.mode);
        hud.set_state(polishing ? "polishing" : "transcribing");
        hud.show();
    } else {
        if (st.model_ready) {
            glyph = GLYPH_IDLE;
            status = STATUS_IDLE;
        } else {
            glyph = GLYPH_LOADING;
            status = st.status.empty() ? STATUS_LOADING : st.status;
        }
        if (now < app_->_msg_until.load()) {
            hud.set_mode("dictate");
            hud.set_state("message");
            hud.show();
        } else if (now < app_->_done_until.load()) {
            hud.set_state("done");
            hud.show();
        } else {
            hud.hide();
        }
    }
    if (!shell_.tray) return;
    shell_.tray->set_glyph(glyph);
    shell_.tray->set_item_title("status", status);
    if (auto v = update_found(); v && shell_.tray->item_title("update").rfind("Check", 0) == 0) {
        auto latest = v->find("latest");
        shell_.tray->set_item_title("update",
                                    update_title(latest != v->end() && latest->is_string() ? latest->get<std::string>() : "0"));
    }
}
