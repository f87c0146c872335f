#pragma once
// One dictation: a recording, or a stored dictation transcribed again. The session
// controller creates it and changes `mode`, `locked` and `locked_at` under the agent
// lock; the context-capture thread fills the focus context; the processing worker
// and the tick read it. Every member may be read from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "util/json.h"

class LiveTranscriber;

class Session {
public:
    // Takes the next id of the process-wide counter (1, 2, ...), from any thread.
    Session(std::string mode, bool locked, double now, bool deliver = true);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const int64_t id;
    const double started;  // monotonic time of creation
    // True: the result is pasted or copied and messages are shown. False for a
    // retry the window asked for, which only updates the stored entry.
    const bool deliver;
    std::atomic<bool> locked;      // hands-free: the hold key's release does not end it
    std::atomic<double> locked_at;  // when it was locked; 0.0 while not locked
    std::atomic<bool> warned{false};  // the last-minute warning of the time limit played

    // "dictate" or "command"; may turn into "command" while recording.
    std::string mode() const;
    void set_mode(const std::string& mode);

    // The focus-context record: an empty object until captured.
    Json ctx() const;
    // Sets the final context (an empty object after a failed capture) and marks it
    // ready; later calls change nothing.
    void set_ctx(Json ctx);
    bool ctx_ready() const;

    // Transcription during the hold, when the agent runs one. set_live() refuses (and
    // returns false) once take_live() has closed the slot at the session's end, so
    // a late poll cannot attach work nobody will finish or cancel.
    bool set_live(std::shared_ptr<LiveTranscriber> live);
    std::shared_ptr<LiveTranscriber> live() const;
    std::shared_ptr<LiveTranscriber> take_live();

private:
    mutable std::mutex mu_;
    std::string mode_;
    Json ctx_ = Json::object();
    bool ctx_ready_ = false;
    std::shared_ptr<LiveTranscriber> live_;
    bool live_closed_ = false;
};
