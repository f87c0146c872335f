#pragma once
// The short sounds that mark a dictation's moments, as the agent sees them. Any
// thread may call play(); it returns at once.
#include <string>
#include <vector>

// The cue names, in the order the sound files are prepared.
inline const std::vector<std::string>& cue_names() {
    static const std::vector<std::string> names{"start", "stop", "lock", "cancel", "warn", "learn"};
    return names;
}

class Cues {
public:
    virtual ~Cues() = default;
    // Writes every missing cue file into the data folder; throws when one cannot
    // be written. Called once at start-up, on the main thread.
    virtual void prepare() = 0;
    // Plays the named cue without blocking; a name that is not a cue plays nothing.
    virtual void play(const std::string& name) = 0;
};

// Cues that make no sound: used where no sound output is available.
class SilentCues final : public Cues {
public:
    void prepare() override {}
    void play(const std::string&) override {}
};
