// Dictation transcription against whisper.cpp's own command-line program on the
// same audio, model file and options, and the memory a loaded model costs.
// Printed, not asserted. Targets: our call costs at most 2 % more than the CLI's
// compute (its run minus its model load), and a dictation with the model already
// loaded is faster than a CLI run that loads the model each time.
//
//   transcribe_bench [runs per length, default 3]
//
// The model is the random-weight "base" in q8_0 (real shapes, so real cost); the
// audio is espeak-ng speech cut to 2, 5 and 10 s. The CLI is QUILLORA_WHISPER_CLI,
// else the whisper-cli built beside this program, else the one on PATH.
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/transcriber.h"
#include "audio/whisper_model.h"
#include "data/paths.h"
#include "bench_figures.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/whisper_test_model.h"
#include "util/fs_atomic.h"
#include "util/text.h"
#include "util/wav.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

double cpu_ms(const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

double self_cpu_ms() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpu_ms(r);
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0.0;
}

// Resets VmHWM to the current RSS (Linux 4.0+), so a later reading is the peak since.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

fs::path find_cli() {
    if (const char* v = std::getenv("QUILLORA_WHISPER_CLI"); v && *v) return v;
    const fs::path built = fs::path(QUILLORA_BINARY_DIR) / "whisper-cli";
    if (fs::exists(built)) return built;
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');)
        if (fs::exists(fs::path(dir) / "whisper-cli")) return fs::path(dir) / "whisper-cli";
    throw std::runtime_error("whisper-cli not found: build the whisper-cli target or set QUILLORA_WHISPER_CLI");
}

struct CliRun {
    double wall_ms = 0, cpu_ms = 0, load_ms = 0, total_ms = 0, peak_mib = 0;
    std::string text;
};

