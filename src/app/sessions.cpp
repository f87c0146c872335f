// The session controller: the hotkey handlers and the life of one recording, from
// the press that opens it to the drop, cancel or finish that ends it.
#include "app/quillora_app.h"

#include "audio/transcriber.h"
#include "data/logs.h"
#include "data/settings.h"
#include "desktop/keys.h"

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
// Shown on every cancel of a recording, whether or not the audio was long enough to be stored.
const char* const CANCELLED_KEEPS_AUDIO = "Cancelled \u00B7 Super+Ctrl+V brings it back";
}  // namespace

bool QuilloraApp::_command_key_held(const std::string& hotkey) const {
    // One hand on a Control hold key cannot press Control as well, so Shift (right
    // Shift sits above right Control) takes its place.
    return hold_key_is_control(hotkey) ? services_.shift_held() : services_.ctrl_held();
}

void QuilloraApp::on_press() {
    Guard guard(_lock);
    const double t = now();
    // While a session is open, a press matters only if the session is locked. Within DOUBLE_TAP_S
    // of locking it cancels; later it finishes. Either way, this press's release is ignored.
    if (std::shared_ptr<Session> s = session.load()) {
        if (s->locked.load()) {
            _ignore_release = true;
            if (t - s->locked_at.load() < DOUBLE_TAP_S)
                _cancel_recording();
            else
                _finish();
        }
        return;
    }
    // After a failed model load, a press records nothing. It clears the failure flag and starts a
    // new load on a worker.
    if (state.get().model_failed) {
        StateChange change;
        change.model_failed = false;
        state.set(change);
        if (services_.load_model) _worker(services_.load_model);
        _message("Getting the voice model \u00B7 try again in a moment");
        return;
    }
    // A tap (a release within TAP_S of the start, see on_release) sets _last_tap. A press within
    // DOUBLE_TAP_S of it opens a hands-free session. Example: tap at 10.0 and press at 10.3 with
    // DOUBLE_TAP_S above 0.3 gives locked. The reset means a third press starts an ordinary
    // session.
    const bool locked = _last_tap > 0.0 && t - _last_tap < DOUBLE_TAP_S;
    _last_tap = 0.0;
    const std::shared_ptr<const Json> cfg = settings();
    // Command mode needs the setting on and the command modifier already held at the moment of the
    // press.
    const bool command = setting_bool(*cfg, "command_mode", true) &&
                         _command_key_held(setting_text(*cfg, "hotkey", "ctrl_r"));
    _start_session(command ? "command" : "dictate", locked);
    // The hold key is still down after a double tap. Its release must not end the locked session.
    if (locked) _ignore_release = true;
}

void QuilloraApp::on_release() {
    Guard guard(_lock);
    const double t = now();
    if (_ignore_release) {
        _ignore_release = false;
        return;
    }
    std::shared_ptr<Session> s = session.load();
    if (!s || s->locked.load()) return;
    // A hold shorter than TAP_S is a tap: the recording and its audio are dropped, and the time is
    // kept for a possible double tap.
    if (t - s->started < TAP_S) {
        _drop();
        _last_tap = t;
        return;
    }
    _finish();
}

void QuilloraApp::on_lock() {
    Guard guard(_lock);
    std::shared_ptr<Session> s = session.load();
    if (!s || s->locked.load()) return;
    s->locked_at.store(now());
    s->locked.store(true);
    _ignore_release = true;  // the hold key is still down; its release must not end the session
    // The HUD switches to hands-free only for dictation; a command session keeps its command look.
    if (s->mode() != "command") services_.hud->set_mode("handsfree");
    _sound("lock");
}

void QuilloraApp::on_command() {
    Guard guard(_lock);
    std::shared_ptr<Session> s = session.load();
    // The switch is one-way. A session already in command mode is left alone.
    if (!s || s->mode() == "command") return;
    s->set_mode("command");
    services_.hud->set_mode("command");
}

void QuilloraApp::on_cancel() {
    Guard guard(_lock);
    if (session.load()) {
        _cancel_recording();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(busy_mu_);
        if (_busy.empty()) return;
        for (const auto& [id, stage] : _busy) {
            _cancel_processing.insert(id);
            _deadlines.erase(id);
        }
        _busy.clear();
        busy_count_.store(0);
    }
    _message("Cancelled");
    _sound("cancel");
}

void QuilloraApp::on_other_key() {
    Guard guard(_lock);
    std::shared_ptr<Session> s = session.load();
    if (!s || s->locked.load()) return;
    // Another key within OTHER_KEY_S of the start drops the session and its audio. After that
    // window, other keys leave the recording alone.
    if (now() - s->started < OTHER_KEY_S) _drop();
}

