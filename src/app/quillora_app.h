#pragma once
// The dictation agent's controller: turns the hotkey listeners' events into
// dictation sessions (recording, hands-free lock, Command Mode, cancel), hands each
// finished recording to a processing worker of its own, and delivers the result
// into the focused application, recording it in the store.
//
// Threads: the hold listener's worker calls on_press/on_release, the key-combination
// listener's worker the other handlers; the main thread's tick reads the status
// through the lock-free and snapshot accessors and calls _finish(),
// _give_up_overdue() and the hotkey restarts; processing runs on new workers. The
// agent lock `_lock` (recursive) is held by every session handler; a second mutex,
// always taken after it, guards the processing map, the deadlines and the given-up
// set. The object lives as long as the agent process: workers it started may still
// run, so it must outlive them (tests wait for them before destroying it).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/agent_services.h"
#include "app/session.h"
#include "app/state.h"
#include "audio/audio_types.h"
#include "audio/transcriber.h"
#include "data/store.h"
#include "util/json.h"
#include "util/serial_worker.h"

class LiveTranscriber;

// A copy of the processing map for the tick.
struct BusyView {
    std::map<int64_t, std::string> stages;  // id -> "transcribing" or "polishing"
    std::map<int64_t, double> deadlines;    // id -> monotonic time of the watchdog
    std::string mode = "dictate";           // `_busy_mode`: mode of the session finished last
};

class QuilloraApp {
public:
    static constexpr double TAP_S = 0.45;         // a shorter hold is a tap
    static constexpr double DOUBLE_TAP_S = 0.5;   // tap then press: locked; lock then press: cancel
    static constexpr double OTHER_KEY_S = 1.0;    // another key this early drops the hold
    static constexpr double MSG_S = 2.4;          // a HUD message's default time
    static constexpr double MUTE_DELAY_S = 0.18;  // session start -> output muted
    static constexpr double DONE_S = 0.85;        // the HUD's completion state after a paste
    static constexpr double MODEL_WAIT_STEP_S = 0.1;
    static constexpr int MODEL_WAIT_STEPS = 150;  // 15 s for the model to be ready
    static constexpr double CTX_WAIT_S = 0.6;     // for the focus context after transcription
    static constexpr double RETURN_AFTER_S = 0.12;  // paste -> Return of a spoken "press enter"
    static constexpr std::size_t HOTWORDS = 60;   // dictionary terms given to the transcriber
    static constexpr std::size_t KEEP_CANCELLED_SAMPLES = 8000;  // 0.5 s
    static constexpr double LIVE_POLL_S = 0.25;  // the live transcription looks at the recording this often

    // `settings` is the loaded settings record (every key present).
    QuilloraApp(AgentServices services, Json settings);
    // Stops the hotkey listeners.
    ~QuilloraApp();
    QuilloraApp(const QuilloraApp&) = delete;
    QuilloraApp& operator=(const QuilloraApp&) = delete;

    // --- what the agent sets and reads (any thread) ---
    // The current settings record; replaced as a whole, never changed in place.
    std::shared_ptr<const Json> settings() const;
    void set_settings(Json settings);
    // The loaded model; none until the loader publishes one. Runs that already took
    // the old one finish with it.
    std::shared_ptr<const Transcriber> transcriber() const;
    void set_transcriber(std::shared_ptr<const Transcriber> transcriber);
    void set_watcher(std::shared_ptr<PasteWatcher> watcher);
    const AgentServices& services() const { return services_; }
    const Store& store() const { return store_; }
    State state;

    // --- handlers of the hotkey listeners ---
    void on_press();
    void on_release();
    void on_lock();
    void on_command();
    void on_cancel();
    void on_other_key();
    // Super+Ctrl+V / Super+Ctrl+C and the menu entries; run on the caller's thread.
    void paste_last();
    void copy_last();
    // Transcribes a stored dictation's audio again through the current pipeline, on
    // the calling thread. With `paste` it delivers like a new dictation; without (a
    // request from the window) it only updates the stored entry.
    void retry(int64_t entry_id, bool paste = true);

