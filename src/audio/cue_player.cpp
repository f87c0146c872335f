/*
 * Plays named cues on one background thread. play() queues a name; run() takes names in order,
 * loads each sound (cached, with the folder prepared again when the file is missing) and starts it
 * in the shared mixer, opening an output stream if none is open. With a stream open, the thread
 * wakes every poll_s and closes the stream after idle_close_s of silence. Opens and closes go
 * through bounded_call with device_timeout_s, so a hanging audio system leaves cues silent instead
 * of blocking the thread.
 */
#include "audio/cue_player.h"

#include <cstdio>
#include <system_error>

#include "audio/cue_sounds.h"
#include "audio/stream_opening.h"
#include "data/logs.h"
#include "util/bounded_call.h"
#include "util/wav.h"

namespace fs = std::filesystem;

namespace {
std::string seconds_text(double s) {
    char buf[32];
    // One decimal place, e.g. 2.0 becomes "2.0s".
    std::snprintf(buf, sizeof buf, "%.1fs", s);
    return buf;
}
}  // namespace

// Where an opening lands; shared with the opening thread, which may finish after
// the player gave up on it.
struct CuePlayer::OpenSlot : StreamOpening<OutputStream> {};

CuePlayer::CuePlayer(std::shared_ptr<AudioOutput> output, CuePlayerOptions options)
    : output_(std::move(output)),
      options_([&] {
          // An empty folder option means the default cue folder.
          if (options.folder.empty()) options.folder = cue_sounds::folder();
          return options;
      }()),
      clock_(options_.clock ? *options_.clock : system_clock()),
      mixer_(std::make_shared<CueMixer>(options_.volume)),
      thread_([this] { run(); }) {}

CuePlayer::~CuePlayer() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        // Queued requests are dropped, so the thread exits without playing them.
        requests_.clear();
    }
    wake_.notify_all();
    thread_.join();
    // The stream is closed after the join, when no thread can use it any more.
    if (stream_) close_output();
}

void CuePlayer::prepare() { cue_sounds::prepare(options_.folder); }

void CuePlayer::play(const std::string& name) {
    // Names without a recipe are ignored before anything is queued.
    if (!cue_sounds::recipe(name)) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return;
        requests_.push_back(name);
    }
    wake_.notify_all();
}

void CuePlayer::run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
        if (!requests_.empty()) {
            std::string name = std::move(requests_.front());
            requests_.pop_front();
            // The lock is released while a cue loads and the device opens, so play() is not
            // blocked meanwhile.
            lock.unlock();
            sound(name);
            lock.lock();
        } else if (stream_) {
            // With a stream open, the thread wakes at least every poll_s to check for silence; a
            // new request wakes it sooner.
            wake_.wait_for(lock, std::chrono::duration<double>(options_.poll_s));
            lock.unlock();
            close_when_idle();
            lock.lock();
        } else {
            // With no stream, the thread sleeps until a request arrives or shutdown begins.
            wake_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
        }
    }
}

void CuePlayer::sound(const std::string& name) {
    auto samples = load(name);
    if (!samples) return;
    mixer_->start(name, std::move(samples));
    // The idle countdown cannot start before this cue began.
    last_sound_ = clock_.now();
    open_output();
}

std::shared_ptr<const std::vector<float>> CuePlayer::load(const std::string& name) {
    if (auto it = cache_.find(name); it != cache_.end()) return it->second;
    const fs::path path = cue_sounds::file(options_.folder, name);
    try {
        std::error_code ec;
        // A missing file makes the player prepare the folder before reading.
        if (!fs::exists(path, ec)) cue_sounds::prepare(options_.folder);
        WavAudio audio = read_wav_samples(path);
        if (audio.rate != cue_sounds::RATE || audio.channels != 1)
            throw std::runtime_error(path.string() + " is not " + std::to_string(cue_sounds::RATE) + " Hz mono");
        auto samples = std::make_shared<const std::vector<float>>(std::move(audio.samples));
        cache_[name] = samples;
        // A successful load lets a later failure of this name be logged again.
        unloadable_logged_.erase(name);
        return samples;
    } catch (const std::exception& e) {
        // The cue stays silent; the next play tries again.
        if (unloadable_logged_.insert(name).second) log_recorder("cues: " + name + " stays silent: " + e.what());
        return nullptr;
    }
}

void CuePlayer::open_output() {
    if (stream_) return;
    if (pending_open_) {
        std::lock_guard<std::mutex> lock(pending_open_->mu);
        // An earlier opening still hangs in the audio system: another would hang too.
        if (!pending_open_->finished) {
            // The mixer is cleared because no stream is pulling from it, so the cues would
            // otherwise pile up unplayed.
            mixer_->clear();
            return;
        }
    }
    auto slot = std::make_shared<OpenSlot>();
    pending_open_ = slot;
    // The opening lambda holds shared copies of the slot, output and mixer, so an opening that
    // outlives the wait still uses live objects.
    bool in_time = bounded_call(
        "open_cue_output",
        [slot, output = output_, mixer = mixer_] {
            std::unique_ptr<OutputStream> stream;
            std::string error;
            try {
                stream = output->open(cue_sounds::RATE,
                                      [mixer](float* samples, std::size_t count) { mixer->fill(samples, count); });
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "unknown error";
            }
            slot->deliver(std::move(stream), error);
        },
        options_.device_timeout_s,
        [slot](const std::string& why) {
            // Only when no thread could run the opening at all.
            std::lock_guard<std::mutex> lock(slot->mu);
            slot->finished = true;
            slot->error = why;
        });

    std::unique_lock<std::mutex> lock(slot->mu);
    // Timed out and still unfinished: gave_up is set under the slot's mutex, and the cues are
    // silenced.
    if (!in_time && !slot->finished) {
        slot->gave_up = true;
        lock.unlock();
        mixer_->clear();
        report_trouble("cues: the sound output did not open within " + seconds_text(options_.device_timeout_s) +
                       "; cues stay silent while it hangs");
        return;
    }
    // An opening that finished without a stream reports the error it left in the slot.
    if (!slot->stream) {
        std::string error = slot->error;
        lock.unlock();
        mixer_->clear();
        report_trouble("cues: the sound output did not open: " + error);
        return;
    }
    stream_ = std::move(slot->stream);
    // A successful open lets the next trouble be logged again.
    trouble_logged_ = false;
    output_open_ = true;
}

void CuePlayer::close_when_idle() {
    const double now = clock_.now();
    // While any voice sounds, last_sound_ moves forward. Example: idle_close_s 5 and the last cue
    // ending at 10.0 closes the stream at the first poll at or after 15.0.
    if (mixer_->sounding())
        last_sound_ = now;
    else if (now - last_sound_ >= options_.idle_close_s)
        close_output();
}

void CuePlayer::close_output() {
    // The stream is made shared so the close lambda can hold its own reference.
    auto stream = std::shared_ptr<OutputStream>(std::move(stream_));
    bool in_time = bounded_call("close_cue_output", [stream] { stream->close(); }, options_.device_timeout_s,
                                [](const std::string& why) { log_recorder("cues: " + why); });
    stream.reset();  // a hung close keeps its own reference on its thread
    // The output counts as closed even when the close did not finish in time.
    output_open_ = false;
    if (!in_time)
        report_trouble("cues: the sound output did not close within " + seconds_text(options_.device_timeout_s) +
                       "; abandoned it");
}

void CuePlayer::report_trouble(const std::string& message) {
    // Only the first trouble between successful opens is logged.
    if (trouble_logged_) return;
    trouble_logged_ = true;
    log_recorder(message);
}
