#include "util/timer_thread.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace {
using SteadyTime = std::chrono::steady_clock::time_point;
}

struct TimerThread::State {
    std::mutex mu;
    std::condition_variable cv;
    // Keyed by (due time, id): the earliest first, equal times in schedule order.
    std::map<std::pair<SteadyTime, TaskId>, std::function<void()>> tasks;
    TaskId next_id = 1;
    bool closed = false;
};

TimerThread::TimerThread() : state_(std::make_shared<State>()) {}

TimerThread::~TimerThread() {
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->closed = true;
        state_->tasks.clear();
    }
    state_->cv.notify_all();
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == thread_.get_id())
        thread_.detach();
    else
        thread_.join();
}

Scheduler::TaskId TimerThread::schedule(double delay_s, std::function<void()> task) {
    const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(delay_s > 0 ? delay_s : 0));
    TaskId id = 0;
    // Notified through a copy: once the lock is released the task may run and
    // destroy this timer (and state_ with it).
    const std::shared_ptr<State> st = state_;
    {
        std::lock_guard<std::mutex> lock(st->mu);
        if (st->closed) return 0;
        id = st->next_id++;
        st->tasks.emplace(std::make_pair(std::chrono::steady_clock::now() + delay, id), std::move(task));
        if (!thread_.joinable()) {
            // The thread shares the state, so a thread left to finish on its own
            // (see the destructor) never touches a destroyed object.
            thread_ = std::thread([st] { run(st); });
        }
    }
    st->cv.notify_all();
    return id;
}

void TimerThread::cancel(TaskId id) {
    std::lock_guard<std::mutex> lock(state_->mu);
    for (auto it = state_->tasks.begin(); it != state_->tasks.end(); ++it) {
        if (it->first.second == id) {
            state_->tasks.erase(it);
            break;
        }
    }
}

void TimerThread::run(const std::shared_ptr<State>& st) {
    std::unique_lock<std::mutex> lock(st->mu);
    while (!st->closed) {
        if (st->tasks.empty()) {
            st->cv.wait(lock);
            continue;
        }
        auto first = st->tasks.begin();
        // A copy: cancel() may erase the task (and its time) while this waits.
        const auto due = first->first.first;
        if (std::chrono::steady_clock::now() < due) {
            st->cv.wait_until(lock, due);
            continue;  // woken early, cancelled or an earlier task came in
        }
        std::function<void()> task = std::move(first->second);
        st->tasks.erase(first);
        lock.unlock();
        try {
            if (task) task();
        } catch (...) {
            // One failing task must not end the timers of the others.
        }
        task = nullptr;  // whatever it holds goes before the lock is taken again
        lock.lock();
    }
}
