#pragma once
// Records callbacks fired from other threads: their names in order and the thread
// each ran on.
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CallLog {
public:
    // A callback that appends `name` when it runs.
    std::function<void()> record(std::string name) {
        return [this, name] { add(name); };
    }
    void add(const std::string& name) {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(name);
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard<std::mutex> lock(mu_);
        return threads_;
    }
    size_t count(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mu_);
        return std::count(calls_.begin(), calls_.end(), name);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.clear();
        threads_.clear();
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_.size();
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> calls_;
    std::vector<std::thread::id> threads_;
};
