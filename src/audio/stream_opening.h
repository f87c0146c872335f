#pragma once
// A stream opened on a bounded call's thread (util/bounded_call.h) and handed to
// the caller waiting for it, or closed on that thread when the caller has given
// up waiting, so a late opening never keeps a device nobody holds. Shared by the
// opening thread and the caller; every member is read and written under `mu`.
#include <memory>
#include <mutex>
#include <string>

template <class Stream>
struct StreamOpening {
    std::mutex mu;
    bool finished = false;  // the opening returned, with a stream or an error
    bool gave_up = false;   // the caller stopped waiting
    std::unique_ptr<Stream> stream;
    std::string error;

    // From the opening thread: keeps `opened` (or the reason it failed) for the
    // caller, or closes it when the caller has given up.
    void deliver(std::unique_ptr<Stream> opened, std::string why = {}) {
        std::unique_lock<std::mutex> lock(mu);
        finished = true;
        error = std::move(why);
        if (!opened || !gave_up) {
            stream = std::move(opened);
            return;
        }
        lock.unlock();
        try {
            opened->close();
        } catch (...) {
        }
    }
};
