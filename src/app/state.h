#pragma once
// The agent's status record, shared by the model loader, the processing workers,
// the hotkey handlers and the tick. Any thread may call its operations; each holds
// the record's own mutex only for a copy.
#include <mutex>
#include <optional>
#include <string>

struct StateRecord {
    bool model_ready = false;   // a speech model is loaded
    bool model_failed = false;  // the last model load failed
    std::string status = "Starting\u2026";  // the menu's status line
};

// The fields to change; a field left empty keeps its value.
struct StateChange {
    std::optional<bool> model_ready;
    std::optional<bool> model_failed;
    std::optional<std::string> status;
};

class State {
public:
    // Changes the given fields at once: no reader sees half of a change.
    void set(const StateChange& change);
    // A consistent copy of every field.
    StateRecord get() const;

private:
    mutable std::mutex mu_;
    StateRecord record_;
};
