#pragma once
// Muting the sound output for real: the sound server's default sink, through
// libpulse (PulseAudio, or PipeWire's PulseAudio server). Any thread may call it;
// one mutex makes mute() and unmute() atomic with respect to each other, and each
// call ends within its time limit whatever the server does.
//
// An output the user muted is never touched. While this program is responsible
// for a mute, the marker file holds the muted sink's name, so that unmute() puts
// back that sink even when the default output changed meanwhile, and the next
// start's recover() repairs a mute left by a process that died. Without a sound
// server every call does nothing (the state stays, so a later call repairs) and
// recorder.log says so once per outage.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "audio/output_mute.h"

class PulseSinks;

struct PulseMuteOptions {
    std::filesystem::path marker;  // empty: <data folder>/.muted-by-quillora
    std::string server;            // empty: the usual client configuration
    double timeout_s = 1.0;        // longest any one call takes
};

class PulseOutputMute final : public OutputMute {
public:
    explicit PulseOutputMute(PulseMuteOptions options = {});

    void mute() override;
    void unmute() override;
    void recover() override;

private:
    // A connection, or nullptr when no server answers (logged once per outage).
    std::unique_ptr<PulseSinks> connect(const char* what);

    const PulseMuteOptions options_;
    std::mutex _lock;
    bool _we_muted = false;       // this process muted muted_sink_ and has not unmuted it
    std::string muted_sink_;
    bool told_unreachable_ = false;
};

// The process-wide muting, its marker in the data folder; made on first use.
std::shared_ptr<OutputMute> pulse_output_mute();
