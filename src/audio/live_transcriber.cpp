#include "audio/live_transcriber.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "data/logs.h"
#include "text/transcript_join.h"
#include "util/threads.h"

struct LiveTranscriber::Shared {
    std::shared_ptr<const Transcriber> transcriber;
    LiveTranscriberOptions options;

    std::mutex mu;
    std::condition_variable changed;
    std::size_t fed = 0;          // samples fed
    std::size_t cut = 0;          // where the last stretch ended
    Audio open;                   // samples fed since `cut`
    std::deque<Audio> waiting;    // cut off, not yet started
    std::vector<std::string> texts;  // transcripts of the finished stretches, in order
    std::string language;
    bool worker = false;     // a worker is started or about to run
    bool running = false;    // a stretch is being transcribed right now
    bool failed = false;
    bool cancelled = false;
    bool finished = false;   // finish() called: nothing more is fed

    TranscribeOptions call_for(const std::vector<std::string>& before) const {
        TranscribeOptions call;
        call.hotwords = options.hotwords;
        call.whisper_mode = options.whisper_mode;
        call.previous_text = join_transcripts(before);
        return call;
    }

    // Takes the next waiting stretch, with the texts before it; under `mu`. Never
    // while another is running: each is prompted with all the text before it.
    std::optional<std::pair<Audio, std::vector<std::string>>> take() {
        if (running || cancelled || failed || waiting.empty()) return std::nullopt;
        Audio next = std::move(waiting.front());
        waiting.pop_front();
        running = true;
        return std::make_pair(std::move(next), texts);
    }

    // Transcribes one taken stretch outside the lock and files its text.
    void transcribe(std::unique_lock<std::mutex>& lock, const Audio& stretch, const std::vector<std::string>& before) {
        lock.unlock();
        std::optional<TranscriptionResult> r;
        std::string error;
        try {
            r = transcriber->transcribe(stretch, call_for(before));
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown error";
        }
        lock.lock();
        running = false;
        if (r) {
            texts.push_back(r->text);
            if (language.empty()) language = r->language;
        } else {
            failed = true;
            log_recorder("live: a stretch failed: " + error);
        }
        changed.notify_all();
    }

    static void work(const std::shared_ptr<Shared>& self) {
        std::unique_lock<std::mutex> lock(self->mu);
        while (auto job = self->take()) self->transcribe(lock, job->first, job->second);
        self->worker = false;
        self->changed.notify_all();
    }
};

LiveTranscriber::LiveTranscriber(std::shared_ptr<const Transcriber> transcriber, std::unique_ptr<PauseFinder> pauses,
                                 LiveTranscriberOptions options)
    : pauses_(std::move(pauses)), shared_(std::make_shared<Shared>()) {
    shared_->transcriber = std::move(transcriber);
    if (!options.spawn) options.spawn = [](std::function<void()> job) { spawn_detached(std::move(job)); };
    shared_->options = std::move(options);
}

LiveTranscriber::~LiveTranscriber() { cancel(); }

void LiveTranscriber::feed(const Audio& samples) {
    if (samples.empty()) return;
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        if (shared_->finished || shared_->cancelled || shared_->failed) return;
    }
    std::vector<std::size_t> cuts;
    std::string error;
    try {
        cuts = pauses_->feed(samples.data(), samples.size());
    } catch (const std::exception& e) {
        error = e.what();
    }
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        Shared& s = *shared_;
        if (s.finished || s.cancelled) return;
        if (!error.empty()) {
            s.failed = true;
            log_recorder("live: pause finder failed: " + error);
            return;
        }
        s.open.insert(s.open.end(), samples.begin(), samples.end());
        s.fed += samples.size();
        for (std::size_t cut : cuts) {
            // A cut can only fall inside what was fed since the last one.
            if (cut <= s.cut || cut > s.fed) continue;
            const auto n = static_cast<std::ptrdiff_t>(cut - s.cut);
            s.waiting.emplace_back(s.open.begin(), s.open.begin() + n);
            s.open.erase(s.open.begin(), s.open.begin() + n);
            s.cut = cut;
        }
        if (!s.waiting.empty() && !s.worker) start = s.worker = true;
    }
    if (!start) return;
    std::weak_ptr<Shared> weak = shared_;
    try {
        shared_->options.spawn([weak] {
            if (auto self = weak.lock()) Shared::work(self);
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(shared_->mu);
        shared_->worker = false;  // finish() takes the stretches itself
    }
}

const std::shared_ptr<const Transcriber>& LiveTranscriber::transcriber() const { return shared_->transcriber; }

std::size_t LiveTranscriber::fed() const {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return shared_->fed;
}

std::optional<TranscriptionResult> LiveTranscriber::finish(const Audio& whole) {
    const auto started = std::chrono::steady_clock::now();
    Shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mu);
    s.finished = true;
    // Stretches follow each other in order (each is prompted with the text before
    // it): wait for the running one, then take over whatever is still waiting.
    for (;;) {
        s.changed.wait(lock, [&] { return !s.running || s.cancelled; });
        if (s.cancelled || s.failed) return std::nullopt;
        auto job = s.take();
        if (!job) break;
        s.transcribe(lock, job->first, job->second);
    }
    if (whole.size() < s.fed) return std::nullopt;  // not the recording that was fed
    const std::size_t cut = s.cut;
    std::vector<std::string> texts = s.texts;
    std::string language = s.language;
    lock.unlock();

    TranscriptionResult rest;
    if (cut < whole.size()) {
        const Audio tail(whole.begin() + static_cast<std::ptrdiff_t>(cut), whole.end());
        rest = s.transcriber->transcribe(tail, s.call_for(texts));
    }
    texts.push_back(rest.text);
    TranscriptionResult result;
    result.text = join_transcripts(texts);
    result.language = language.empty() ? rest.language : language;
    result.ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return result;
}

void LiveTranscriber::cancel() {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->cancelled = true;
    shared_->waiting.clear();
    shared_->open.clear();
    shared_->changed.notify_all();
}

std::size_t LiveTranscriber::stretches_done() const {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return shared_->texts.size();
}
