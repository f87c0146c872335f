// Delivery into the focused application (one at a time), the audio files, and the
// roads back to earlier dictations: paste-last, copy-last and retry.
#include <filesystem>
#include <future>

#include "app/quillora_app.h"
#include "data/logs.h"
#include "data/settings.h"
#include "util/wav.h"

namespace fs = std::filesystem;

namespace {
const char* const NOTHING_YET = "Nothing dictated yet";
const char* const WENT_WRONG = "Something went wrong \u00B7 Super+Ctrl+V to retry";

std::string field(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

void QuilloraApp::_deliver(const Task& fn) {
    // Every clipboard save, paste and restore runs on one thread in turn, so two
    // runs finishing together never interleave their clipboard work.
    if (deliveries_.on_worker_thread()) {
        fn();
        return;
    }
    auto task = std::make_shared<std::packaged_task<void()>>(fn);
    std::future<void> done = task->get_future();
    deliveries_.post([task] { (*task)(); });
    done.get();  // the delivery's own failure, or broken_promise once the worker closed
}

std::string QuilloraApp::_save_audio(const Audio& audio, bool force) {
    if (!force && setting_int(*settings(), "keep_audio_days", 0) <= 0) return "";
    try {
        const fs::path dir = store_.audio_dir();
        fs::create_directories(dir);
        std::lock_guard<std::mutex> lock(audio_name_mu_);
        // Named by the wall-clock millisecond; a second file in the same millisecond
        // takes the next free number.
        auto n = static_cast<long long>(services_.wall_time() * 1000.0);
        fs::path path = dir / (std::to_string(n) + ".wav");
        while (fs::exists(path)) path = dir / (std::to_string(++n) + ".wav");
        write_wav_pcm16(path, audio, SAMPLE_RATE, Pcm16Rounding::toward_zero);
        return path.string();
    } catch (const std::exception& e) {
        log_recorder(std::string("audio: not saved: ") + e.what());
        return "";
    }
}

void QuilloraApp::paste_last() {
    try {
        const Json newest = store_.entries(1);
        if (!newest.is_array() || newest.empty()) {
            _message(NOTHING_YET);
            return;
        }
        const Json& e = newest[0];
        const std::string status = field(e, "status");
        const std::string text = field(e, "text");
        const bool needs_transcription =
            status == "empty" || (status == "cancelled" && text.empty()) || status == "raw";
        if (needs_transcription && e.value("has_audio", false)) {
            retry(e.value("id", int64_t{0}), true);
            return;
        }
        if (text.empty()) return;
        _deliver([&] { services_.injector->paste_text(text); });
        _done();
    } catch (const std::exception& ex) {
        log_recorder(std::string("paste-last: ") + ex.what());
        _message(WENT_WRONG);
    }
}

void QuilloraApp::copy_last() {
    try {
        const std::string text = store_.last_text();
        if (text.empty()) {
            _message(NOTHING_YET);
            return;
        }
        _deliver([&] { services_.injector->copy_text(text); });
        _message("Copied last transcript");
    } catch (const std::exception& ex) {
        log_recorder(std::string("copy-last: ") + ex.what());
        _message(WENT_WRONG);
    }
}

void QuilloraApp::retry(int64_t entry_id, bool paste) {
    std::optional<Json> entry;
    try {
        entry = store_.get(entry_id);
    } catch (const std::exception& e) {
        log_recorder(std::string("retry: ") + e.what());
        if (paste) _message(WENT_WRONG);
        return;
    }
    if (!entry) return;
    const std::string path = field(*entry, "audio");
    if (path.empty()) return;

    Audio audio;
    try {
        WavAudio wav = read_wav_samples(path);
        // Only the program's own format is a recording it can transcribe.
        if (wav.channels != 1 || wav.rate != SAMPLE_RATE)
            throw std::runtime_error("WAV file " + path + ": not 16 kHz mono");
        audio = std::move(wav.samples);
    } catch (const std::exception& e) {
        log_recorder(std::string("retry: ") + e.what());
        _message("That recording is gone");
        return;
    }

    const std::string mode = field(*entry, "mode") == "command" ? "command" : "dictate";
    auto s = std::make_shared<Session>(mode, false, now(), paste);
    if (paste) {
        Json ctx = Json::object();
        try {
            ctx = services_.focus->capture(true);  // the application in front now receives the text
        } catch (const std::exception& e) {
            log_recorder(std::string("context: ") + e.what());
        }
        s->set_ctx(std::move(ctx));
    } else {
        s->set_ctx(Json{{"app", field(*entry, "app")}, {"bundle", field(*entry, "bundle")}});
    }
    _hand_over(s->id, mode, _deadline_for(audio, mode), false);
    _process(s, std::move(audio), entry_id);
}
