// Muting the default output against the virtual desktop's real sound server:
// what is muted and put back, what is never touched, the repair after a crash,
// and servers that are missing, hang or stop.
#include "audio/output_mute_pulse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/sound_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// SetUp requires this sink to be the default and unmuted before each test, and TearDown restores
// both, so every test starts from the same desktop state.
const std::string kSpeakers = "quillora_speakers";

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Counts matches that may overlap, because each search resumes one character after the last hit:
// "aaa" searched for "aa" gives 2. The tests use it to check that a log message appears exactly
// once.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A null sink of the test's own, gone with it.
class ExtraSink {
public:
    explicit ExtraSink(const std::string& name) : name(name) {
        // Keeps pactl's answer to load-module, which the destructor hands back to unload-module so
        // the sink goes away even when an assertion fails.
        module_ = pactl({"load-module", "module-null-sink", "sink_name=" + name});
    }
    ~ExtraSink() { run_process({"pactl", "unload-module", module_}); }
    const std::string name;

private:
    std::string module_;
};

// A sound server of the test's own, so that it can be stopped and started again.
class PrivateServer {
public:
    // `address` is built from the `dir` parameter rather than `dir_`, so it does not depend on
    // member order. The script gives the server an anonymous unix socket and makes a null sink,
    // private_out, its default.
    explicit PrivateServer(const fs::path& dir) : dir_(dir), address("unix:" + (dir / "native").string()) {
        write_text(dir / "server.pa", "load-module module-native-protocol-unix socket=" + (dir / "native").string() +
                                          " auth-anonymous=1\n"
                                          "load-module module-null-sink sink_name=private_out\n"
                                          "set-default-sink private_out\n");
        start();
    }
    void start() {
        ProcessOptions options;
        // Runtime and state paths under `dir_` keep this server apart from the desktop's own.
        options.env = {{"PULSE_RUNTIME_PATH", (dir_ / "run").string()}, {"PULSE_STATE_PATH", (dir_ / "state").string()}};
        process_.emplace(std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--system=false",
                                                  "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                                                  "-F", (dir_ / "server.pa").string()},
                         options);
        // start() returns only once `pactl info` succeeds through the socket and throws otherwise,
        // so tests may use `address` right away.
        if (!wait_for([&] { return run_process({"pactl", "--server=" + address, "info"}).exit_code == 0; }))
            throw std::runtime_error("the private sound server did not start");
    }
    // SIGKILL stands in for a crash: the server gets no chance to clean up. Resetting `process_`
    // lets a later start() emplace a new one, and the socket file it leaves behind is removed.
    void kill() {
        ::kill(process_->pid(), SIGKILL);
        process_->wait(5000ms);
        process_.reset();
        fs::remove(dir_ / "native");
    }

private:
    fs::path dir_;

public:
    const std::string address;

private:
    std::optional<BackgroundProcess> process_;
};

class OutputMuteTest : public ::testing::Test {
protected:
    // Outside the virtual desktop every test is skipped, and TearDown returns early in the same
    // case.
    void SetUp() override {
        if (!std::getenv("QUILLORA_TEST_DESKTOP")) GTEST_SKIP() << "runs inside scripts/with-desktop";
        ASSERT_EQ(pactl({"get-default-sink"}), kSpeakers);
        set_sink_muted(kSpeakers, false);
    }
    // Tests change both the default sink and its mute, so both are reset here even after a failed
    // assertion.
    void TearDown() override {
        if (!std::getenv("QUILLORA_TEST_DESKTOP")) return;
        pactl({"set-default-sink", kSpeakers});
        set_sink_muted(kSpeakers, false);
    }
    // With the empty server string the calls act on the desktop's server, where the tests expect
    // `kSpeakers` to be muted.
    PulseMuteOptions options(const std::string& server = "") {
        PulseMuteOptions o;
        o.marker = marker_;
        o.server = server;
        return o;
    }
    std::string log() { return read_file(home_ / "recorder.log").value_or(""); }

    TempDir home_;
    // `env_` must be declared after `home_`, because its initialiser reads `home_`'s path.
    ScopedEnv env_{"QUILLORA_HOME", home_.path().string()};
    const fs::path marker_ = home_ / ".muted-by-quillora";
};

}  // namespace

TEST_F(OutputMuteTest, MutesTheDefaultOutputAndPutsItBack) {
    PulseOutputMute muting(options());
    // With no marker, unmute has nothing to undo. After mute the marker holds the sink's name, and
    // unmute deletes it.
    muting.unmute();
    EXPECT_FALSE(sink_muted(kSpeakers)) << "nothing to undo";
    muting.mute();
    EXPECT_TRUE(sink_muted(kSpeakers));
    EXPECT_EQ(read_file(marker_), kSpeakers) << "the marker names the muted sink";
    muting.mute();  // a second mute changes nothing
    muting.unmute();
    EXPECT_FALSE(sink_muted(kSpeakers));
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_FALSE(sink_muted("quillora_sink")) << "the microphone's sink is never touched";
}

TEST_F(OutputMuteTest, AnOutputTheUserMutedIsLeftAlone) {
    // A sink that is already muted gets no marker, so neither unmute nor recover will ever unmute
    // it.
    set_sink_muted(kSpeakers, true);
    PulseOutputMute muting(options());
    muting.mute();
    EXPECT_FALSE(fs::exists(marker_));
    muting.unmute();
    muting.recover();
    EXPECT_TRUE(sink_muted(kSpeakers)) << "never unmuted";
}

