// Delivery and focus-context figures against the GTK test application:
//   - time from paste_text() to the text being in the field, and how long the
//     call blocks its caller (the settle delay and the restore wait included);
//   - the time one capture() takes.
// Run inside the virtual desktop: scripts/with-desktop --wm build/bench/inject_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "desktop/focus_atspi.h"
#include "desktop/injector_x11.h"
#include "support/gtk_loop.h"
#include "support/gtk_test_app.h"
#include "support/wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the steady-clock time since `t` in milliseconds as a double, so differences below one
// millisecond are kept.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes the samples by value so the sort does not reorder the caller's vector; the median is
// `v[n/2]`, the upper middle for an even count: with the 11 kept pastes it is index 5, the sixth
// smallest.
void report(const char* what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%-44s median %8.1f ms   min %8.1f   max %8.1f   (n=%zu)\n", what, v[v.size() / 2], v.front(),
                v.back(), v.size());
}

}  // namespace

int main() {
    // The GTK loop has to be running before the injector and the focus reader are made and used.
    if (!start_gtk_loop()) {
        std::fprintf(stderr, "inject_bench: no X display; run it inside scripts/with-desktop\n");
        return 1;
    }
    X11Injector injector;
    AtspiFocusReader reader;

    {
        TestApp app({"--focus=entry"});
        if (!app.ready()) {
            std::fprintf(stderr, "inject_bench: the test application did not start\n");
            return 1;
        }
        std::vector<double> arrival, blocking;
        std::string expected;
        // The field keeps every earlier piece, so the awaited line is the whole text so far: after
        // i = 2 it is "text entry word0 word1 word2 ".
        for (int i = 0; i < 12; ++i) {
            const std::string piece = "word" + std::to_string(i) + " ";
            expected += piece;
            // Only lines printed after this count are searched, so an earlier echo of a shorter
            // text cannot match.
            const size_t from = app.line_count();
            const auto start = Clock::now();
            double blocked = 0;
            // The paste runs on its own thread so this thread can watch for the text while the
            // call may still be blocked; `blocked` is read only after the join.
            std::thread caller([&] {
                injector.paste_text(piece);
                blocked = ms_since(start);
            });
            const std::string line = "text entry " + expected;
            bool arrived = app.wait_for([&](const std::string& l) { return l == line; }, 10, from).has_value();
            // Taken before the join, so the arrival time does not include the rest of the paste
            // call.
            double at = ms_since(start);
            // Joined before the failure check, so the thread is never left running or joinable on
            // the early return.
            caller.join();
            if (!arrived) {
                std::fprintf(stderr, "inject_bench: paste %d never arrived\n", i);
                return 1;
            }
            if (i > 0) {  // the first one also connects everything
                arrival.push_back(at);
                blocking.push_back(blocked);
            }
        }
        report("paste_text -> text in the field", arrival);
        report("paste_text call (blocks the caller)", blocking);
    }

    {
        std::string text;
        for (int i = 0; i < 250; ++i) text += "sentence " + std::to_string(i) + ". ";
        TestApp app({"--focus=view", "--text=" + text, "--caret=1800", "--title=Benchmark window"});
        if (!app.ready()) return 1;
        // The returned wait result is not checked; the loop below then times captures once one has
        // reported a non-null "editable" field.
        wait_for([&] { return !reader.capture()["editable"].is_null(); }, std::chrono::seconds(10));
        std::vector<double> wall, recorded, no_text;
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            Json r = reader.capture();
            wall.push_back(ms_since(start));
            // The capture's own "ms" figure, printed next to the wall-clock time measured around
            // the call.
            recorded.push_back(r["ms"].get<double>());
            const auto start2 = Clock::now();
            reader.capture(false);
            no_text.push_back(ms_since(start2));
        }
        report("capture() with text (wall clock)", wall);
        report("capture() with text (its own ms field)", recorded);
        report("capture(false)", no_text);
    }
    return 0;
}
