// Mutes the sound server's default output the way the agent does, says "muted" on
// standard output and waits to be killed: the crash the mute marker is there for.
//
//   mute_and_wait <marker file>
#include <cstdio>
#include <unistd.h>

#include "audio/output_mute_pulse.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mute_and_wait <marker file>\n");
        return 2;
    }
    PulseMuteOptions options;
    options.marker = argv[1];
    PulseOutputMute muting(options);
    muting.mute();
    std::printf("muted\n");
    std::fflush(stdout);
    for (;;) pause();
}