TEST_F(OutputMuteTest, UnmutesTheSinkItMutedAfterTheDefaultChanged) {
    ExtraSink headphones("quillora_test_headphones");
    PulseOutputMute muting(options());
    muting.mute();
    ASSERT_TRUE(sink_muted(kSpeakers));
    // Headphones plugged in meanwhile, and muted by the user.
    pactl({"set-default-sink", headphones.name});
    set_sink_muted(headphones.name, true);
    // unmute follows the marker's sink name, not the current default.
    muting.unmute();
    EXPECT_FALSE(sink_muted(kSpeakers));
    EXPECT_TRUE(sink_muted(headphones.name));
    EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(OutputMuteTest, TheNextStartRepairsAMuteLeftByAKilledProcess) {
    // The helper process mutes and then waits; the marker appearing shows that the mute happened
    // before the kill.
    BackgroundProcess crashing({std::string(QUILLORA_BINARY_DIR) + "/tests/mute_and_wait", marker_.string()});
    ASSERT_TRUE(wait_for([&] { return fs::exists(marker_); }));
    ::kill(crashing.pid(), SIGKILL);
    crashing.wait(5000ms);
    ASSERT_TRUE(sink_muted(kSpeakers));

    // A fresh instance has no memory of the mute; recover learns it only from the marker.
    PulseOutputMute next(options());
    next.recover();
    EXPECT_FALSE(sink_muted(kSpeakers));
    EXPECT_FALSE(fs::exists(marker_));
    set_sink_muted(kSpeakers, true);  // the user mutes afterwards:
    next.recover();
    next.unmute();
    EXPECT_TRUE(sink_muted(kSpeakers)) << "with the marker gone, nothing is touched";
}

TEST_F(OutputMuteTest, AMarkerWithoutAUsableSinkName) {
    ExtraSink other("quillora_test_other");
    struct Case {
        const char* what;
        std::string marker;
        bool speakers_unmuted;  // the default output is the best guess only when no name is readable
    };
    const std::vector<Case> cases = {
        {"garbage", std::string("\x01\xff junk\n\0zz", 12), true},
        {"empty", "", true},
        {"a sink that is gone", "alsa_output.unplugged", false},
        {"the name with a line end", "quillora_test_other\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sinks start muted, so whichever one recover unmutes is visible.
        set_sink_muted(kSpeakers, true);
        set_sink_muted(other.name, true);
        write_text(marker_, c.marker);
        PulseOutputMute muting(options());
        muting.recover();
        EXPECT_EQ(sink_muted(kSpeakers), !c.speakers_unmuted);
        EXPECT_EQ(sink_muted(other.name), c.marker != "quillora_test_other\n");
        EXPECT_FALSE(fs::exists(marker_));
    }
}

TEST_F(OutputMuteTest, NoSoundServerDoesNothingAndSaysSoOnce) {
    // Nothing listens on this path. Four calls must together stay under a second, keep the marker
    // written below, and log the missing server only once.
    PulseOutputMute muting(options("unix:" + (home_ / "no-server").string()));
    auto t0 = std::chrono::steady_clock::now();
    muting.mute();
    muting.mute();
    EXPECT_FALSE(fs::exists(marker_));
    write_text(marker_, kSpeakers);
    set_sink_muted(kSpeakers, true);
    muting.recover();
    muting.unmute();
    EXPECT_LT(seconds_since(t0), 1.0);
    EXPECT_TRUE(fs::exists(marker_)) << "kept, so that a start with a server repairs the mute";
    EXPECT_EQ(count_of(log(), "no sound server"), 1u) << log();

    // The kept marker is what lets an instance with a reachable server undo the mute.
    PulseOutputMute with_server(options());
    with_server.recover();
    EXPECT_FALSE(sink_muted(kSpeakers));
    EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(OutputMuteTest, AServerThatNeverAnswersHoldsEachCallOnlyItsTimeLimit) {
    // A socket that takes connections and never says a word.
    const fs::path path = home_ / "silent";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts the path to fit `sun_path` and always terminates it.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);

    PulseMuteOptions limited = options("unix:" + path.string());
    // Each mute must wait at least about this long and give up well before 0.8 s. A failed mute
    // writes no marker and logs its failure once over two tries.
    limited.timeout_s = 0.3;
    PulseOutputMute muting(limited);
    for (int i = 0; i < 2; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        muting.mute();
        EXPECT_GE(seconds_since(t0), 0.25);
        EXPECT_LT(seconds_since(t0), 0.8);
    }
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_EQ(count_of(log(), "mute: "), 1u) << log();
    ::close(fd);
}

TEST_F(OutputMuteTest, AServerThatStopsMidDictationIsRepairedWhenItIsBack) {
    TempDir dir;
    PrivateServer server(dir.path());
    PulseOutputMute muting(options(server.address));
    muting.mute();
    ASSERT_TRUE(sink_muted("private_out", server.address));
    // The kill happens after the mute succeeded, so the marker now names private_out on a server
    // that is gone.
    server.kill();

    auto t0 = std::chrono::steady_clock::now();
    muting.unmute();
    EXPECT_LT(seconds_since(t0), 1.0);
    EXPECT_EQ(read_file(marker_), "private_out") << "still responsible";
    EXPECT_EQ(count_of(log(), "no sound server"), 1u) << log();

    // Back, with the sink muted as a server that restores its devices' state would have it.
    server.start();
    pactl({"set-sink-mute", "private_out", "1"}, server.address);
    muting.unmute();
    EXPECT_FALSE(sink_muted("private_out", server.address));
    EXPECT_FALSE(fs::exists(marker_));
    server.kill();
}
