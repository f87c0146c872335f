// Transcription during the hold: while the key is held, the recording is handed
// to a LiveTranscriber every LIVE_POLL_S, which transcribes each finished stretch
// at a pause; at the release only the rest is left.
#include "app/quillora_app.h"

#include "audio/live_transcriber.h"
#include "data/logs.h"
#include "data/settings.h"
#include "text/pipelines.h"
#include "text/rules.h"

std::shared_ptr<LiveTranscriber> QuilloraApp::_new_live(std::shared_ptr<const Transcriber> t) {
    LiveTranscriberOptions o;
    o.hotwords = _hotwords();
    o.whisper_mode = setting_bool(*settings(), "whisper_mode", true);
    o.spawn = services_.spawn;
    return std::make_shared<LiveTranscriber>(std::move(t), services_.make_pause_finder(), std::move(o));
}

void QuilloraApp::_poll_live(const std::weak_ptr<Session>& weak) {
    std::shared_ptr<Session> s = weak.lock();
    if (!s || session.load() != s) return;  // the recording has ended
    std::shared_ptr<LiveTranscriber> live = s->live();
    std::shared_ptr<const Transcriber> t = live ? nullptr : transcriber();
    if (t && state.get().model_ready) {
        try {
            live = _new_live(std::move(t));
        } catch (const std::exception& e) {
            // Without it the recording is transcribed whole at the end, as always.
            log_recorder(std::string("live: ") + e.what());
            return;
        }
        if (!s->set_live(live)) return;
    }
    if (live) live->feed(services_.recorder->samples_from(live->fed()));
    services_.after(LIVE_POLL_S, [this, weak] { _poll_live(weak); });
}

void QuilloraApp::_end_live(Session& s) {
    if (std::shared_ptr<LiveTranscriber> live = s.take_live()) live->cancel();
}

TranscriptionResult QuilloraApp::_transcribe(Session& s, const std::shared_ptr<const Transcriber>& t,
                                             const Audio& audio) {
    if (std::shared_ptr<LiveTranscriber> live = s.take_live()) {
        if (live->transcriber() != t) {
            // Its stretches came from another model; mixing the two is no transcript.
            live->cancel();
            log_recorder("live: the model changed during the hold; transcribing the whole recording");
        } else {
            const std::size_t during_hold = live->stretches_done();
            if (std::optional<TranscriptionResult> joined = live->finish(audio)) {
                log_recorder("live: " + std::to_string(live->stretches_done()) + " stretches (" +
                             std::to_string(during_hold) + " during the hold) and the rest, " +
                             std::to_string(joined->ms) + " ms after the release");
                return *joined;
            }
            log_recorder("live: no usable stretches; transcribing the whole recording");
        }
    }
    return t->transcribe(audio, _hotwords(), setting_bool(*settings(), "whisper_mode", true));
}

std::vector<std::string> QuilloraApp::_hotwords() {
    std::vector<std::string> hotwords;
    try {
        hotwords = dictionary_words(vocabulary(*settings()).dictionary);
        if (hotwords.size() > HOTWORDS) hotwords.resize(HOTWORDS);
    } catch (const std::exception& e) {
        // The terms only steer the recogniser: without the store it runs without them.
        log_recorder(std::string("process: dictionary unavailable: ") + e.what());
    }
    return hotwords;
}
