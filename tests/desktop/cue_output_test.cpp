// Cues through PortAudio into the virtual desktop's default output (the speakers),
// heard by recording that sink's monitor.
#include "audio/cue_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <numbers>
#include <thread>

#include "audio/cue_sounds.h"
#include "audio/portaudio_output.h"
#include "support/fake_clock.h"
#include "support/sound_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = MonitorRecording::RATE;

// The part of the signal's energy that lies between `low` and `high` Hz
// (a plain discrete Fourier transform over those bins).
double band_share(const std::vector<float>& s, double low, double high) {
    const size_t n = s.size();
    double band = 0;
    // The band's edges become bin indices by truncation, since bin k lies at k * kRate / n Hz.
    // With n = kRate samples (one second) the bins are 1 Hz apart, so 840 to 920 Hz covers bins
    // 840 through 920, which is 81 bins. The cost is the bin count times n.
    for (size_t k = static_cast<size_t>(low * n / kRate); k <= static_cast<size_t>(high * n / kRate); ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * double(k) * double(i) / double(n);
            re += s[i] * std::cos(a);
            im -= s[i] * std::sin(a);
        }
        // Dividing |X_k|^2 by n puts it on the scale of Parseval's relation, where these terms
        // over all n bins add up to the sum of squared samples. The doubling adds the mirrored
        // negative-frequency bin, which is equal in size for a real signal.
        band += 2 * (re * re + im * im) / double(n);  // both halves of the spectrum
    }
    // The 1e-12 floor keeps a silent recording from dividing by zero.
    return band / std::max(energy(s), 1e-12);
}

size_t sink_inputs() {
    ProcessResult r = run_process({"pactl", "list", "short", "sink-inputs"});
    // pactl prints one line per open playback stream. The subtraction covers the empty listing,
    // which split still returns as one piece: an empty output counts 0, and two lines count 2.
    return split(trim(r.out), '\n').size() - (trim(r.out).empty() ? 1 : 0);
}

class CueOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests need the virtual desktop's sound server and sinks, so they are skipped
        // unless this variable is set.
        if (!std::getenv("QUILLORA_TEST_DESKTOP")) GTEST_SKIP() << "runs inside scripts/with-desktop";
    }
    // Cue files go under the temporary home, and the player's idle timing follows clock_, which
    // the tests step by hand.
    CuePlayerOptions options() {
        CuePlayerOptions o;
        o.folder = home_ / "sounds";
        o.clock = &clock_;
        return o;
    }

    TempDir home_;
    // Declared after home_, so the path already exists when QUILLORA_HOME is pointed at it.
    ScopedEnv env_{"QUILLORA_HOME", home_.path().string()};
    FakeClock clock_;
};

}  // namespace

TEST_F(CueOutputTest, ACueIsHeardOnTheSpeakersAndNotOnTheMicrophone) {
    CuePlayer player(portaudio_output(), options());
    player.prepare();
    // quillora_speakers is where cues should land and quillora_sink is the microphone side; both
    // record from here on.
    MonitorRecording speakers("quillora_speakers");
    MonitorRecording microphone("quillora_sink");
    // The 300 ms pause gives any wrongly played sound time to reach the recording.
    player.play("no such cue");
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(energy(speakers.samples()), 1e-6) << "a name that is no cue plays nothing";

    // Samples recorded so far are set aside, so the analysis covers only the warn cue.
    const size_t before = speakers.samples().size();
    player.play("warn");  // three beeps at 880 Hz over 0.49 s
    ASSERT_TRUE(wait_for([&] { return player._output_open(); }));
    // The recording runs on while the cue plays out.
    ASSERT_TRUE(wait_for([&] { return speakers.samples().size() > before + kRate; }));
    // By now more than kRate samples (one second) lie past before, which is enough to hold the
    // whole 0.49 s cue.
    std::vector<float> all = speakers.samples();
    std::vector<float> heard(all.begin() + before, all.end());
    const double peak = std::abs(*std::max_element(heard.begin(), heard.end(), [](float a, float b) {
        return std::abs(a) < std::abs(b);
    }));
    // 0.9 * 0.22 is 0.198, so the peak must lie between about 0.158 and 0.238.
    EXPECT_GT(peak, 0.9 * 0.22 * 0.8) << "about 0.9 of full scale at volume 0.22";
    EXPECT_LT(peak, 0.9 * 0.22 * 1.2);
    EXPECT_GT(band_share(heard, 840, 920), 0.8) << "the energy lies around 880 Hz";
    EXPECT_LT(energy(microphone.samples()), 1e-6) << "cues never reach the microphone";

    // An idle player holds no output open.
    EXPECT_EQ(sink_inputs(), 1u);
    // Stepping the fake clock 3.1 s lets the player close its idle output, after which pactl lists
    // no stream.
    clock_.advance(3.1);
    EXPECT_TRUE(wait_for([&] { return !player._output_open() && sink_inputs() == 0; }));
}

TEST_F(CueOutputTest, TenCuesAtOnceReturnAtOnceAndSound) {
    CuePlayer player(portaudio_output(), options());
    player.prepare();
    MonitorRecording speakers("quillora_speakers");
    auto t0 = std::chrono::steady_clock::now();
    // The ten plays cycle through cue_names by index modulo its size. The 50 ms bound on all ten
    // shows that play does not wait for playback.
    for (int i = 0; i < 10; ++i) player.play(cue_names()[i % cue_names().size()]);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
    ASSERT_TRUE(wait_for([&] { return energy(speakers.samples()) > 1.0; }));
}

TEST_F(CueOutputTest, WithoutASoundServerCuesAreSilentAndSaySoOnceInTheLog) {
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        const char* outcome;
        size_t log_lines;
    };
    // The second case points PULSE_SERVER at a socket path under home_ that nothing creates, so
    // the helper finds no server.
    const std::vector<Case> cases = {
        {"with the sound server", {}, "open\n", 0},
        {"without one", {{"PULSE_SERVER", "unix:" + (home_ / "absent").string()}}, "silent\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        ProcessOptions options;
        options.env = c.env;
        options.env["QUILLORA_HOME"] = home.path().string();
        // The helper runs with a home of its own, plays start, stop and start, and prints whether
        // the output opened.
        ProcessResult r = run_process({std::string(QUILLORA_BINARY_DIR) + "/tests/play_cues", "start", "stop", "start"},
                                      options);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, c.outcome);
        EXPECT_EQ(r.err, "") << "nothing reaches the agent's own log";
        // Only trouble opening counts: a loaded machine may take longer than the
        // limit to close the output at exit, and saying so is right.
        std::string log = read_file(home / "recorder.log").value_or("");
        size_t opening_lines = 0;
        for (const auto& line : split(trim(log), '\n'))
            opening_lines += line.find("did not open") != std::string::npos;
        EXPECT_EQ(opening_lines, c.log_lines) << log;
        // The cue files are written to the home in both cases.
        EXPECT_TRUE(fs::exists(home / "sounds" / "start-1.wav"));
    }
}
