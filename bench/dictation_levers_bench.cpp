// Release → transcript for dictations of 2, 5, 10 and 30 s with each speed lever of
// the Transcriber on and off: the pool of decoding states and the encoder sized to
// the audio. Printed, not asserted. Target on 2 cores: a 2 s dictation in at most
// 0.5 s with both levers on; the pool saves its share at every length.
//
//   dictation_levers_bench [runs per cell, default 3] [threads, default 2]
//
// The model is the random-weight "base" in q8_0 (real shapes, so real cost); its
// gibberish often fails whisper.cpp's quality checks, which makes the fast encoder
// rerun the whole window (counted in the "reruns" column) — real speech fails them
// far less. The audio is espeak-ng speech, cut to length; each call is the
// recognizer call Transcriber::transcribe makes (beam 5, voice-activity filter).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/transcriber.h"
#include "audio/whisper_model.h"
#include "bench_figures.h"
#include "support/speech.h"
#include "support/whisper_test_model.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    try {
        const auto model = WhisperModel::load(cached_test_model("base"));
        std::printf("random base q8_0, %d threads, median of %d runs, ms from release to transcript\n\n", threads,
                    runs);
        std::printf("%-6s | %10s %10s %10s %10s | %8s %8s\n", "audio", "neither", "pool", "fast enc", "both",
                    "ctx", "reruns");
        for (double seconds : {2.0, 5.0, 10.0, 30.0}) {
            const auto audio = espeak_sentences(seconds);
            double cells[4] = {};
            int reruns = 0;
            for (int lever = 0; lever < 4; ++lever) {
                WhisperRunOptions o;
                o.language = "en";
                o.beam_size = 5;
                o.vad = true;
                o.vad_min_silence_ms = 700;
                o.threads = threads;
                o.reuse_state = lever & 1;
                o.fast_encoder = lever & 2;
                model->run(audio, o);  // warm-up: the VAD model, and a state for the pool
                std::vector<double> ms;
                for (int i = 0; i < runs; ++i) {
                    const double t0 = now_ms();
                    const WhisperRun r = model->run(audio, o);
                    ms.push_back(now_ms() - t0);
                    if (lever == 3 && r.short_run_dropped) ++reruns;
                }
                cells[lever] = median(ms);
            }
            std::printf("%4.0f s | %10.1f %10.1f %10.1f %10.1f | %8d %5d/%-2d\n", seconds, cells[0], cells[1],
                        cells[2], cells[3], fitted_audio_ctx(static_cast<int>(audio.size())), reruns, runs);
        }
        std::printf("\nctx: the fitted encoder context for the whole clip (0: the whole window); the\n"
                    "voice-activity filter may shorten the audio further.\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_levers_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
