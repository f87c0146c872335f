// The running agent as a user meets it, in the virtual desktop:
//   - release of the hold key -> text in the field (median and p95), split into
//     transcription, the pipeline and the rest (paste, hand-overs), on the
//     generated base.en model (random weights, real cost);
//   - the idle agent with the model loaded: resident memory and CPU over 60 s,
//     from the moment it has freed what it kept for the next dictation.
// Targets: all but transcription <= 80 ms p95; idle <= 250 MB and <= 0.5 % of a core.
// Run: scripts/with-desktop --wm build/bench/agent_bench [dictations] [idle seconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "app/agent.h"
#include "bench_figures.h"
#include "support/agent_process.h"
#include "support/gtk_test_app.h"
#include "support/xtest_keyboard.h"

namespace {
using Steady = std::chrono::steady_clock;

double ms_between(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void row(const char* what, const std::vector<double>& v, const char* target) {
    std::printf("| %-34s | %9.1f | %9.1f | %-22s |\n", what, quantile(v, 0.5), quantile(v, 0.95), target);
}

// CPU seconds the process has used (user + system).
double cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const int idle_s = argc > 2 ? std::atoi(argv[2]) : 60;
    AgentRig rig("base.en");
    rig.write_config(rig.config("http://127.0.0.1:9", {{"sounds", false}}));
    if (!rig.start() || !rig.wait_status("Ready · hold to talk", std::chrono::seconds(180))) {
        std::fprintf(stderr, "agent_bench: the agent did not become ready (%s)\n%s", rig.status().c_str(),
                     rig.log("recorder.log").c_str());
        return 1;
    }
    TestApp app({"--focus=entry"});
    if (!app.ready()) {
        std::fprintf(stderr, "agent_bench: the test application did not start\n");
        return 1;
    }
    XTestKeyboard keys;
    const auto& wav = speech_file("Please send the quarterly report to the whole team today.");

    std::vector<double> total, transcribe, pipeline, rest;
    for (int i = 1; i <= runs; ++i) {
        const size_t from = app.line_count();
        keys.press("Control_R");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        play_into_microphone(wav);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto released = Steady::now();
        keys.release("Control_R");
        auto line = app.wait_for([](const std::string& l) { return l.rfind("text entry ", 0) == 0; }, 120, from);
        const auto landed = Steady::now();
        auto e = rig.wait_entries(static_cast<size_t>(i), std::chrono::seconds(30));
        if (!line || !e) {
            std::fprintf(stderr, "agent_bench: dictation %d did not arrive\n", i);
            return 1;
        }
        const double t = ms_between(released, landed);
        total.push_back(t);
        transcribe.push_back(e->transcribe_ms);
        pipeline.push_back(e->polish_ms);
        rest.push_back(std::max(0.0, t - e->transcribe_ms - e->polish_ms));
    }
    std::printf("\nRelease of the hold key -> text in the field, %d dictations (base.en, random weights)\n\n", runs);
    std::printf("| %-34s | %9s | %9s | %-22s |\n", "stage", "median ms", "p95 ms", "target");
    std::printf("|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(24, '-').c_str());
    row("total", total, "");
    row("transcription", transcribe, "");
    row("pipeline (clean-up off)", pipeline, "");
    row("paste and hand-overs", rest, "");
    std::vector<double> beyond;
    for (size_t i = 0; i < total.size(); ++i) beyond.push_back(total[i] - transcribe[i]);
    row("everything but transcription", beyond, "<= 80 ms p95");

    // Idle: nothing recorded or processed, the model loaded, once the agent has let
    // go of the decoding state it keeps for a following dictation (and the paste's
    // after-work, the auto-learn look at the field, is done).
    std::this_thread::sleep_for(std::chrono::duration<double>(Agent::KEEP_DECODERS_S + Agent::CHECK_EVERY_S + 1.0));
    const int pid = rig.process().pid();
    const double cpu0 = cpu_seconds(pid);
    const auto t0 = Steady::now();
    long rss_max = 0;
    for (int s = 0; s < idle_s; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rss_max = std::max(rss_max, rss_kb(pid));
    }
    const double wall = ms_between(t0, Steady::now()) / 1000.0;
    const double cpu = (cpu_seconds(pid) - cpu0) / wall * 100.0;
    std::printf("\nIdle agent with the model loaded, %d s\n\n", idle_s);
    std::printf("| %-20s | %10s | %-12s |\n", "figure", "value", "target");
    std::printf("|%s|%s|%s|\n", std::string(22, '-').c_str(), std::string(12, '-').c_str(),
                std::string(14, '-').c_str());
    std::printf("| %-20s | %7.1f MB | %-12s |\n", "resident memory", static_cast<double>(rss_max) / 1024.0, "<= 250 MB");
    std::printf("| %-20s | %8.2f %% | %-12s |\n", "CPU of one core", cpu, "<= 0.5 %");
    rig.stop();
    return 0;
}
