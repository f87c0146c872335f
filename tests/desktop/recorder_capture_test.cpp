// Real capture through PortAudio and the sound server of the virtual desktop:
// speech played into a null sink comes back through the source remapped from
// its monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "audio/portaudio_input.h"
#include "audio/recorder.h"
#include "support/speech.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/text.h"
#include "util/wav.h"

namespace {

// Description under which the rig's own microphone is listed; the listing test expects it to be
// the one default device.
const char* const kRigMicrophone = "Quillora Test Microphone";
// Sink that the rig's microphone hears; MonitorKeeper and play_into use it as the speaker for the
// default microphone.
const char* const kRigSpeaker = "quillora_sink";

// Root mean square, summed in double; an empty clip gives 0 rather than dividing by zero. Example:
// samples {0.5, -0.5} give sqrt(0.5 / 2) = 0.5.
double rms(const Audio& a) {
    double sum = 0;
    for (float s : a) sum += static_cast<double>(s) * s;
    return a.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(a.size()));
}

// Runs pactl and returns its trimmed stdout, throwing with stderr on a nonzero exit; for
// load-module that output is the module index the caller later unloads.
std::string pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = run_process(argv);
    if (r.exit_code != 0) throw std::runtime_error("pactl " + join(args, " ") + ": " + r.err);
    return trim(r.out);
}

// An idle null sink renders its monitor in blocks of up to two seconds, so a
// stream opened on it may wait that long for its first block, unlike a real
// microphone. A low-latency reader kept on the monitor makes it deliver promptly
// from the moment that reader gets its own first block.
class MonitorKeeper {
public:
    // Records the monitor at 8 kHz mono into a raw file, then polls every 20 ms until the file has
    // bytes, throwing after 5 s. The error_code overload keeps file_size from throwing while the
    // file does not exist yet, and a set error counts as not ready.
    explicit MonitorKeeper(const std::string& sink)
        : reader_({"parec", "--device=" + sink + ".monitor", "--latency-msec=20", "--raw", "--channels=1",
                   "--rate=8000", (dir_ / "monitor.raw").string()}) {
        auto t0 = std::chrono::steady_clock::now();
        std::error_code ec;
        while (std::filesystem::file_size(dir_ / "monitor.raw", ec) == 0 || ec) {
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(5))
                throw std::runtime_error("parec got nothing from " + sink + ".monitor");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    // Declared before reader_, so the directory exists when the parec path is built and is
    // destroyed only after reader_.
    TempDir dir_;
    BackgroundProcess reader_;
};

// A speaker and a microphone that hears it, for one test alone: other tests in
// the same desktop may play into the shared ones.
class PrivateMicrophone {
public:
    // Names follow the tag, e.g. tag "pick1234" gives sink quillora_test_sink_pick1234 and source
    // quillora_test.pick1234-mic.
    explicit PrivateMicrophone(const std::string& tag)
        : sink("quillora_test_sink_" + tag),
          // dots and dashes as hardware names have them
          source("quillora_test." + tag + "-mic"),
          name("Recorder Test Microphone " + tag),
          speaker("Recorder Test Speaker " + tag) {
        // The sink must be loaded first: the remapped source below names its monitor as master.
        modules_.push_back(pactl({"load-module", "module-null-sink", "sink_name=" + sink,
                                  "sink_properties='device.description=\"" + speaker + "\"'"}));
        // A remapped source is listed as a microphone under `name`, unlike the monitor itself.
        modules_.push_back(pactl({"load-module", "module-remap-source", "source_name=" + source,
                                  "master=" + sink + ".monitor",
                                  "source_properties='device.description=\"" + name + "\"'"}));
        // Started only once the sink exists, since the keeper reads its monitor.
        keeper_.emplace(sink);
    }
    // The monitor reader stops first, then modules unload in reverse order, so the source goes
    // before its master sink; run_process is used so a failed unload does not throw from the
    // destructor.
    ~PrivateMicrophone() {
        keeper_.reset();
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) run_process({"pactl", "unload-module", *it});
    }
    const std::string sink, source, name, speaker;

private:
    // Module indices in load order.
    std::vector<std::string> modules_;
    // Optional so it can start after the modules load and stop before they unload.
    std::optional<MonitorKeeper> keeper_;
};

class RecorderCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips the whole fixture outside the desktop rig.
        if (!std::getenv("QUILLORA_TEST_DESKTOP")) GTEST_SKIP() << "runs inside scripts/with-desktop";
        clip_ = espeak_clip("testing the microphone, one two three", 0.2);
        // paplay plays this 16-bit file in play_into.
        write_wav_pcm16(dir_ / "speech.wav", clip_);
    }

    // Plays the speech clip into `sink` while `during` polls; returns when both end.
    void play_into(const std::string& sink, const std::function<void()>& during = {}) {
        // Cleared by the player thread when paplay exits; the loop then calls `during` every 20 ms
        // until then.
        std::atomic<bool> playing{true};
        ProcessResult played;
        std::thread player([&] {
            played = run_process({"paplay", "--device=" + sink, (dir_ / "speech.wav").string()});
            playing = false;
        });
        while (playing) {
            if (during) during();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        player.join();
        // An ASSERT in a void helper returns only from the helper, so the calling test carries on.
        ASSERT_EQ(played.exit_code, 0) << played.err;
        // What the server still buffers reaches the source a moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Samples over SAMPLE_RATE, e.g. 32000 samples at 16 kHz give 2.0 s.
    double clip_seconds() const { return static_cast<double>(clip_.size()) / SAMPLE_RATE; }

    TempDir dir_;
    TempDir home_;
    // Declared after home_, so the directory exists before QUILLORA_HOME points at it.
    ScopedEnv env_{"QUILLORA_HOME", home_.path().string()};
    Audio clip_;
};

// The private microphone is listed by its description and is not the default, exactly one device
// is default, and no monitor is listed.
TEST_F(RecorderCaptureTest, ListsTheSoundServersMicrophonesByTheirDescriptions) {
    PrivateMicrophone mine("list" + std::to_string(::getpid()));
    Recorder rec;
    auto devices = rec.input_devices();
    auto find = [&](const std::string& name) {
        return std::find_if(devices.begin(), devices.end(), [&](const InputDevice& d) { return d.name == name; });
    };
    ASSERT_NE(find(kRigMicrophone), devices.end());
    EXPECT_TRUE(find(kRigMicrophone)->is_default);
    ASSERT_NE(find(mine.name), devices.end());
    EXPECT_FALSE(find(mine.name)->is_default);
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [](const InputDevice& d) { return d.is_default; }), 1);
    for (const auto& d : devices) EXPECT_FALSE(starts_with(d.name, "Monitor of")) << d.name;

    // An exact description maps to the source's name with -1.
    EXPECT_EQ(rec._device_index(mine.name), (DeviceIndex{mine.source, -1}));
    // The empty string, the internal source name, the lower-cased description, the speaker's
    // description and its monitor's name must all fail to match.
    for (const std::string& other : {std::string(""), mine.source, lower_ascii(mine.name), mine.speaker,
                                     "Monitor of " + mine.speaker}) {
        EXPECT_EQ(rec._device_index(other), std::nullopt) << "\"" << other << "\" is no microphone's name";
    }
    // A device serializes to the keys "name" and "default".
    EXPECT_EQ(Json(devices[0]), (Json{{"name", devices[0].name}, {"default", devices[0].is_default}}));
}

TEST_F(RecorderCaptureTest, CapturesSpeechFromTheDefaultMicrophone) {
    // Keeps the rig sink's monitor delivering blocks promptly for every pass below.
    MonitorKeeper keeper(kRigSpeaker);
    // An empty name and an unknown one must both fall back to the default microphone.
    for (const char* device : {"", "No Such Microphone"}) {
        SCOPED_TRACE(std::string("device \"") + device + "\"");
        Recorder rec(device);
        // Taken before start, so the wall time bounds every sample captured.
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(rec.start());
        float loudest = 0;
        play_into(kRigSpeaker, [&] { loudest = std::max(loudest, rec.level()); });
        Audio audio = rec.stop();
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_FALSE(rec.wedged);
        // At least 90% of the clip's samples; 411 caps them at wall time plus 0.2 s, e.g. 3 s of
        // wall time allows at most 51200 samples at 16 kHz.
        EXPECT_GE(audio.size(), clip_.size() * 9 / 10) << "every block is kept";
        EXPECT_LE(audio.size(), (wall + 0.2) * SAMPLE_RATE) << "samples at 16 kHz, one channel";
        EXPECT_GT(rms(audio), 0.01);
        // The level polled during playback must have passed 0.3 at least once.
        EXPECT_GT(loudest, 0.3);
    }
}

