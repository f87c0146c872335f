/*
 * Helpers for the sound server: MonitorRecording keeps parec writing raw signed 16-bit mono
 * samples from a sink's monitor into a temporary file, and samples() converts whatever has reached
 * that file so far. pactl() runs the command and throws on failure; the mute helpers use it.
 */
#include "support/sound_server.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/wait_for.h"
#include "util/fs_atomic.h"
#include "util/text.h"

// dir_ is declared before reader_, so the temporary folder exists when parec's output path is
// built.
MonitorRecording::MonitorRecording(const std::string& sink)
    : reader_({"parec", "--device=" + sink + ".monitor", "--latency-msec=20", "--raw", "--channels=1",
               "--rate=" + std::to_string(RATE), "--format=s16le", (dir_ / "monitor.raw").string()}) {
    std::error_code ec;
    // file_size with an error code yields the largest uintmax_t on failure, which is above 0, so
    // `ec` must also be clear.
    if (!wait_for([&] { return std::filesystem::file_size(dir_ / "monitor.raw", ec) > 0 && !ec; }))
        throw std::runtime_error("parec got nothing from " + sink + ".monitor");
}

// parec may still be writing, so a trailing odd byte is dropped by the division. Dividing by 32768
// maps -32768 to -1.0 and 32767 to just under 1.
std::vector<float> MonitorRecording::samples() const {
    std::string bytes = read_file(dir_ / "monitor.raw").value_or("");
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + 2 * i, 2);
        out[i] = v / 32768.0f;
    }
    return out;
}

double energy(const std::vector<float>& samples) {
    double e = 0;
    for (float v : samples) e += double(v) * v;
    return e;
}

std::string pactl(const std::vector<std::string>& args, const std::string& server) {
    std::vector<std::string> argv = {"pactl"};
    if (!server.empty()) argv.push_back("--server=" + server);
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = run_process(argv);
    if (r.exit_code != 0) throw std::runtime_error("pactl " + join(args, " ") + ": " + r.err);
    return trim(r.out);
}

bool sink_muted(const std::string& sink, const std::string& server) {
    // Compares pactl's trimmed output exactly against "Mute: yes".
    return pactl({"get-sink-mute", sink}, server) == "Mute: yes";
}

void set_sink_muted(const std::string& sink, bool muted) { pactl({"set-sink-mute", sink, muted ? "1" : "0"}); }
