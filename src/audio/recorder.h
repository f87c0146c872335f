#pragma once
// Captures the microphone into memory while the user dictates: every block the
// audio system delivers between start() and stop() is kept, in order, with no
// gaps or length cap. Opening and closing a stream can hang inside the audio
// system; neither ever blocks the caller longer than STREAM_TIMEOUT, and a hang or
// failure raises `wedged`, which makes the agent restart itself once idle.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_input.h"
#include "audio/audio_types.h"
#include "util/clock.h"

// Seconds start() waits for a stream to open and stop() for it to close.
constexpr double STREAM_TIMEOUT = 1.5;

class Recorder {
public:
    // An idle recorder on the real audio input; opens nothing.
    explicit Recorder(std::string device = "");
    // The same on another audio input (tests), timing closes with `clock`.
    Recorder(std::string device, std::shared_ptr<AudioInput> input, const Clock& clock);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Clears the kept blocks and captures from a newly opened stream on device().
    // False when the stream failed to open or did not open within STREAM_TIMEOUT
    // (then `wedged` is set).
    bool start();
    // Stops keeping blocks, closes the stream within STREAM_TIMEOUT and returns
    // everything captured since start(), also when the stream would not close.
    Audio stop();
    // All kept blocks joined in arrival order.
    Audio buffer() const;
    // The kept samples from position `offset` on (nothing when fewer were kept):
    // what arrived since an earlier look, without copying the whole recording.
    Audio samples_from(std::size_t offset) const;
    // Loudness of the last four blocks in 0..1 (0 before any block); called by
    // the HUD on the main thread while another thread records.
    float level() const;

    std::vector<InputDevice> input_devices();
    // nullopt for an empty or unknown name (the default input).
    std::optional<DeviceIndex> _device_index(const std::string& name);

    // The chosen input device's name, "" for the default input. The settings
    // reload writes it while a hotkey worker may be starting a recording, hence
    // the accessors; a change takes effect at the next start().
    std::string device() const;
    void set_device(std::string name);

    // Set when a stream failed to open or hung opening or closing; never cleared.
    std::atomic<bool> wedged{false};

private:
    struct Capture;

    std::shared_ptr<Capture> capture_;  // shared with stream callbacks and abandoned threads
    std::shared_ptr<AudioInput> input_;
    const Clock& clock_;
    std::unique_ptr<InputStream> stream_;  // touched only by start() and stop()
    mutable std::mutex device_mu_;
    std::string device_;
};
