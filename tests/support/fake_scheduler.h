#pragma once
// A Scheduler that tests move by hand together with a FakeClock: advance() steps
// the clock and runs the tasks that fall due on the way, at their due times, on
// the calling thread. Any thread may schedule and cancel.
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "support/fake_clock.h"
#include "util/scheduler.h"

class FakeScheduler final : public Scheduler {
public:
    explicit FakeScheduler(FakeClock& clock) : clock_(clock) {}

    TaskId schedule(double delay_s, std::function<void()> task) override;
    void cancel(TaskId id) override;

    // Moves the clock `s` seconds on, running every task due by then in the order
    // of its due time (equal times in schedule order).
    void advance(double s);
    // Tasks waiting to run.
    size_t pending() const;

private:
    FakeClock& clock_;
    mutable std::mutex mu_;
    std::map<std::pair<double, TaskId>, std::function<void()>> tasks_;
    TaskId next_id_ = 1;
};
