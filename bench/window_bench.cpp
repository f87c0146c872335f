// The main window's page in WebKitGTK over the real bridge: time to the first
// painted frame after the window is made, time until the page has its start-up
// data (boot), and the round trip of a cheap bridge call (poll_nav) from the
// page's script to the worker and back, median and p95 of 1 000 calls one after
// another. Targets: first paint at most 1 s, round trip at most 5 ms median.
// Printed, not asserted.
//
//   scripts/with-desktop build/bench/window_bench [calls]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "support/fake_system_services.h"
#include "support/temp_dir.h"
#include "support/window_host.h"

namespace {
using Ms = std::chrono::duration<double, std::milli>;

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    TempDir home;
    ScopedEnv data("QUILLORA_HOME", home.path().string());
    FakeSystemServices system;
    ApiServices services;
    services.system = &system;

    auto t0 = std::chrono::steady_clock::now();
    WindowHost host(std::move(services));
    // The first frame drawn after the page's own markup is in place.
    if (!host.wait_until("document.getElementById('page-home')", std::chrono::seconds(60))) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    host.run("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
    double paint_ms = Ms(std::chrono::steady_clock::now() - t0).count();
    if (!host.wait_booted(std::chrono::seconds(60))) {
        std::fprintf(stderr, "the page did not boot\n");
        return 1;
    }
    double boot_ms = Ms(std::chrono::steady_clock::now() - t0).count();

    Json times = host.run("const t = [];"
                          "for (let i = 0; i < " + std::to_string(calls) + "; i++) {"
                          "  const a = performance.now(); await api('poll_nav'); t.push(performance.now() - a); }"
                          "return t;",
                          std::chrono::minutes(5));
    std::vector<double> ms = times.get<std::vector<double>>();

    std::printf("first paint after the window was made: %.0f ms (target <= 1000 ms)\n", paint_ms);
    std::printf("page booted (start-up data shown):     %.0f ms\n", boot_ms);
    std::printf("bridge round trip, %d x poll_nav: median %.2f ms, p95 %.2f ms, max %.2f ms (target <= 5 ms median)\n",
                calls, quantile(ms, 0.5), quantile(ms, 0.95), quantile(ms, 1.0));
    leave_after_web_view(0);
}
