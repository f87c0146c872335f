/*
 * Runs scheduled tasks against a fake clock only when the test calls advance. Tasks are keyed by
 * due time and then id, so tasks due at the same time run in the order they were scheduled.
 */
#include "support/fake_scheduler.h"

Scheduler::TaskId FakeScheduler::schedule(double delay_s, std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    const TaskId id = next_id_++;
    // Negative delays clamp to zero, so a task scheduled with -1 is due now and runs on the next
    // advance, even advance(0).
    tasks_.emplace(std::make_pair(clock_.now() + (delay_s > 0 ? delay_s : 0), id), std::move(task));
    return id;
}

void FakeScheduler::cancel(TaskId id) {
    std::lock_guard<std::mutex> lock(mu_);
    // A linear scan; an unknown or already-run id leaves the tasks unchanged.
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->first.second == id) {
            tasks_.erase(it);
            return;
        }
    }
}

void FakeScheduler::advance(double s) {
    const double until = clock_.now() + s;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto first = tasks_.begin();
            if (first == tasks_.end() || first->first.first > until) break;
            // The clock jumps forward to each task's due time but never moves back for a task
            // already overdue.
            if (first->first.first > clock_.now()) clock_.set(first->first.first);
            task = std::move(first->second);
            tasks_.erase(first);
        }
        // The task runs outside the lock so it may schedule or cancel; anything it schedules
        // before the target time runs in this same advance.
        task();
    }
    // The clock ends exactly at the target, even when the last task was due earlier.
    clock_.set(until);
}

size_t FakeScheduler::pending() const {
    std::lock_guard<std::mutex> lock(mu_);
    return tasks_.size();
}
