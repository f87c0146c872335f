/*
 * Answers the three permission questions on Linux and caches the answers. get() hands back the
 * latest record. When that record is missing, stale or older than max_age_s, get() starts one
 * detached thread that runs every probe and stores the result. All state lives in a Shared block,
 * guarded by its mutex, which the thread holds through a shared_ptr; the refreshing flag keeps it
 * to at most one refresh at a time.
 */
#include "desktop/permissions_linux.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/pulse_sources.h"
#include "desktop/atspi_client.h"
#include "desktop/x11_display.h"

namespace {
std::optional<bool> microphone_listed() {
    auto sources = list_pulse_sources(1.0);
    if (!sources) return std::nullopt;
    return !pulse_microphones(*sources).empty();
}

std::optional<bool> xinput2_available() {
    try {
        X11Session x;
        // Asks for version 2.1 and reads back the version the server reports. X11Session throws
        // when no display opens, which becomes no answer.
        int opcode = 0, event = 0, error = 0, major = 2, minor = 1;
        if (!XQueryExtension(x.display(), "XInputExtension", &opcode, &event, &error)) return false;
        if (XIQueryVersion(x.display(), &major, &minor) != Success) return false;
        return major > 2 || (major == 2 && minor >= 1);
    } catch (const std::exception&) {
        return std::nullopt;  // no display
    }
}

// An empty probe, or one that throws, gives no answer rather than failing the whole refresh.
std::optional<bool> guarded(const std::function<std::optional<bool>()>& probe) {
    if (!probe) return std::nullopt;
    try {
        return probe();
    } catch (...) {
        return std::nullopt;
    }
}
}  // namespace

PermissionProbes system_permission_probes() {
    return {microphone_listed, session_accessibility_enabled, xinput2_available};
}

struct PermissionCache::Shared {
    PermissionProbes probes;
    PermissionCacheOptions options;
    std::mutex mu;
    std::condition_variable answered;
    Permissions current;
    bool have = false;
    bool refreshing = false;
    bool stale = false;
    bool first_wait_done = false;
    bool unseen = false;  // an answer arrived that no get() has dated yet
    double fetched_at = 0;
};

PermissionCache::PermissionCache(PermissionProbes probes, PermissionCacheOptions options)
    : shared_(std::make_shared<Shared>()) {
    shared_->probes = std::move(probes);
    shared_->options = options;
}

void PermissionCache::invalidate() {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->stale = true;
}

Permissions PermissionCache::get() {
    auto s = shared_;
    std::unique_lock<std::mutex> lock(s->mu);
    double now = s->options.clock->now();
    // Answers are dated here, not on the probing thread, which may outlive the clock.
    if (s->unseen) {
        s->unseen = false;
        s->fetched_at = now;
    }
    // Example with max_age_s 1.5: an answer dated at 10.0 is reused until a get() at 11.5 or later
    // starts the next refresh.
    if (!s->refreshing && (!s->have || s->stale || now - s->fetched_at >= s->options.max_age_s)) {
        s->refreshing = true;
        s->stale = false;
        // The thread owns what it touches through `s`, so a probe that hangs past
        // this object's life harms nothing; it is detached so it never holds up exit.
        std::thread([s] {
            Permissions p;
            p.mic = guarded(s->probes.mic);
            p.ax = guarded(s->probes.ax);
            p.input = guarded(s->probes.input);
            std::lock_guard<std::mutex> lock(s->mu);
            s->current = p;
            s->have = true;
            s->refreshing = false;
            s->unseen = true;
            s->answered.notify_all();
        }).detach();
    }
    // Only the first get() that finds no answer waits, and for at most first_wait_s. Later calls
    // return the empty record at once.
    if (!s->have && !s->first_wait_done) {
        s->first_wait_done = true;
        s->answered.wait_for(lock, std::chrono::duration<double>(s->options.first_wait_s), [&] { return s->have; });
        // An answer that arrived during the wait is dated with the time read before the wait.
        if (s->unseen) {
            s->unseen = false;
            s->fetched_at = now;
        }
    }
    return s->current;
}
