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

void SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        if (state_->closed) return;
        state_->tasks.push_back(std::move(task));
    }
    state_->cv.notify_one();
}

void SerialWorker::close() {
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->closed = true;
    }
    state_->cv.notify_all();
}

bool SerialWorker::on_worker_thread() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return std::this_thread::get_id() == state_->thread_id;
}
