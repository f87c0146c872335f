// Prints the real audio input's microphones as JSON, one process per run so tests
// can see what PortAudio's start-up leaves on stderr:
//   list_input_devices                  -> [{"name": ..., "default": ...}, ...]
//   list_input_devices --record NAME S  -> {"samples": n, "rms": x} (records S seconds)
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "audio/portaudio_input.h"
#include "util/json.h"

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--record") {
            Audio audio = record_input(argv[2], std::stod(argv[3]));
            double sum = 0;
            for (float s : audio) sum += static_cast<double>(s) * s;
            double rms = audio.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(audio.size()));
            std::printf("%s\n", dump_json(Json{{"samples", audio.size()}, {"rms", rms}}, -1).c_str());
            return 0;
        }
        Json list = portaudio_input()->input_devices();
        std::printf("%s\n", dump_json(list, -1).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
        return 1;
    }
}
