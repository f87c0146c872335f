#pragma once
// The agent's side of the requests folder: the window drops files there
// (retry-<id>, restart, refresh-team, update) and the agent takes them, each
// deleted before it is acted on. Called on the main thread every 2 s.
#include <cstdint>
#include <functional>

struct RequestActions {
    std::function<bool()> recording;            // a session is recording now
    std::function<void(int64_t)> retry;         // transcribe entry n again, without pasting
    std::function<void()> restart;              // normally never returns
    std::function<void()> refresh_team;
    std::function<void()> update;               // install the newest version
};

// Takes every waiting request in ascending order of name. A request that cannot
// be deleted is left for the next poll and not acted on; one with an unknown or
// damaged name is deleted with a line in recorder.log. restart and update while a
// session records are dropped. After a restart (which returns only in tests) the
// later requests stay for the next agent.
void poll_requests(const RequestActions& actions);
