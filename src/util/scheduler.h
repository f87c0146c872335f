#pragma once
// One-shot delayed tasks, behind an interface so tests can step time instead of
// waiting. Any thread may schedule and cancel, a task included.
#include <cstdint>
#include <functional>

class Scheduler {
public:
    using TaskId = uint64_t;

    virtual ~Scheduler() = default;
    // Runs `task` once, `delay_s` seconds from now, on the scheduler's thread.
    virtual TaskId schedule(double delay_s, std::function<void()> task) = 0;
    // The task will not start once this returns; a task already running goes on.
    // Unknown or finished ids are ignored. Never waits, so it may be called under
    // a lock the task itself takes.
    virtual void cancel(TaskId id) = 0;
};
