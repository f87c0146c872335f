/*
 * Implements the mutex-guarded parts of Session: the mode, a focus context that can be set only
 * once, and a live-transcriber slot that closes for good once it is taken. Each accessor holds mu_
 * only long enough to copy or swap one value.
 */
#include "app/session.h"

#include "audio/live_transcriber.h"

namespace {
std::atomic<int64_t> next_session_id{1};
}

Session::Session(std::string mode, bool locked_now, double now, bool deliver_result)
    : id(next_session_id.fetch_add(1)),
      started(now),
      deliver(deliver_result),
      locked(locked_now),
      locked_at(locked_now ? now : 0.0),
      mode_(std::move(mode)) {}

std::string Session::mode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return mode_;
}

void Session::set_mode(const std::string& mode) {
    std::lock_guard<std::mutex> lock(mu_);
    mode_ = mode;
}

Json Session::ctx() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ctx_;
}

void Session::set_ctx(Json ctx) {
    std::lock_guard<std::mutex> lock(mu_);
    if (ctx_ready_) return;
    // A capture result that is not an object becomes an empty object, so ctx() always returns an
    // object.
    ctx_ = ctx.is_object() ? std::move(ctx) : Json::object();
    ctx_ready_ = true;
}

bool Session::ctx_ready() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ctx_ready_;
}

bool Session::set_live(std::shared_ptr<LiveTranscriber> live) {
    std::lock_guard<std::mutex> lock(mu_);
    if (live_closed_) return false;
    live_ = std::move(live);
    return true;
}

std::shared_ptr<LiveTranscriber> Session::live() const {
    std::lock_guard<std::mutex> lock(mu_);
    return live_;
}

std::shared_ptr<LiveTranscriber> Session::take_live() {
    std::lock_guard<std::mutex> lock(mu_);
    live_closed_ = true;
    // Moving out leaves live_ empty, so after this live() and any second take_live() return null.
    return std::move(live_);
}
