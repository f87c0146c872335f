// Plays cues through the real player and output, one process per run so tests can
// see what it leaves on stderr and in the log without a sound server:
//   play_cues NAME...  -> "open" once the output opened, "silent" once it failed
#include <chrono>
#include <cstdio>
#include <thread>

#include "audio/cue_player.h"
#include "audio/portaudio_output.h"
#include "data/paths.h"
#include "util/fs_atomic.h"

int main(int argc, char** argv) {
    CuePlayer player(portaudio_output());
    player.prepare();
    for (int i = 1; i < argc; ++i) player.play(argv[i]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (player._output_open()) {
            std::printf("open\n");
            return 0;
        }
        if (read_file(data_dir() / "recorder.log").value_or("").find("cues:") != std::string::npos) {
            std::printf("silent\n");
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("neither\n");
    return 1;
}
