// The processing road of one finished dictation: silence check, the wait for the
// model, transcription, the dictation or command pipeline, delivery and the entry
// in the store.
#include <algorithm>
#include <exception>

#include "app/quillora_app.h"
#include "data/logs.h"
#include "data/settings.h"
#include "text/pipelines.h"
#include "text/rules.h"
#include "util/text.h"
#include "util/utf8.h"

namespace {
const char* const WENT_WRONG = "Something went wrong \u00B7 Super+Ctrl+V to retry";

// Missing or non-string values read as empty.
std::string text_of(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Missing or non-number values read as 0.
int64_t int_of(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// Rethrows to recover the message, so it must be given a non-null exception_ptr.
std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Maps the pipeline's error code to the user message; unknown codes get the generic one.
std::string command_error_message(const std::string& code) {
    if (code == "no_ai") return "Command Mode needs a team code";
    if (code == "daily_limit") return "Today's AI limit is used up";
    if (code == "bad_code") return "Team code not recognised";
    return "AI unavailable \u00B7 try again";
}
}  // namespace

// Per-run state filled by _run and read by _record and by _process's failure path; audio is a
// reference, so a RunResult must not outlive the buffer it was built from.
struct QuilloraApp::RunResult {
    RunResult(const Audio& a, std::optional<int64_t> retry) : audio(a), retry_of(retry) {}
    const Audio& audio;
    std::optional<int64_t> retry_of;
    double secs = 0;
    std::string raw;
    TranscriptionResult transcription;
    Json ctx = Json::object();
    Json res = Json::object();  // the pipeline's result record
    bool stored = false;        // the run reached the store (or chose not to store)
};

// Adds 30 s, half the audio length, and 35 s for commands or 15 s when AI cleanup is on. Example:
// 10 s of dictation with cleanup gives now + 30 + 5 + 15 = now + 50 s.
double QuilloraApp::_deadline_for(const Audio& audio, const std::string& mode) const {
    const double secs = static_cast<double>(audio.size()) / SAMPLE_RATE;
    double allowance = 0;
    if (mode == "command")
        allowance = 35;
    else if (setting_bool(*settings(), "ai_cleanup", true))
        allowance = 15;
    return now() + 30 + 0.5 * secs + allowance;
}

void QuilloraApp::_process(std::shared_ptr<Session> s, Audio audio, std::optional<int64_t> retry_of) {
    // run lives outside the try so the catch can still see whether the run reached the store.
    RunResult run(audio, retry_of);
    try {
        _run(s, run);
    } catch (...) {
        log_recorder("process: " + describe(std::current_exception()));
        _message(WENT_WRONG);
        // The message offers Super+Ctrl+V: a new dictation that failed before it was
        // stored keeps its audio as an entry, so that brings this one back rather
        // than pasting the one before it.
        if (!retry_of && !run.stored && _alive(*s)) {
            try {
                _store_unfinished(*s, audio, "cancelled", true);
            } catch (...) {
            }
        }
    }
    // Runs after success and failure alike.
    _end_run(s->id);
}

std::shared_ptr<const Transcriber> QuilloraApp::_wait_for_model() {
    // Polls up to MODEL_WAIT_STEPS times and returns at once when the model is ready or its load
    // has failed; it returns nullptr when the steps run out.
    for (int i = 0; i < MODEL_WAIT_STEPS; ++i) {
        const StateRecord st = state.get();
        std::shared_ptr<const Transcriber> t = transcriber();
        if (t && st.model_ready) return t;
        if (st.model_failed) return nullptr;
        services_.sleep(MODEL_WAIT_STEP_S);
    }
    return nullptr;
}

void QuilloraApp::_wait_for_ctx(const Session& s) {
    // Polled in short steps on the injected clock: the capture usually finished
    // while the audio was transcribed.
    const double until = now() + CTX_WAIT_S;
    while (!s.ctx_ready() && now() < until) services_.sleep(std::min(0.01, until - now()));
}

void QuilloraApp::_run(const std::shared_ptr<Session>& s, RunResult& run) {
    const Audio& audio = run.audio;
    const std::optional<int64_t> retry_of = run.retry_of;
    run.secs = static_cast<double>(audio.size()) / SAMPLE_RATE;

    // Silence is never stored; the hint appears only for recordings over a second, so a brief
    // press passes without a message.
    if (is_silent(audio)) {
        if (run.secs > 1.0) _message("No sound picked up \u00B7 check your microphone");
        return;
    }

    std::shared_ptr<const Transcriber> t = _wait_for_model();
    if (!t) {
        _message(starts_with(state.get().status, "Downloading")
                     ? "Still downloading the voice model \u00B7 try again soon"
                     : "Voice model isn't ready \u00B7 try again");
        return;
    }

    run.transcription = _transcribe(*s, t, audio);
    run.raw = run.transcription.text;

    // The context is read only after this wait; its bundle and app go into the record and its
    // selection feeds commands.
    _wait_for_ctx(*s);
    run.ctx = s->ctx();

    // An empty transcript of a new dictation is stored with its audio forced, so Super+Ctrl+V can
    // retry it; a retry leaves its entry unchanged.
    if (utf8_trim(run.raw).empty()) {
        if (!retry_of) {
            run.stored = true;
            _store_unfinished(*s, audio, "empty", true);
        }
        if (s->deliver) _message("Didn't catch that \u00B7 try again");
        return;
    }

    if (!_alive(*s)) return;

    if (s->mode() == "command")
        _run_command(s, run);
    else
        _run_dictation(s, run);
}

void QuilloraApp::_run_command(const std::shared_ptr<Session>& s, RunResult& run) {
    _set_stage(s->id, "polishing");
    std::string selected = text_of(run.ctx, "selected");
    auto editable = run.ctx.find("editable");
    // Only an explicit editable=false counts; a missing flag is treated as editable.
    const bool not_editable = editable != run.ctx.end() && editable->is_boolean() && !editable->get<bool>();
    // With no selection captured, a delivering session copies one from the focused field, in turn
    // with the other work run through _deliver.
    if (selected.empty() && s->deliver && !not_editable) _deliver([&] { selected = services_.focus->copy_selection(); });

    run.res = process_command(run.raw, *settings(), run.ctx, selected);
    if (!_alive(*s)) return;

    const std::string error = text_of(run.res, "error");
    // Error results are neither delivered nor recorded.
    if (!error.empty()) {
        _message(command_error_message(error));
        return;
    }

    const std::string answer = text_of(run.res, "answer");
    // A non-empty answer is copied for the user to paste; otherwise the result text is pasted in
    // place.
    const std::string final_text = answer.empty() ? text_of(run.res, "text") : answer;
    std::exception_ptr failure;
    if (s->deliver) {
        try {
            if (!answer.empty()) {
                _deliver([&] { services_.injector->copy_text(answer); });
                _message("Answer copied \u00B7 Ctrl+V to paste it");
            } else {
                _deliver([&] { services_.injector->paste_text(final_text); });
                _done();
            }
        } catch (...) {
            // The failure is held until the entry is recorded, then rethrown so _process shows the
            // error.
            failure = std::current_exception();
        }
    }
    // Recorded also when the delivery failed, so the text can be pasted again.
    _record(*s, run, final_text, "ok", "command");
    if (failure) std::rethrow_exception(failure);
}

void QuilloraApp::_run_dictation(const std::shared_ptr<Session>& s, RunResult& run) {
    {
        const std::shared_ptr<const Json> cfg = settings();
        // The polishing stage is shown only when cleanup would run: ai_cleanup is on and the level
        // is not none.
        if (setting_bool(*cfg, "ai_cleanup", true) && setting_text(*cfg, "cleanup_level", "light") != "none")
            _set_stage(s->id, "polishing");
    }

    std::exception_ptr failure;
    try {
        run.res = process_dictation(run.raw, *settings(), run.ctx);
    } catch (...) {
        // The pipeline reads and counts through the store; when that fails the
        // words the user spoke still go out, as the raw transcript.
        failure = std::current_exception();
        // The fallback record has the same shape as the pipeline's result, so the code below needs
        // no separate path.
        run.res = Json{{"text", utf8_trim(run.raw)}, {"status", "raw"}, {"error", nullptr},
                       {"press_enter", false}, {"category", ""}, {"polish_ms", 0}};
    }
    const std::string text = text_of(run.res, "text");
    const std::string status = text_of(run.res, "status").empty() ? "ok" : text_of(run.res, "status");

    if (!_alive(*s)) {
        // Given up: nothing is shown, but a pipeline failure still reaches the log.
        if (failure) log_recorder("process: " + describe(failure));
        _record(*s, run, text, "cancelled", "");
        return;
    }

    if (s->deliver) {
        try {
            const auto enter = run.res.find("press_enter");
            // Only a boolean true presses Return.
            const bool press_enter = enter != run.res.end() && enter->is_boolean() && enter->get<bool>();
            _deliver([&] {
                services_.injector->paste_text(text);
                if (press_enter) {
                    // Paste and Return run inside the same delivery task, so no other delivery can
                    // run between them.
                    services_.sleep(RETURN_AFTER_S);
                    services_.injector->press_return();
                }
            });
            // After a pipeline failure no success message is shown; the rethrow below leads to the
            // error message instead.
            if (!failure) {
                const std::string message(error_text(text_of(run.res, "error")));
                if (!message.empty())
                    _message(message);
                else
                    _done();
            }
            // services_.watcher is read under watcher_mu_; the watcher receives the target bundle
            // and the trimmed text.
            if (setting_bool(*settings(), "auto_learn", true)) {
                std::shared_ptr<PasteWatcher> watcher;
                {
                    std::lock_guard<std::mutex> lock(watcher_mu_);
                    watcher = services_.watcher;
                }
                watcher->pasted(text_of(run.ctx, "bundle"), utf8_trim(text));
            }
        } catch (...) {
            // A delivery failure is kept only when the pipeline had not failed already, so the
            // first failure is the one reported.
            if (!failure) failure = std::current_exception();
        }
    }
    // Recorded also when the delivery failed, so the text can be pasted again.
    _record(*s, run, text, status, "");
    if (failure) std::rethrow_exception(failure);
}

void QuilloraApp::_record(const Session& s, RunResult& run, const std::string& text, const std::string& status,
                          const std::string& mode) {
    // Set before the history check, so a run with history off still counts as stored and _process
    // adds no unfinished entry for it.
    run.stored = true;
    if (!setting_bool(*settings(), "save_history", true)) return;
    // Without force, audio is written only when keep_audio_days is positive; otherwise path is
    // empty.
    const std::string path = _save_audio(run.audio);
    Json fields = Json::object();
    fields["raw"] = run.raw;
    // Without an explicit mode, a locked session is recorded as handsfree.
    fields["mode"] = !mode.empty() ? mode : s.locked.load() ? "handsfree" : "dictate";
    fields["category"] = text_of(run.res, "category");
    fields["bundle"] = text_of(run.ctx, "bundle");
    fields["language"] = run.transcription.language;
    fields["audio"] = path;
    fields["status"] = status;
    fields["transcribe_ms"] = run.transcription.ms;
    fields["polish_ms"] = int_of(run.res, "polish_ms");
    try {
        // A retry updates its original entry with the trimmed text and the new duration; a new
        // dictation adds an entry.
        if (run.retry_of) {
            fields["text"] = utf8_trim(text);
            fields["duration"] = run.secs;
            store_.update(*run.retry_of, fields);
        } else {
            store_.add(text, text_of(run.ctx, "app"), run.secs, fields);
        }
    } catch (const std::exception& e) {
        // Store failures are only logged, so the run still ends normally.
        log_recorder(std::string("history: ") + e.what());
    }
}

void QuilloraApp::_store_unfinished(const Session& s, const Audio& audio, const std::string& status,
                                    bool force_audio) {
    // A cancelled or unheard dictation keeps its audio whatever the retention says,
    // so Super+Ctrl+V can bring it back; a cancel without a file keeps nothing.
    const std::string path = _save_audio(audio, force_audio);
    // Example: a cancel whose audio could not be written stores nothing, while an empty transcript
    // is stored even without a file.
    if (path.empty() && status == "cancelled") return;
    const Json ctx = s.ctx();
    Json fields = Json::object();
    fields["bundle"] = text_of(ctx, "bundle");
    fields["status"] = status;
    fields["audio"] = path;
    fields["mode"] = s.mode();
    try {
        store_.add("", text_of(ctx, "app"), static_cast<double>(audio.size()) / SAMPLE_RATE, fields);
    } catch (const std::exception& e) {
        log_recorder(std::string("history: ") + e.what());
    }
}
