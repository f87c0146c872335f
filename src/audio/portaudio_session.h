#pragma once
// PortAudio's library lifetime. Pa_Initialize/Pa_Terminate are reference counted
// by PortAudio but not thread-safe, and the first one probes every ALSA and JACK
// device, which prints dozens of lines of chatter to stderr (the agent's log). A
// session initialises PortAudio under one process-wide lock with that chatter
// silenced, and terminates it when the last session ends.
#include <mutex>
#include <string>

class PortAudioSession {
public:
    // Throws std::runtime_error with PortAudio's message when it cannot start.
    PortAudioSession();
    ~PortAudioSession();
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;
};

// Held around every PortAudio call that is not thread-safe: device queries,
// opening, starting, stopping and closing streams (not while reading from one).
std::recursive_mutex& portaudio_lock();

// PortAudio's text for an error code, with the host's own message when PortAudio
// only knows that the host failed.
std::string portaudio_error_text(int error);
