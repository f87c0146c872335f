// Construction, the shared records (settings, model, watcher), HUD messages, cues,
// the thread hand-overs and the processing map the tick reads.
#include "app/quillora_app.h"

#include "data/logs.h"
#include "data/paths.h"
#include "data/settings.h"
#include "util/main_thread.h"
#include "util/text.h"
#include "util/utf8.h"

namespace {
AgentServices with_defaults(AgentServices s) {
    if (!s.clock) s.clock = &system_clock();
    if (!s.wall_time) s.wall_time = wall_time;
    if (!s.on_main) s.on_main = on_main;
    if (!s.spawn) s.spawn = AgentServices::spawn_detached_task;
    if (!s.after) s.after = AgentServices::run_after_on_new_thread;
    if (!s.sleep) s.sleep = AgentServices::sleep_for_seconds;
    if (!s.hud) s.hud = std::make_shared<NoHud>();
    if (!s.cues) s.cues = std::make_shared<SilentCues>();
    if (!s.mute) s.mute = std::make_shared<NoOutputMute>();
    if (!s.watcher) s.watcher = std::make_shared<NoPasteWatcher>();
    if (!s.ctrl_held) s.ctrl_held = [] { return false; };
    if (!s.shift_held) s.shift_held = [] { return false; };
    if (s.data_folder.empty()) s.data_folder = data_dir();
    return s;
}
}  // namespace

// `services_` is declared before `store_`, so the store is built from the data folder after its
// default has been applied. Missing required services throw before any settings are read.
QuilloraApp::QuilloraApp(AgentServices services, Json settings)
    : services_(with_defaults(std::move(services))), store_(services_.data_folder) {
    if (!services_.recorder || !services_.focus || !services_.injector)
        throw std::invalid_argument("QuilloraApp needs a recorder, a focus reader and an injector");
    set_settings(std::move(settings));
}

QuilloraApp::~QuilloraApp() { _stop_hotkeys(); }

std::shared_ptr<const Json> QuilloraApp::settings() const {
    std::lock_guard<std::mutex> lock(cfg_mu_);
    // Callers get their own reference to the record, so a later `set_settings` swaps `cfg_`
    // without changing a record a caller is still reading.
    return cfg_;
}

void QuilloraApp::set_settings(Json settings) {
    // Anything that is not a JSON object becomes an empty object, so `setting_bool` falls back to
    // its defaults; for example, `command_mode` then reads true.
    auto record = std::make_shared<const Json>(settings.is_object() ? std::move(settings) : Json::object());
    // The flag is copied into an atomic so the listener can read it without taking `cfg_mu_`.
    command_mode_.store(setting_bool(*record, "command_mode", true));
    std::lock_guard<std::mutex> lock(cfg_mu_);
    cfg_ = std::move(record);
}

std::shared_ptr<const Transcriber> QuilloraApp::transcriber() const {
    std::lock_guard<std::mutex> lock(transcriber_mu_);
    return transcriber_;
}

void QuilloraApp::set_transcriber(std::shared_ptr<const Transcriber> transcriber) {
    std::lock_guard<std::mutex> lock(transcriber_mu_);
    transcriber_ = std::move(transcriber);
}

void QuilloraApp::set_watcher(std::shared_ptr<PasteWatcher> watcher) {
    std::lock_guard<std::mutex> lock(watcher_mu_);
    // A null argument becomes a NoPasteWatcher, so `services_.watcher` is never null.
    services_.watcher = watcher ? std::move(watcher) : std::make_shared<NoPasteWatcher>();
}

void QuilloraApp::_message(const std::string& text, double secs) {
    // The deadline is on the monotonic clock: at now = 100.0 with the default MSG_S of 2.4, the
    // message shows until 102.4.
    _msg_until.store(now() + secs);
    services_.hud->set_message(text);
}

void QuilloraApp::_done() { _done_until.store(now() + DONE_S); }

void QuilloraApp::_sound(const std::string& name) {
    // Settings are read on every call, so switching `sounds` off silences the next cue.
    if (setting_bool(*settings(), "sounds", true)) services_.cues->play(name);
}

void QuilloraApp::_learned(const std::vector<std::string>& words) {
    _sound("learn");
    _message("Added to dictionary: " + utf8_first(join(words, ", "), 48));
}

void QuilloraApp::_worker(Task fn) {
    try {
        // If the task cannot be started, it is dropped and the failure is only logged.
        services_.spawn(std::move(fn));
    } catch (const std::exception& e) {
        log_recorder(std::string("worker: ") + e.what());  // no thread to be had
    }
}

void QuilloraApp::_on_main(Task fn) {
    try {
        services_.on_main(std::move(fn));
    } catch (...) {
        // A job the main loop would not take is dropped; the tick repeats HUD work.
    }
}

BusyView QuilloraApp::busy_view() const {
    std::lock_guard<std::mutex> lock(busy_mu_);
    // The tick gets a copy made under `busy_mu_`, so it can read the map without holding the lock.
    return BusyView{_busy, _deadlines, _busy_mode};
}

bool QuilloraApp::given_up(int64_t id) const {
    std::lock_guard<std::mutex> lock(busy_mu_);
    // An id is in the set only between the watchdog giving up on it and its `_end_run`.
    return _cancel_processing.count(id) > 0;
}

std::vector<int64_t> QuilloraApp::_give_up_overdue() {
    const double t = now();
    std::vector<int64_t> ids;
    {
        std::lock_guard<std::mutex> lock(busy_mu_);
        // `erase` returns the next iterator, which lets overdue entries be removed while walking
        // the map.
        for (auto it = _deadlines.begin(); it != _deadlines.end();) {
            if (it->second < t) {
                ids.push_back(it->first);
                _busy.erase(it->first);
                // Removing the id from `_busy` stops it counting as busy, and marking it in
                // `_cancel_processing` makes `_alive` report false for that run.
                _cancel_processing.insert(it->first);
                it = _deadlines.erase(it);
            } else {
                ++it;
            }
        }
        // The count is refreshed inside the lock so that the lock-free `is_busy` agrees with the
        // map.
        busy_count_.store(_busy.size());
    }
    for (int64_t id : ids)
        log_recorder("watchdog: dictation " + std::to_string(id) +
                     " still processing past its deadline; giving up on it");
    // A single message is shown however many runs were given up in this pass.
    if (!ids.empty()) _message("That took too long \u00B7 Super+Ctrl+V to try again");
    return ids;
}

void QuilloraApp::_hand_over(int64_t id, const std::string& mode, double deadline, bool set_busy_mode) {
    std::lock_guard<std::mutex> lock(busy_mu_);
    // Every run enters at "transcribing"; `_set_stage` moves it on only while it is still in the
    // map.
    _busy[id] = "transcribing";
    _deadlines[id] = deadline;
    // `_busy_mode` changes only when the caller asks, so it can keep the mode of an earlier
    // session.
    if (set_busy_mode) _busy_mode = mode;
    busy_count_.store(_busy.size());
}

void QuilloraApp::_set_stage(int64_t id, const std::string& stage) {
    std::lock_guard<std::mutex> lock(busy_mu_);
    auto it = _busy.find(id);
    if (it != _busy.end()) it->second = stage;  // a given-up run is out of the map for good
}

void QuilloraApp::_end_run(int64_t id) {
    std::lock_guard<std::mutex> lock(busy_mu_);
    _busy.erase(id);
    _deadlines.erase(id);
    // Nothing checks a finished run again, so its given-up mark can go.
    _cancel_processing.erase(id);
    busy_count_.store(_busy.size());
}

bool QuilloraApp::_alive(const Session& s) const { return !given_up(s.id); }