TEST_F(RecorderCaptureTest, CapturesTheChosenMicrophoneAndOnlyIt) {
    PrivateMicrophone mine("pick" + std::to_string(::getpid()));
    // The other recorder listens to the rig microphone, which needs prompt blocks too for its own
    // 90% check.
    MonitorKeeper keeper(kRigSpeaker);
    Recorder chosen(mine.name);
    Recorder other(kRigMicrophone);
    ASSERT_TRUE(chosen.start());
    ASSERT_TRUE(other.start());
    float loudest = 0;
    play_into(mine.sink, [&] { loudest = std::max(loudest, chosen.level()); });
    Audio heard = chosen.stop();
    Audio not_heard = other.stop();
    EXPECT_GE(heard.size(), clip_.size() * 9 / 10);
    EXPECT_GE(not_heard.size(), clip_.size() * 9 / 10);
    EXPECT_GT(rms(heard), 0.01);
    EXPECT_GT(loudest, 0.3);
    // Speech must be at least 20 times louder on the chosen microphone than on the other.
    EXPECT_GT(rms(heard), 20 * rms(not_heard)) << "the speech went only into the chosen microphone";
}

TEST_F(RecorderCaptureTest, SilenceGivesALevelOfZero) {
    PrivateMicrophone mine("quiet" + std::to_string(::getpid()));
    Recorder rec(mine.name);
    ASSERT_TRUE(rec.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(rec.level(), 0.0f);
    Audio audio = rec.stop();
    // After 800 ms, more than SAMPLE_RATE / 4 = 4000 samples must have arrived.
    EXPECT_GT(audio.size(), SAMPLE_RATE / 4u) << "blocks keep coming while nothing is said";
    EXPECT_LT(rms(audio), 1e-4);
    EXPECT_EQ(rec.level(), 0.0f);
}

TEST_F(RecorderCaptureTest, RecordsForTheMicrophoneTest) {
    PrivateMicrophone mine("test" + std::to_string(::getpid()));
    Audio audio;
    std::thread recorder([&] { audio = record_input(mine.name, 1.5); });
    // Gives the recorder time to start before the speech begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    play_into(mine.sink);
    recorder.join();
    // 1.5 s at 16 kHz is exactly 24000 samples.
    EXPECT_EQ(audio.size(), 24000u);
    EXPECT_GT(rms(audio), 0.01);

    // Zero seconds gives no samples and 0.01 s gives 160; negative or NaN durations throw.
    EXPECT_TRUE(record_input("", 0).empty());
    EXPECT_EQ(record_input("", 0.01).size(), 160u);
    EXPECT_THROW(record_input("", -1), std::runtime_error);
    EXPECT_THROW(record_input("", std::nan("")), std::runtime_error);
}

TEST_F(RecorderCaptureTest, PortAudioStartUpLeavesNothingOnStderr) {
    const std::string tool = std::string(QUILLORA_BINARY_DIR) + "/tests/list_input_devices";
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        std::vector<std::string> args;
        bool lists_rig_microphone;
    };
    const std::vector<Case> cases = {
        {"listing through the sound server", {}, {}, true},
        {"recording", {}, {"--record", kRigMicrophone, "0.2"}, false},
        // The noisiest start: every ALSA device and JACK probe fails.
        {"no sound server", {{"PULSE_SERVER", "unix:" + (dir_ / "absent").string()}}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessOptions options;
        options.env = c.env;
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(argv, options);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.err, "");
        // Only the plain listing through the sound server must print the rig microphone as
        // default.
        bool listed = r.out.find(std::string("{\"name\":\"") + kRigMicrophone + "\",\"default\":true}") !=
                      std::string::npos;
        EXPECT_EQ(listed, c.lists_rig_microphone) << r.out;
    }
}

}  // namespace
