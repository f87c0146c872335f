// The HUD's cost: frames per second and CPU of this process while listening with
// a level that changes every frame, then main-loop wake-ups while hidden.
// Run inside the virtual desktop, with or without a compositor:
//   scripts/with-desktop [--compositor] build/bench/overlay_bench [seconds]
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hud/overlay.h"
#include "hud/overlay_core.h"
#include "support/temp_dir.h"

namespace {
std::atomic<long> polls{0};
GPollFunc default_poll = nullptr;

gint counting_poll(GPollFD* fds, guint n, gint timeout) {
    ++polls;
    return default_poll(fds, n, timeout);
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double wall() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the main loop for `seconds` of wall time (one wake-up of its own at the end).
void run_loop(double seconds) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(guint(seconds * 1000), +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}
}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "overlay_bench: no X display; run it inside scripts/with-desktop\n");
        return 1;
    }
    TempDir home;
    setenv("QUILLORA_HOME", home.path().c_str(), 1);
    setenv("QUILLORA_HUD_SNAPSHOT", "0", 1);
    default_poll = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, counting_poll);

    OverlayResult r = create_overlay();
    if (!r.overlay) {
        std::fprintf(stderr, "overlay_bench: %s\n", r.error.c_str());
        return 1;
    }
    Overlay& hud = *r.overlay;
    std::atomic<long> frames{0};
    hud.set_level_provider([&] {
        long n = frames++;
        return float(0.5 + 0.45 * std::sin(n * 0.9) * std::cos(n * 0.23));
    });
    bool composited = gdk_screen_is_composited(gdk_screen_get_default());
    hud.prewarm();
    hud.set_state("listening");
    hud.show();
    run_loop(1.5);  // past the opening spring

    long f0 = frames;
    double c0 = cpu_seconds(), w0 = wall();
    run_loop(seconds);
    double elapsed = wall() - w0;
    double fps = (frames - f0) / elapsed;
    double cpu = 100.0 * (cpu_seconds() - c0) / elapsed;

    hud.hide();
    run_loop(1.5);  // collapse and fade
    long hidden_frames0 = frames, polls0 = polls;
    double hidden_s = std::min(seconds, 5.0);
    double c1 = cpu_seconds();
    run_loop(hidden_s);
    long hidden_frames = frames - hidden_frames0;
    long hidden_polls = polls - polls0;
    double hidden_cpu = 100.0 * (cpu_seconds() - c1) / hidden_s;

    std::printf("overlay_bench (%s)\n", composited ? "compositor" : "no compositor");
    std::printf("  listening, level changing every frame, %.1f s: %.1f fps (target >= 30), CPU %.2f %% of one core "
                "(target <= 3 %%)\n",
                elapsed, fps, cpu);
    std::printf("  hidden, %.1f s: %ld frames, %ld main-loop wake-ups, tick %s, CPU %.2f %%\n", hidden_s,
                hidden_frames, hidden_polls, hud.core().ticking() ? "running" : "stopped", hidden_cpu);
    return 0;
}
