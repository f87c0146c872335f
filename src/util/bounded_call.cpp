#include "util/bounded_call.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
// Completion signal, owned jointly by the waiting caller and the worker thread.
struct Completion {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};
}  // namespace

bool bounded_call(const std::string& name, std::function<void()> op, double timeout_s,
                  std::function<void(const std::string&)> on_failure) {
    auto completion = std::make_shared<Completion>();
    try {
        std::thread([completion, name, op = std::move(op), on_failure]() mutable {
            try {
                op();
            } catch (const std::exception& e) {
                if (on_failure) on_failure(name + " raised " + e.what());
            } catch (...) {
                if (on_failure) on_failure(name + " raised an unknown error");
            }
            // Drop what the operation holds before signalling, so a caller that got
            // the signal finds its resources already released.
            op = nullptr;
            {
                std::lock_guard<std::mutex> lock(completion->mu);
                completion->done = true;
            }
            completion->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // No thread could be started: the operation never ran.
        if (on_failure) on_failure(name + " raised " + e.what());
        return false;
    }
    std::unique_lock<std::mutex> lock(completion->mu);
    return completion->cv.wait_for(lock, std::chrono::duration<double>(timeout_s),
                                   [&] { return completion->done; });
}
