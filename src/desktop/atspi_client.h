#pragma once
// A client of the AT-SPI 2 accessibility bus with a private D-Bus connection, used
// on one dedicated thread (AtspiThread). It speaks the AT-SPI protocol directly
// rather than through libatspi: libatspi keeps process-wide state that the GTK
// accessibility bridge of this same process shares and drives from the main
// thread, so it cannot serve a second thread safely.
//
// Every request is bounded by a time-out; a request that runs out of time throws
// AtspiTimeout (the application is hung: further requests to it would wait as
// long), any other failure gives nullopt or an empty result.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "util/serial_worker.h"

struct AtspiRef {
    std::string bus;   // unique bus name of the application
    std::string path;  // object path of the element
    bool operator==(const AtspiRef&) const = default;
};

class AtspiTimeout : public std::runtime_error {
public:
    AtspiTimeout() : std::runtime_error("an accessibility request timed out") {}
};

class AtspiConnection {
public:
    explicit AtspiConnection(int timeout_ms);
    ~AtspiConnection();
    AtspiConnection(const AtspiConnection&) = delete;
    AtspiConnection& operator=(const AtspiConnection&) = delete;

    // Connects to the accessibility bus when not connected (starting it through
    // the session bus when needed); false when it cannot be reached.
    bool connect();
    void disconnect();

    // The application registered by process `pid`, if any.
    std::optional<AtspiRef> application_of(int pid);
    std::optional<std::string> name(const AtspiRef& obj);
    std::vector<AtspiRef> children(const AtspiRef& obj);
    std::optional<AtspiRef> parent(const AtspiRef& obj);
    std::optional<uint32_t> role(const AtspiRef& obj);  // an AtspiRole value
    std::optional<uint64_t> states(const AtspiRef& obj);  // bit n: AtspiStateType n
    // The first descendant of `root` in the focused state, through the Collection
    // interface; nullopt when there is none or the application lacks the
    // interface.
    std::optional<AtspiRef> focused_descendant(const AtspiRef& root);

    // The Text interface; offsets in code points.
    std::optional<long> character_count(const AtspiRef& obj);
    std::optional<long> caret_offset(const AtspiRef& obj);
    std::optional<std::pair<long, long>> first_selection(const AtspiRef& obj);  // start, end
    std::optional<std::string> text(const AtspiRef& obj, long start, long end);

    // The Document interface.
    std::optional<std::string> document_attribute(const AtspiRef& obj, const std::string& name);

    // The Action interface: performs action `index` (a button's "click" is 0);
    // false when the element refused or has no such action.
    bool do_action(const AtspiRef& obj, int index);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Turns the session's accessibility on (org.a11y.Status IsEnabled) when it is
// off; false when the session bus does not answer.
bool enable_session_accessibility();
// Whether the session's accessibility is on; nullopt when it cannot be read.
std::optional<bool> session_accessibility_enabled();

// The one thread all AT-SPI requests run on, with its connection. Jobs run in
// order; callers wait for a job with a deadline of their own.
class AtspiThread {
public:
    explicit AtspiThread(int timeout_ms);
    // Waits for the jobs already queued.
    ~AtspiThread();
    AtspiThread(const AtspiThread&) = delete;
    AtspiThread& operator=(const AtspiThread&) = delete;

    // Queues `job`; it runs on the thread with the connection.
    void post(std::function<void(AtspiConnection&)> job);

private:
    // Used on the worker only; declared first so that it outlives the worker.
    AtspiConnection connection_;
    struct _GMainContext* context_ = nullptr;
    SerialWorker worker_;
};
