#pragma once
// The sound server's (PulseAudio's or PipeWire's) output sinks, through libpulse:
// which sink is the default output, and reading and setting a sink's mute. One
// object is one short-lived connection whose calls all share one deadline, so a
// server that accepts the connection and then stalls cannot hold the caller past
// it. Use an object on one thread at a time; several may exist at once.
#include <memory>
#include <optional>
#include <string>

class PulseSinks {
public:
    // Connects to `server` (empty: the usual client configuration, PULSE_SERVER or
    // the session's socket) without ever starting a server. Everything done through
    // this object ends within `timeout_s` seconds of its construction.
    PulseSinks(const std::string& server, double timeout_s);
    ~PulseSinks();
    PulseSinks(const PulseSinks&) = delete;
    PulseSinks& operator=(const PulseSinks&) = delete;

    // The connection is up; otherwise error() says why.
    bool connected() const;
    const std::string& error() const;

    // The default sink's name; nullopt on failure or when the server has none.
    std::optional<std::string> default_sink();
    // The sink's mute; nullopt when there is no such sink or on failure.
    std::optional<bool> muted(const std::string& sink);
    // Sets the sink's mute; false when there is no such sink or on failure.
    bool set_muted(const std::string& sink, bool muted);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
