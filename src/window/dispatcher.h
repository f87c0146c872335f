#pragma once
// The window page's road into `Api`. The page posts a message
//   {"id": <number or text>, "method": <name>, "args": [<arguments in order>]}
// and gets back, as JSON text,
//   {"id": <the same id>, "ok": true, "result": <the method's result>}   or
//   {"id": <the same id or null>, "ok": false, "error": <message>}.
// The page is untrusted: only the bridge's method names are served, arguments go
// through the page conversions (window/page_values.h), and a message that is not
// such an object, names another method, is nested deeper than any real one or is
// larger than MAX_MESSAGE_BYTES gets a failure reply, never a crash.
//
// Threads: handle() runs a call on the calling thread (any but the main thread);
// submit() may be called from any thread, the main thread included, and runs the
// call on one of the dispatcher's worker threads, so calls overlap as the page
// expects. Destruction waits for the calls already running or queued.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/json.h"
#include "window/api.h"

inline constexpr size_t MAX_MESSAGE_BYTES = 10 * 1024 * 1024;

class Dispatcher {
public:
    // Number of calls that may run at once; further ones wait their turn.
    static constexpr size_t DEFAULT_WORKERS = 4;

    explicit Dispatcher(Api& api, size_t workers = DEFAULT_WORKERS);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Runs the message's call and returns the reply text.
    std::string handle(const std::string& message);

    // Queues the message; `reply` receives the reply text on a worker thread (the
    // window hands it to the main thread to answer the page).
    void submit(std::string message, std::function<void(std::string reply)> reply);

    // The method names the page may call, in the page's order of areas.
    static std::vector<std::string> method_names();

private:
    struct Pool;
    Api& api_;
    std::unique_ptr<Pool> pool_;
};
