#include "util/serial_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

struct SerialWorker::State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool closed = false;
    std::thread::id thread_id;
};

SerialWorker::SerialWorker() : state_(std::make_shared<State>()) {
    // The thread shares the state, so a thread left to finish on its own (see the
    // destructor) never touches a destroyed object.
    std::shared_ptr<State> st = state_;
    std::unique_lock<std::mutex> lock(st->mu);
    thread_ = std::thread([st] {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lk(st->mu);
                st->cv.wait(lk, [&] { return st->closed || !st->tasks.empty(); });
                if (st->tasks.empty()) return;  // closed and drained
                task = std::move(st->tasks.front());
                st->tasks.pop_front();
            }
            try {
                if (task) task();
            } catch (...) {
                // A failing handler must not take the listener down.
            }
        }
    });
    st->thread_id = thread_.get_id();
}

SerialWorker::~SerialWorker() {
    close();
    if (!thread_.joinable()) return;
    if (on_worker_thread())
        thread_.detach();
    else
        thread_.join();
}

// Both notify through a copy of the shared state: once the lock is released the
// queued task may already be running and may destroy this worker (and state_ with it).
void SerialWorker::post(std::function<void()> task) {
    const std::shared_ptr<State> st = state_;
    {
        std::lock_guard<std::mutex> lock(st->mu);
        if (st->closed) return;
        st->tasks.push_back(std::move(task));
    }
    st->cv.notify_one();
}

void SerialWorker::close() {
    const std::shared_ptr<State> st = state_;
    {
        std::lock_guard<std::mutex> lock(st->mu);
        st->closed = true;
    }
    st->cv.notify_all();
}

bool SerialWorker::on_worker_thread() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return std::this_thread::get_id() == state_->thread_id;
}
