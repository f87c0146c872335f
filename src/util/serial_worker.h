#pragma once
#include <functional>
#include <memory>
#include <thread>

// One background thread that runs posted tasks one at a time, in the order they were
// posted. A task that throws is dropped and the next one still runs.
class SerialWorker {
public:
    SerialWorker();
    // Closes the queue and waits for the tasks already posted. Called from one of its
    // own tasks it cannot wait for itself, so the thread then finishes on its own.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues a task; ignored once the worker is closed.
    void post(std::function<void()> task);
    // The thread ends after running what is already queued; returns at once.
    void close();
    bool on_worker_thread() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};