    // --- operations for the rest of the agent ---
    // Builds and starts the hold-key and key-combination listeners for the `hotkey`
    // setting; the restart stops both (ignoring failures) and builds them again.
    // Main thread; never while holding `_lock`.
    void _start_hotkeys();
    void _restart_hotkeys();
    void _stop_hotkeys();
    // Ends the open session and hands it to processing (the tick calls it at the
    // recording time limit); nothing without an open session.
    void _finish();
    // Shows a HUD message for `secs`; the tick switches the HUD to it.
    void _message(const std::string& text, double secs = MSG_S);
    // The HUD shows its completion state for DONE_S.
    void _done();
    // Plays a cue when the `sounds` setting is on.
    void _sound(const std::string& name);
    // The auto-learn watcher's callback, on its thread.
    void _learned(const std::vector<std::string>& words);
    void _worker(Task fn);
    void _on_main(Task fn);
    // The tick's watchdog: gives up every run whose deadline is before now (log
    // line, given-up set, "That took too long" message); returns their ids.
    std::vector<int64_t> _give_up_overdue();

    // The listener's predicates: lock-free, any thread.
    bool is_recording() const { return recording_.load(); }
    bool is_busy() const { return recording_.load() || busy_count_.load() > 0; }
    BusyView busy_view() const;
    bool given_up(int64_t id) const;

    // --- processing (any thread) ---
    double _deadline_for(const Audio& audio, const std::string& mode) const;
    bool _alive(const Session& session) const;
    // Writes audio/<ms>.wav and returns its path; "" when nothing was written
    // (retention off without `force`, or any failure).
    std::string _save_audio(const Audio& audio, bool force = false);
    // One processing run; never throws.
    void _process(std::shared_ptr<Session> session, Audio audio, std::optional<int64_t> retry_of = std::nullopt);

    // The session being recorded, or none. Written under `_lock` only; the tick
    // reads it without the lock.
    std::atomic<std::shared_ptr<Session>> session;
    std::recursive_mutex _lock;
    std::atomic<double> _msg_until{0.0};   // monotonic; the HUD message shows until then
    std::atomic<double> _done_until{0.0};  // monotonic; the completion state shows until then

private:
    struct RunResult;

    double now() const { return services_.clock->now(); }
    // Sessions (under `_lock`).
    void _start_session(const std::string& mode, bool locked);
    std::shared_ptr<Session> _take_session();
    Audio _stop_audio();
    void _drop();
    void _cancel_recording();
    bool _command_key_held(const std::string& hotkey) const;
    // Transcription during the hold (the `live_transcription` setting): a poll on
    // the `after` timer feeds the recording to the session's LiveTranscriber.
    void _poll_live(const std::weak_ptr<Session>& weak);
    std::shared_ptr<LiveTranscriber> _new_live(std::shared_ptr<const Transcriber> t);
    static void _end_live(Session& s);
    // The transcript of a finished recording: the live work joined up, or the
    // whole recording at once.
    TranscriptionResult _transcribe(Session& s, const std::shared_ptr<const Transcriber>& t, const Audio& audio);
    std::vector<std::string> _hotwords();
    // Processing.
    void _run(const std::shared_ptr<Session>& s, RunResult& run);
    void _run_command(const std::shared_ptr<Session>& s, RunResult& run);
    void _run_dictation(const std::shared_ptr<Session>& s, RunResult& run);
    void _record(const Session& s, RunResult& run, const std::string& text, const std::string& status,
                 const std::string& mode);
    void _store_unfinished(const Session& s, const Audio& audio, const std::string& status, bool force_audio);
    std::shared_ptr<const Transcriber> _wait_for_model();
    void _wait_for_ctx(const Session& s);
    void _hand_over(int64_t id, const std::string& mode, double deadline, bool set_busy_mode);
    void _set_stage(int64_t id, const std::string& stage);
    void _end_run(int64_t id);
    // Delivery: runs clipboard work one at a time, in order, and passes its
    // failure back to the caller.
    void _deliver(const Task& fn);

    AgentServices services_;
    Store store_;

    mutable std::mutex cfg_mu_;
    std::shared_ptr<const Json> cfg_;
    std::atomic<bool> command_mode_{true};  // the `command_mode` setting, for the listener
    mutable std::mutex transcriber_mu_;
    std::shared_ptr<const Transcriber> transcriber_;
    mutable std::mutex watcher_mu_;

    // Under `_lock`.
    bool _ignore_release = false;
    double _last_tap = 0.0;
    std::atomic<bool> recording_{false};

    // Under busy_mu_ (taken after `_lock` when both are held).
    mutable std::mutex busy_mu_;
    std::map<int64_t, std::string> _busy;
    std::map<int64_t, double> _deadlines;
    std::set<int64_t> _cancel_processing;
    std::string _busy_mode = "dictate";
    std::atomic<std::size_t> busy_count_{0};

    std::mutex listeners_mu_;
    std::shared_ptr<HoldKeyListener> hold_;
    std::unique_ptr<KeyComboListener> combos_;

    std::mutex audio_name_mu_;
    SerialWorker deliveries_;
};
