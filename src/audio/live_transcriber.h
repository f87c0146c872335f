#pragma once
// Transcription during a long hold: the recording is fed in as it grows; at each
// pause the pause finder reports, the finished stretch is transcribed in the
// background with the text so far as its prompt, so that on release only the rest
// is left. The joined transcript then stands for a transcription of the whole.
//
// Threads: one thread feeds (the agent's poll timer); finish() and cancel() come
// from any other thread, once. Stretches are transcribed one after another on a
// worker started through `spawn`, or by finish() itself when no worker got to them.
// Work still running after cancel() or the object's end finishes on its own and is
// thrown away.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_types.h"
#include "audio/pause_finder.h"
#include "audio/transcriber.h"

struct LiveTranscriberOptions {
    std::vector<std::string> hotwords;  // as for a whole transcription
    bool whisper_mode = true;
    // Runs a job on another thread; default: a new detached thread.
    std::function<void(std::function<void()>)> spawn;
};

class LiveTranscriber {
public:
    LiveTranscriber(std::shared_ptr<const Transcriber> transcriber, std::unique_ptr<PauseFinder> pauses,
                    LiveTranscriberOptions options = {});
    // Gives up the work (as cancel()).
    ~LiveTranscriber();
    LiveTranscriber(const LiveTranscriber&) = delete;
    LiveTranscriber& operator=(const LiveTranscriber&) = delete;

    // The recording's next samples; ignored after finish() or cancel(). A failing
    // pause finder ends the live work: finish() then gives nothing.
    void feed(const Audio& samples);
    // Samples fed so far: where the next feed() starts.
    std::size_t fed() const;

    // The transcript of `whole` (the entire recording, of which the fed samples are
    // the start): waits for a stretch being transcribed, transcribes the stretches
    // nobody started and the rest after the last cut, and joins them all. Nothing
    // when the live work failed or was cancelled, or `whole` is not the recording
    // fed: the caller transcribes the whole instead. `ms` is this call's duration,
    // the wait after the release.
    std::optional<TranscriptionResult> finish(const Audio& whole);
    // Drops the stretches not yet started; a running one is thrown away when done.
    void cancel();

    const std::shared_ptr<const Transcriber>& transcriber() const;
    // Stretches transcribed so far (finished ones only).
    std::size_t stretches_done() const;

private:
    struct Shared;
    std::unique_ptr<PauseFinder> pauses_;  // the feeding thread's only
    std::shared_ptr<Shared> shared_;       // also held by the worker
};
