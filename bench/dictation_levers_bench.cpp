// Release → transcript for dictations of 2, 5, 10 and 30 s with each speed lever of
// the Transcriber on and off: the pool of decoding states, the encoder sized to the
// audio, and transcription at pauses during the hold. Printed, not asserted.
// Targets on 2 cores: a 2 s dictation in at most 0.5 s with the pool and the fast
// encoder; a 30 s dictation in at most 1.0 s after the release with live
// transcription; the pool saves its share at every length.
//
//   dictation_levers_bench [runs per cell, default 3] [threads, default 2]
//
// The model is the random-weight "base" in q8_0 (real shapes, so real cost); its
// gibberish often fails whisper.cpp's quality checks, which makes the fast encoder
// rerun the whole window (counted in the "reruns" column) — real speech fails them
// far less. The audio is espeak-ng speech with 0.8 s pauses between sentences, cut
// to length; each call is the recognizer call Transcriber::transcribe makes (beam
// 5, voice-activity filter). The live column plays the recording in real time into
// a LiveTranscriber (both other levers on, the real pause finder, 0.25 s blocks as
// the agent's polls take them) and times finish() after the last block.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/live_transcriber.h"
#include "audio/pause_finder.h"
#include "audio/transcriber.h"
#include "audio/whisper_model.h"
#include "bench_figures.h"
#include "support/speech.h"
#include "support/whisper_test_model.h"

namespace {

struct LiveFigures {
    double ms = 0;             // finish() after the last block
    std::size_t stretches = 0;  // transcribed before the release
};

LiveFigures live_run(const std::shared_ptr<const Transcriber>& transcriber, const Audio& audio) {
    LiveTranscriber live(transcriber, make_pause_finder());
    const std::size_t block = SAMPLE_RATE / 4;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < audio.size(); at += block) {
        // The block is complete only once it has been spoken.
        const std::size_t end = std::min(audio.size(), at + block);
        std::this_thread::sleep_until(start + std::chrono::microseconds(end * 1000000 / SAMPLE_RATE));
        live.feed(Audio(audio.begin() + static_cast<std::ptrdiff_t>(at), audio.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    LiveFigures f;
    f.stretches = live.stretches_done();
    const double t0 = now_ms();
    if (!live.finish(audio)) throw std::runtime_error("the live transcription failed");
    f.ms = now_ms() - t0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    try {
        const auto model = WhisperModel::load(cached_test_model("base"));
        const auto transcriber = std::make_shared<const Transcriber>(
            model, "base", "en", false, TranscriberOptions{.fast_encoder = true, .reuse_states = true});
        std::printf("random base q8_0, %d threads (live: the machine's cores), median of %d runs, ms from release "
                    "to transcript\n\n",
                    threads, runs);
        std::printf("%-6s | %10s %10s %10s %10s %10s | %8s %8s %9s\n", "audio", "neither", "pool", "fast enc", "both",
                    "live+both", "ctx", "reruns", "stretches");
        for (double seconds : {2.0, 5.0, 10.0, 30.0}) {
            const auto audio = espeak_sentences(seconds, 0.8);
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
            std::vector<double> live_ms;
            std::size_t stretches = 0;
            for (int i = 0; i < runs; ++i) {
                const LiveFigures f = live_run(transcriber, audio);
                live_ms.push_back(f.ms);
                stretches = f.stretches;
            }
            std::printf("%4.0f s | %10.1f %10.1f %10.1f %10.1f %10.1f | %8d %5d/%-2d %9zu\n", seconds, cells[0],
                        cells[1], cells[2], cells[3], median(live_ms), fitted_audio_ctx(static_cast<int>(audio.size())),
                        reruns, runs, stretches);
        }
        std::printf("\nctx: the fitted encoder context for the whole clip (0: the whole window); the\n"
                    "voice-activity filter may shorten the audio further. stretches: transcribed during\n"
                    "the hold in the last live run.\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_levers_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