void QuilloraApp::_start_session(const std::string& mode, bool locked) {
    // The session is published before the microphone opens, so the handlers see it at once. If the
    // microphone fails, it is withdrawn below.
    auto s = std::make_shared<Session>(mode, locked, now());
    session.store(s);
    recording_.store(true);
    std::shared_ptr<Hud> hud = services_.hud;
    hud->set_mode(mode == "command" ? "command" : locked ? "handsfree" : "dictate");
    // Showing the HUD is posted to the main thread.
    _on_main([hud] {
        hud->set_state("listening");
        hud->show();
    });
    _sound(locked ? "lock" : "start");

    // Context capture runs on a worker so the press returns at once. Text is captured only when
    // some feature uses it. A capture that throws still marks the context ready, with an empty
    // object.
    _worker([this, s] {
        const std::shared_ptr<const Json> cfg = settings();
        const bool want_text = setting_bool(*cfg, "context_awareness", true) || s->mode() == "command" ||
                               setting_bool(*cfg, "auto_learn", true);
        Json ctx = Json::object();
        try {
            ctx = services_.focus->capture(want_text);
        } catch (const std::exception& e) {
            log_recorder(std::string("context: ") + e.what());
            ctx = Json::object();
        }
        s->set_ctx(std::move(ctx));
    });

    if (setting_bool(*settings(), "mute_music", false)) {
        std::weak_ptr<Session> weak = s;
        // The mute waits MUTE_DELAY_S and fires only if this same session is still the open one.
        // The weak pointer does not keep an ended session alive.
        services_.after(MUTE_DELAY_S, [this, weak] {
            Guard guard(_lock);
            std::shared_ptr<Session> still = weak.lock();
            if (still && session.load() == still) services_.mute->mute();
        });
    }

    // If the microphone fails, the session is withdrawn and unmute() is called whatever the
    // mute_music setting, even if the delayed mute has not run.
    if (!services_.recorder->start()) {
        log_recorder("press: mic did not open");
        session.store(nullptr);
        recording_.store(false);
        services_.mute->unmute();
        _message("Microphone didn't start \u00B7 try again");
        return;
    }
    if (setting_bool(*settings(), "live_transcription", false)) {
        std::weak_ptr<Session> weak = s;
        services_.after(LIVE_POLL_S, [this, weak] { _poll_live(weak); });
    }
}

std::shared_ptr<Session> QuilloraApp::_take_session() {
    // exchange makes taking the session atomic. When two handlers race, one gets it and the other
    // gets null and returns.
    std::shared_ptr<Session> s = session.exchange(nullptr);
    recording_.store(false);
    return s;
}

Audio QuilloraApp::_stop_audio() {
    Audio audio = services_.recorder->stop();
    // Unmutes only if mute_music is on at stop time.
    if (setting_bool(*settings(), "mute_music", false)) services_.mute->unmute();
    return audio;
}

void QuilloraApp::_drop() {
    std::shared_ptr<Session> s = _take_session();
    if (!s) return;
    // The live-transcriber slot is closed before the recorder stops.
    _end_live(*s);
    _stop_audio();  // a tap or a shortcut: the audio goes
}

void QuilloraApp::_cancel_recording() {
    Guard guard(_lock);
    std::shared_ptr<Session> s = _take_session();
    if (!s) return;
    _end_live(*s);
    Audio audio = _stop_audio();
    _sound("cancel");
    _message(CANCELLED_KEEPS_AUDIO);
    // Audio of at most KEEP_CANCELLED_SAMPLES is discarded. Longer audio is stored on a worker as
    // an unfinished "cancelled" entry.
    if (audio.size() <= KEEP_CANCELLED_SAMPLES) return;
    auto kept = std::make_shared<Audio>(std::move(audio));
    _worker([this, s, kept] { _store_unfinished(*s, *kept, "cancelled", true); });
}

void QuilloraApp::_finish() {
    Guard guard(_lock);
    std::shared_ptr<Session> s = _take_session();
    if (!s) return;
    auto audio = std::make_shared<Audio>(_stop_audio());
    _sound("stop");
    const std::string mode = s->mode();
    // _hand_over runs under the lock before processing is queued, with a deadline computed from
    // the audio length and mode.
    _hand_over(s->id, mode, _deadline_for(*audio, mode), true);
    _worker([this, s, audio] { _process(s, std::move(*audio)); });
}

void QuilloraApp::_start_hotkeys() {
    std::lock_guard<std::mutex> lock(listeners_mu_);
    const std::string hk = setting_text(*settings(), "hotkey", "ctrl_r");
    std::shared_ptr<HoldKeyListener> hold =
        services_.make_hold_key(hk, [this] { on_press(); }, [this] { on_release(); });
    if (hold) hold->start();

    KeyCombosArgs a;
    // The combination listener asks the hold listener whether the hold key is down. A missing hold
    // listener reads as not down.
    a.ptt_down = [hold] { return hold && hold->is_down(); };
    a.is_recording = [this] { return is_recording(); };
    a.is_busy = [this] { return is_busy(); };
    a.command_enabled = [this] { return command_mode_.load(); };
    a.on_lock = [this] { on_lock(); };
    a.on_command = [this] { on_command(); };
    a.on_cancel = [this] { on_cancel(); };
    a.on_paste_last = [this] { paste_last(); };
    a.on_copy_last = [this] { copy_last(); };
    a.on_other_key = [this] { on_other_key(); };
    a.ptt_is_ctrl = hold_key_is_control(hk);
    a.hold_key = hk;
    std::unique_ptr<KeyComboListener> combos = services_.make_key_combos(std::move(a));
    if (combos) combos->start();

    // Both listeners are stored only after they have been created and started.
    hold_ = std::move(hold);
    combos_ = std::move(combos);
}

void QuilloraApp::_stop_hotkeys() {
    std::lock_guard<std::mutex> lock(listeners_mu_);
    // The combinations first: their queries ask the hold listener.
    if (combos_) {
        // A failing stop is swallowed, so the hold listener is still stopped and both are
        // released.
        try {
            combos_->stop();
        } catch (...) {
        }
        combos_.reset();
    }
    if (hold_) {
        try {
            hold_->stop();
        } catch (...) {
        }
        hold_.reset();
    }
}

void QuilloraApp::_restart_hotkeys() {
    // Stops both listeners, then rebuilds them from the current hotkey setting.
    _stop_hotkeys();
    _start_hotkeys();
}
