/*
 * Asks the sound server once for its default source and its source list, then turns that list into
 * microphone choices and ALSA device strings. list_pulse_sources connects a throwaway context and
 * drives a plain main loop until both answers arrive or the deadline passes. It tears the
 * connection down before returning. The two callbacks share a Query that counts outstanding
 * answers down from two, and a result comes back only when both arrived and the list reported no
 * error.
 */
#include "audio/pulse_sources.h"

#include <chrono>
#include <pulse/pulseaudio.h>
#include <set>

namespace {

struct Query {
    PulseSources result;
    // Set to 2 when both requests go out; each callback decrements it once, at its final call.
    int pending = 0;  // answers still to come
    bool failed = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query*>(data);
    // Without a default, default_source stays empty, so no microphone gets is_default.
    if (info && info->default_source_name) q->result.default_source = info->default_source_name;
    --q->pending;
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    // A negative eol marks a failed listing but still ends that answer, so the loop stops waiting
    // for it.
    if (eol < 0) q->failed = true;
    if (eol != 0) {
        --q->pending;
        return;
    }
    if (!info) return;
    PulseSource s;
    s.name = info->name ? info->name : "";
    s.description = info->description ? info->description : "";
    // monitor_of_sink holds a sink index for monitors and PA_INVALID_INDEX for real inputs.
    s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    q->result.sources.push_back(std::move(s));
}

}  // namespace

std::optional<PulseSources> list_pulse_sources(double timeout_s) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return std::nullopt;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Quillora");
    Query q;
    // `asked` makes the two requests go out once, after READY; `done` is true only on full
    // success.
    bool asked = false, done = false;
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // A plain main loop driven here with a deadline: a server that accepts the
        // connection and then stalls cannot hold the caller.
        while (!done) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
            if (left.count() <= 0) break;
            pa_context_state_t state = pa_context_get_state(ctx);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            // The state is re-read each round because the connection advances inside dispatch.
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                q.pending = 2;
                // The operation reference is dropped at once; the callbacks still run on later
                // dispatches and write into `q`.
                if (pa_operation* op = pa_context_get_server_info(ctx, on_server_info, &q))
                    pa_operation_unref(op);
                else
                    break;
                if (pa_operation* op = pa_context_get_source_info_list(ctx, on_source_info, &q))
                    pa_operation_unref(op);
                else
                    break;
            }
            // Checked before polling so a finished query does not sleep until the deadline.
            if (asked && q.pending == 0) {
                done = !q.failed;
                break;
            }
            if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
    }
    if (ctx) {
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
    }
    pa_mainloop_free(loop);
    // Any break (deadline, bad state, refused request, failed list) leaves `done` false.
    if (!done) return std::nullopt;
    return std::move(q.result);
}

std::vector<PulseMicrophone> pulse_microphones(const PulseSources& sources) {
    std::vector<PulseMicrophone> out;
    std::set<std::string> taken;
    for (const auto& s : sources.sources) {
        if (s.monitor || s.name.empty()) continue;
        const std::string base = s.description.empty() ? s.name : s.description;
        std::string name = base;
        // Two identical headsets must both stay choosable by name.
        for (int n = 2; taken.count(name); ++n) name = base + " (" + std::to_string(n) + ")";
        taken.insert(name);
        // Compares server names, not the display names that may have gained a suffix.
        out.push_back({name, s.name, s.name == sources.default_source});
    }
    return out;
}

std::string pulse_device_string(const std::string& source) {
    std::string out = "pulse:DEVICE=\"";
    for (char c : source) {
        // Backslash-escapes quotes and backslashes, e.g. a"b gives pulse:DEVICE="a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}
