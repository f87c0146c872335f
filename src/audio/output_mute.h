#pragma once
// Muting the sound output while the user dictates, as the agent sees it. Any
// thread may call these; each is bounded in time and never throws.
class OutputMute {
public:
    virtual ~OutputMute() = default;
    // Mutes the default output unless it is muted already.
    virtual void mute() = 0;
    // Undoes a mute this program made (in this process or an earlier one);
    // harmless when it made none.
    virtual void unmute() = 0;
    // At start-up: unmutes what an earlier process muted and left muted.
    virtual void recover() = 0;
};

// Muting that never touches the output: used where no sound server is reachable.
class NoOutputMute final : public OutputMute {
public:
    void mute() override {}
    void unmute() override {}
    void recover() override {}
};
