#include "app/session.h"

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
    ctx_ = ctx.is_object() ? std::move(ctx) : Json::object();
    ctx_ready_ = true;
}

bool Session::ctx_ready() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ctx_ready_;
}