// One CLI run; its own timings come from whisper_print_timings on stderr.
CliRun run_cli(const fs::path& cli, const std::vector<std::string>& args, const fs::path& log_dir) {
    std::vector<std::string> argv = {cli.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const fs::path out = log_dir / "cli.out", err = log_dir / "cli.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const double t0 = now_ms();
    if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ) != 0) throw std::runtime_error("cannot start the CLI");
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    CliRun r;
    r.wall_ms = now_ms() - t0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("whisper-cli failed: " + read_file(err).value_or(""));
    r.cpu_ms = cpu_ms(ru);
    r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    const std::string log = read_file(err).value_or("");
    std::smatch m;
    if (std::regex_search(log, m, std::regex(R"(load time =\s*([0-9.]+) ms)"))) r.load_ms = std::stod(m[1]);
    if (std::regex_search(log, m, std::regex(R"(total time =\s*([0-9.]+) ms)"))) r.total_ms = std::stod(m[1]);
    r.text = read_file(out).value_or("");
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    try {
        const fs::path cli = find_cli();
        const fs::path model_file = cached_test_model("base");
        const fs::path vad = vad_model_path();
        const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        TempDir dir;
        std::printf("model %s (random base, q8_0), %d threads, CLI %s\n", model_file.c_str(), threads, cli.c_str());
        std::printf("%s\n\n", whisper_build_info().c_str());

        const double rss_before = status_mib("VmRSS");
        const double t_load = now_ms(), c_load = self_cpu_ms();
        std::shared_ptr<const WhisperModel> model = WhisperModel::load(model_file);
        const double load_ms = now_ms() - t_load;
        // The same library loading the same file: what the CLI's load costs in CPU time.
        const double load_cpu = self_cpu_ms() - c_load;
        const Transcriber transcriber(model, "base", "en", false);
        const double rss_loaded = status_mib("VmRSS");

        // Wall-clock medians, and CPU time, which waiting for a busy core does not inflate:
        // the CLI's compute in CPU time is its run's CPU time minus a model load.
        std::printf("%-6s | %9s %11s %9s %9s %9s | %9s %9s %11s %9s\n", "audio", "ours ms", "CLI compute", "CLI run",
                    "ours/comp", "ours/run", "ours cpu", "CLI cpu", "CLI cpu-ld", "ours/comp");
        std::vector<float> ten_seconds;
        for (double seconds : {2.0, 5.0, 10.0}) {
            // The CLI reads 16-bit WAV: both sides get exactly those samples.
            const fs::path wav = dir / ("speech-" + std::to_string(static_cast<int>(seconds)) + ".wav");
            write_wav_pcm16(wav, espeak_sentences(seconds));
            const std::vector<float> audio = read_wav_samples(wav).samples;
            if (seconds == 10.0) ten_seconds = audio;
            // Same options as transcribe(): English, beam 5, best-of as the library's
            // beam-search default (one candidate per fallback temperature), no context,
            // VAD with 700 ms minimum silence, whisper.cpp's defaults otherwise.
            const std::vector<std::string> args = {
                "-m", model_file.string(), "-f", wav.string(), "-l", "en", "-bs", "5", "-bo", "1",
                "-t", std::to_string(threads), "--vad", "-vm", vad.string(), "-vsd", "700", "-nt"};

            transcriber.transcribe(audio, {}, false);  // warm-up: first-call costs (VAD model load) aside
            std::vector<double> ours, ours_cpu, compute, run, cli_cpu;
            std::string ours_text, cli_text;
            for (int i = 0; i < runs; ++i) {  // interleaved, so load on the machine hits both alike
                const double c0 = self_cpu_ms(), t0 = now_ms();
                ours_text = transcriber.transcribe(audio, {}, false).text;
                ours.push_back(now_ms() - t0);
                ours_cpu.push_back(self_cpu_ms() - c0);
                const CliRun r = run_cli(cli, args, dir.path());
                compute.push_back(r.total_ms - r.load_ms);
                run.push_back(r.wall_ms);
                cli_cpu.push_back(r.cpu_ms);
                cli_text = r.text;
            }
            const double o = median(ours), c = median(compute), w = median(run);
            const double oc = median(ours_cpu), cc = median(cli_cpu) - load_cpu;
            std::printf("%4.0f s | %9.1f %11.1f %9.1f %9.3f %9.3f | %9.1f %9.1f %11.1f %9.3f\n", seconds, o, c, w, o / c,
                        o / w, oc, median(cli_cpu), cc, oc / cc);
            std::printf("       ours: \"%s\"  CLI: \"%s\"\n", ours_text.c_str(), trim(cli_text).c_str());
        }

        std::printf("\nmodel load in this process: %.1f ms (%.1f ms CPU)\n", load_ms, load_cpu);
        std::printf("memory, base q8_0 loaded, idle:        VmRSS %7.1f MiB (%.1f MiB before loading)\n",
                    rss_loaded, rss_before);
        std::printf("memory, idle after the timed calls:    VmRSS %7.1f MiB\n", status_mib("VmRSS"));
        reset_peak();
        const double before_pair = status_mib("VmRSS");
        auto a = std::async(std::launch::async, [&] { return transcriber.transcribe(ten_seconds, {}, false); });
        auto b = std::async(std::launch::async, [&] { return transcriber.transcribe(ten_seconds, {}, false); });
        a.get();
        b.get();
        std::printf("memory, two concurrent 10 s calls:     VmHWM %7.1f MiB (from VmRSS %.1f MiB)\n",
                    status_mib("VmHWM"), before_pair);
        reset_peak();
        transcriber.transcribe(ten_seconds, {}, false);
        std::printf("memory, one 10 s call:                 VmHWM %7.1f MiB\n", status_mib("VmHWM"));
        std::printf("memory, idle again:                    VmRSS %7.1f MiB\n", status_mib("VmRSS"));
        const CliRun r = run_cli(cli, {"-m", model_file.string(), "-f", (dir / "speech-10.wav").string(), "-l", "en",
                                       "-bs", "5", "-bo", "1", "-t", std::to_string(threads), "--vad", "-vm",
                                       vad.string(), "-vsd", "700", "-nt"},
                               dir.path());
        std::printf("memory, one CLI run on 10 s (its peak): maxrss %6.1f MiB\n", r.peak_mib);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transcribe_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
