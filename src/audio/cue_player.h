#pragma once
// The cues played for real: the sound files of audio/cue_sounds.h, loaded once per
// process and mixed into one output stream (audio/cue_mixer.h). Any thread may
// call play(); it only queues the cue for the player's own thread, which loads the
// sound, opens the output when none is open and closes it again once nothing has
// sounded for a while, so an idle agent holds no audio device. Opening and closing
// are bounded: an output that fails or hangs leaves the cues silent, is written to
// recorder.log once, and is tried again at a later cue once it has come back.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "audio/audio_output.h"
#include "audio/cue_mixer.h"
#include "audio/cues.h"
#include "util/clock.h"

// Playback volume given to each cue (0 to 1).
constexpr double CUE_VOLUME = 0.22;

struct CuePlayerOptions {
    std::filesystem::path folder;     // where the sound files live; empty: <data folder>/sounds
    double volume = CUE_VOLUME;
    double idle_close_s = 3.0;        // the output closes after this long with nothing sounding
    double device_timeout_s = 1.5;    // longest wait for the output to open or close
    double poll_s = 0.1;              // how often the player looks at the idle time while open
    const Clock* clock = nullptr;     // nullptr: the system clock
};

class CuePlayer final : public Cues {
public:
    explicit CuePlayer(std::shared_ptr<AudioOutput> output, CuePlayerOptions options = {});
    // Drops the queued cues and closes the output (bounded).
    ~CuePlayer() override;
    CuePlayer(const CuePlayer&) = delete;
    CuePlayer& operator=(const CuePlayer&) = delete;

    void prepare() override;
    void play(const std::string& name) override;

    // The output stream is open (for tests).
    bool _output_open() const { return output_open_; }

private:
    void run();
    void sound(const std::string& name);
    std::shared_ptr<const std::vector<float>> load(const std::string& name);
    void open_output();
    void close_output();
    void close_when_idle();
    void report_trouble(const std::string& message);

    struct OpenSlot;

    const std::shared_ptr<AudioOutput> output_;
    const CuePlayerOptions options_;
    const Clock& clock_;
    const std::shared_ptr<CueMixer> mixer_;

    std::mutex mu_;  // guards requests_ and stopping_
    std::condition_variable wake_;
    std::deque<std::string> requests_;
    bool stopping_ = false;
    std::atomic<bool> output_open_{false};

    // The player's thread alone touches these.
    std::map<std::string, std::shared_ptr<const std::vector<float>>> cache_;
    std::set<std::string> unloadable_logged_;
    std::unique_ptr<OutputStream> stream_;
    std::shared_ptr<OpenSlot> pending_open_;  // the last opening, which may still hang
    bool trouble_logged_ = false;
    double last_sound_ = 0;

    std::thread thread_;  // last: starts once everything above exists
};
