#pragma once
// What the PortAudio input and output share about a stream: the session kept for
// the next stream, closing, and a started stream owned together with the
// callback target its audio thread calls. Included by the PortAudio sources only.
// Threads: a stream and its owner belong to one caller at a time; the kept
// session may be asked for from any thread.
#include <portaudio.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "audio/portaudio_session.h"

// Initialising PortAudio probes every device (a tenth of a second or more), so the
// session that served the first stream is kept for the next ones.
class KeptPortAudioSession {
public:
    std::shared_ptr<PortAudioSession> get() {
        std::lock_guard<std::mutex> lock(mu_);
        if (!session_) session_ = std::make_shared<PortAudioSession>();
        return session_;
    }

private:
    std::mutex mu_;
    std::shared_ptr<PortAudioSession> session_;
};

struct PortAudioCloseResult {
    PaError stop = paNoError;
    PaError close = paNoError;  // the stream is gone unless this failed
};

// Stops the stream unless it is stopped, then closes it. `abort` drops what is
// still queued instead of waiting for it to play.
inline PortAudioCloseResult close_portaudio_stream(PaStream* stream, bool abort) {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    PortAudioCloseResult r;
    if (Pa_IsStreamStopped(stream) != 1) r.stop = abort ? Pa_AbortStream(stream) : Pa_StopStream(stream);
    r.close = Pa_CloseStream(stream);
    return r;
}

// An opened stream and the target of its callback, as the program's input or
// output stream (`Interface`). The target stays allocated when the stream was
// never closed or its close failed: the audio thread may still call it.
template <class Interface, class Target>
class PortAudioStream final : public Interface {
public:
    PortAudioStream(std::shared_ptr<PortAudioSession> session, PaStream* stream, std::unique_ptr<Target> target,
                    bool abort_on_close)
        : session_(std::move(session)), stream_(stream), target_(std::move(target)), abort_(abort_on_close) {}
    ~PortAudioStream() override {
        if (stream_) (void)target_.release();
    }

    // Starts the stream; when it cannot start, closes it and throws PortAudio's reason.
    void start() {
        PaError err;
        {
            std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
            err = Pa_StartStream(stream_);
        }
        if (err == paNoError) return;
        const std::string why = portaudio_error_text(err);
        try {
            close();
        } catch (...) {
        }
        throw std::runtime_error(why);
    }

    // Throws PortAudio's reason when stopping or closing failed.
    void close() override {
        if (!stream_) return;
        const PortAudioCloseResult r = close_portaudio_stream(stream_, abort_);
        if (r.close == paNoError) stream_ = nullptr;
        const PaError err = r.stop != paNoError ? r.stop : r.close;
        if (err != paNoError) throw std::runtime_error(portaudio_error_text(err));
    }

private:
    std::shared_ptr<PortAudioSession> session_;
    PaStream* stream_;
    std::unique_ptr<Target> target_;
    bool abort_;
};
