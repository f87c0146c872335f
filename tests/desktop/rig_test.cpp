// The virtual desktop that every desktop test runs in: a window maps on its X
// server, sound played into the microphone's sink comes back on its microphone,
// and the default output (the speakers) is apart from it.
#include <gtest/gtest.h>

#include <cmath>
#include <gtk/gtk.h>
#include <thread>

#include "support/speech.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "util/wav.h"

namespace {
double rms(const std::vector<float>& s) {
    double sum = 0;
    for (float v : s) sum += double(v) * v;
    return s.empty() ? 0.0 : std::sqrt(sum / s.size());
}

// Records `seconds` from the virtual microphone while `play` (if any) is played
// into `sink` ("" for the default output).
std::vector<float> record_microphone(double seconds, const std::filesystem::path* play,
                                     const std::string& sink = "quillora_sink") {
    TempDir dir;
    auto out = dir / "mic.wav";
    BackgroundProcess rec({"parecord", "--device=quillora_mic", "--rate=16000", "--channels=1",
                           "--format=s16le", "--file-format=wav", out.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (play) {
        std::vector<std::string> argv = {"paplay", play->string()};
        if (!sink.empty()) argv.push_back("--device=" + sink);
        auto r = run_process(argv);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    rec.stop();  // SIGTERM lets parecord finish its WAV header
    return read_wav_samples(out).samples;
}
}  // namespace

TEST(VirtualDesktop, AWindowMaps) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/with-desktop";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 200, 100);
    bool mapped = false;
    g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                         *static_cast<bool*>(p) = true;
                         return FALSE;
                     }),
                     &mapped);
    gtk_widget_show_all(win);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!mapped && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(mapped);
    EXPECT_TRUE(gtk_widget_get_mapped(win));
    gtk_widget_destroy(win);
}

TEST(VirtualDesktop, SpeechPlayedIntoTheSpeakerIsHeardOnTheMicrophone) {
    TempDir dir;
    auto clip = dir / "speech.wav";
    write_wav_pcm16(clip, espeak_clip("testing the virtual microphone"));
    auto heard = record_microphone(0, &clip);
    auto quiet = record_microphone(1.0, nullptr);
    ASSERT_GT(heard.size(), 16000u);
    EXPECT_GT(rms(heard), 0.01);
    EXPECT_LT(rms(quiet), 0.0005);
}

TEST(VirtualDesktop, TheDefaultOutputIsTheSpeakersApartFromTheMicrophone) {
    auto r = run_process({"pactl", "get-default-sink"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "quillora_speakers\n");
    TempDir dir;
    auto clip = dir / "speech.wav";
    write_wav_pcm16(clip, espeak_clip("played on the speakers"));
    auto heard = record_microphone(0, &clip, "");
    EXPECT_LT(rms(heard), 0.0005) << "what the default output plays never reaches the microphone";
}
