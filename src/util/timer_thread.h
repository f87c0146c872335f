#pragma once
// The real Scheduler: one background thread, started on the first schedule(), that
// runs due tasks one at a time in the order of their due times. Any thread may
// schedule and cancel.
//
// It never keeps the process alive: destroying it drops the tasks not yet due and
// waits only for a task already running; a process that exits without destroying
// it simply ends the waiting thread.
#include <memory>
#include <thread>

#include "util/scheduler.h"

class TimerThread final : public Scheduler {
public:
    TimerThread();
    // Called from one of its own tasks it cannot wait for itself, so the thread
    // then finishes on its own.
    ~TimerThread() override;
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    TaskId schedule(double delay_s, std::function<void()> task) override;
    void cancel(TaskId id) override;

private:
    struct State;
    static void run(const std::shared_ptr<State>& st);

    std::shared_ptr<State> state_;
    std::thread thread_;
};
