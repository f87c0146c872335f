/*
 * Implements PulseSinks on a libpulse plain main loop that it drives by hand. The constructor
 * connects and spins the loop until the context is ready. Each query then issues one asynchronous
 * operation whose callback fills an Answer on the caller's stack, and Impl::wait runs the loop
 * until that Answer is marked finished. Every call shares the single deadline fixed at
 * construction, so later queries get only the time that is left. Failures leave a message in
 * Impl::error, and a query on a connection that never came up returns its empty result at once.
 */
#include "audio/pulse_sinks.h"

#include <chrono>
#include <functional>
#include <pulse/pulseaudio.h>

namespace {
using steady = std::chrono::steady_clock;
}

struct PulseSinks::Impl {
    pa_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
    // Absolute and set once by the constructor, never per call: a query made 1.2 s after
    // constructing with a 1.5 s timeout has 0.3 s left.
    steady::time_point deadline;
    // True only when the context reached READY before the deadline; every query checks it first.
    bool up = false;
    std::string error;

    // Runs the loop until `done` holds; false when the deadline passes or the
    // connection fails first (then `error` says which).
    bool run_until(const std::function<bool()>& done) {
        // `done` is tested before the deadline, so a condition already met succeeds even when no
        // time is left.
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) {
                error = std::string("the sound server failed: ") + pa_strerror(pa_context_errno(ctx));
                return false;
            }
            // pa_mainloop_prepare takes its timeout in microseconds, e.g. 0.4 s left becomes
            // 400000, so poll never sleeps past the deadline.
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady::now());
            if (left.count() <= 0) {
                error = "the sound server did not answer in time";
                return false;
            }
            // One prepare/poll/dispatch round; callbacks run inside dispatch, after which the loop
            // re-checks `done`, the state and the clock.
            if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0) {
                error = "the sound server's event loop failed";
                return false;
            }
        }
        return true;
    }

    // Waits for `op` to finish; an operation left unfinished is cancelled so its
    // callback can never reach data that is gone.
    bool wait(pa_operation* op, const bool& finished) {
        // A null operation means libpulse would not queue the request; the context's errno says
        // why.
        if (!op) {
            error = std::string("the sound server refused: ") + pa_strerror(pa_context_errno(ctx));
            return false;
        }
        // The lambda reads `finished` by reference, so it sees the callback setting it during
        // dispatch.
        bool ok = run_until([&] { return finished; });
        // Cancelling stops the callback from later writing into the caller's Answer, which goes
        // away when the caller returns.
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }
};

PulseSinks::PulseSinks(const std::string& server, double timeout_s) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    // The timeout in fractional seconds becomes an absolute point, e.g. 1.5 gives now + 1.5 s.
    m.deadline = steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(timeout_s));
    m.loop = pa_mainloop_new();
    if (!m.loop) {
        m.error = "libpulse could not make an event loop";
        return;
    }
    m.ctx = pa_context_new(pa_mainloop_get_api(m.loop), "Quillora");
    if (!m.ctx) {
        m.error = "libpulse could not make a context";
        return;
    }
    // An empty server passes null so libpulse picks its default; PA_CONTEXT_NOAUTOSPAWN keeps it
    // from starting a server.
    if (pa_context_connect(m.ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        m.error = std::string("no sound server: ") + pa_strerror(pa_context_errno(m.ctx));
        return;
    }
    m.up = m.run_until([&] { return pa_context_get_state(m.ctx) == PA_CONTEXT_READY; });
    // A failed context replaces run_until's message with "no sound server: …"; a plain timeout
    // leaves errno at PA_OK and keeps the timeout message.
    if (!m.up && pa_context_errno(m.ctx) != PA_OK) m.error = std::string("no sound server: ") + pa_strerror(pa_context_errno(m.ctx));
}

PulseSinks::~PulseSinks() {
    // The constructor may have stopped before the context existed; the loop is freed last because
    // the context was made on its API.
    if (impl_->ctx) {
        pa_context_disconnect(impl_->ctx);
        pa_context_unref(impl_->ctx);
    }
    if (impl_->loop) pa_mainloop_free(impl_->loop);
}

bool PulseSinks::connected() const { return impl_->up; }

const std::string& PulseSinks::error() const { return impl_->error; }

std::optional<std::string> PulseSinks::default_sink() {
    if (!impl_->up) return std::nullopt;
    struct Answer {
        bool finished = false;
        std::optional<std::string> name;
    } answer;
    auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
        auto* a = static_cast<Answer*>(data);
        // A missing or empty default name leaves `name` empty, so the caller gets nullopt.
        if (info && info->default_sink_name && *info->default_sink_name) a->name = info->default_sink_name;
        a->finished = true;
    };
    if (!impl_->wait(pa_context_get_server_info(impl_->ctx, on_info, &answer), answer.finished)) return std::nullopt;
    return answer.name;
}

std::optional<bool> PulseSinks::muted(const std::string& sink) {
    if (!impl_->up || sink.empty()) return std::nullopt;
    struct Answer {
        bool finished = false;
        std::optional<bool> mute;
    } answer;
    // The callback sees one call with eol 0 per matching sink, then a closing call with eol
    // nonzero; an unknown name gives only the closing call, so `mute` stays nullopt.
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (eol != 0)
            a->finished = true;
        else if (info)
            a->mute = info->mute != 0;
    };
    if (!impl_->wait(pa_context_get_sink_info_by_name(impl_->ctx, sink.c_str(), on_sink, &answer), answer.finished))
        return std::nullopt;
    return answer.mute;
}

bool PulseSinks::set_muted(const std::string& sink, bool muted) {
    if (!impl_->up || sink.empty()) return false;
    struct Answer {
        bool finished = false;
        bool success = false;
    } answer;
    // `success` is the server's verdict, e.g. zero for a sink name it does not know.
    auto on_done = [](pa_context*, int success, void* data) {
        auto* a = static_cast<Answer*>(data);
        a->success = success != 0;
        a->finished = true;
    };
    if (!impl_->wait(pa_context_set_sink_mute_by_name(impl_->ctx, sink.c_str(), muted ? 1 : 0, on_done, &answer),
                     answer.finished))
        return false;
    return answer.success;
}
