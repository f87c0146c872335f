#pragma once
// A one-shot gate for tests: every thread that waits on it blocks until it is
// released. Copies share one gate, so a thread left hanging on it never outlives
// what it waits on. Any thread may wait or release.
#include <future>
#include <memory>
#include <mutex>

class Gate {
public:
    void wait() const { future_.wait(); }
    void release() {
        std::call_once(*once_, [this] { promise_->set_value(); });
    }

private:
    std::shared_ptr<std::promise<void>> promise_ = std::make_shared<std::promise<void>>();
    std::shared_future<void> future_ = promise_->get_future().share();
    std::shared_ptr<std::once_flag> once_ = std::make_shared<std::once_flag>();
};
