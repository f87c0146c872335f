/*
 * Tests the Recorder against a fake audio input whose open() and close() can be made to throw or
 * block, and a fake clock that the close() hooks advance to fake slow closes. Each test builds a
 * Recorder over the fake, calls start() and stop(), and pushes blocks into a chosen stream's sink
 * with deliver(). It then checks the returned audio, the wedged flag, level() and the recorder.log
 * lines. Table tests call fresh_case() for each row, so every row starts with a new input and no
 * log. Time bounds are measured on the steady clock because the hangs are real waits, and TearDown
 * releases the gate so blocked threads end.
 */
#include "audio/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/fake_clock.h"
#include "support/gate.h"
#include "support/temp_dir.h"

namespace {

using Seconds = std::chrono::duration<double>;

// Seconds elapsed on the steady clock since t, as a double, for the time bounds below.
double since(std::chrono::steady_clock::time_point t) {
    return Seconds(std::chrono::steady_clock::now() - t).count();
}

// An audio input whose opening and closing can be made to hang or fail, and
// whose streams deliver the blocks a test hands them.
class FakeAudioInput final : public AudioInput, public std::enable_shared_from_this<FakeAudioInput> {
public:
    std::function<void()> on_open;   // runs inside open(): throw to fail, block to hang
    std::function<void()> on_close;  // runs inside a stream's close()

    // Lists no devices; the tests reach devices only through device_index().
    std::vector<InputDevice> input_devices() override { return {}; }

    // Only two names resolve; any other name gives nullopt, which the device test expects start()
    // to open rather than fail on.
    std::optional<DeviceIndex> device_index(const std::string& name) override {
        if (name == "Desk Mic") return DeviceIndex{"desk", -1};
        if (name == "Headset") return DeviceIndex{"headset", -1};
        return std::nullopt;
    }

    // on_open runs before the lock, so a hanging hook does not block deliver() or opened(), and a
    // throwing hook records no device or sink; the recorded order lets deliver() address a stream
    // by how many openings back it was.
    std::unique_ptr<InputStream> open(const std::optional<DeviceIndex>& device, BlockSink sink) override {
        if (on_open) on_open();
        std::lock_guard<std::mutex> lock(mu_);
        opened_.push_back(device);
        sinks_.push_back(sink);
        return std::make_unique<Stream>(shared_from_this());
    }

    // Hands a block to the stream opened `back` openings ago (0: the latest).
    void deliver(const Audio& block, std::size_t back = 0) {
        BlockSink sink;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // On failure ASSERT_GT returns from deliver(), so the empty sink is never called.
            ASSERT_GT(sinks_.size(), back);
            sink = sinks_[sinks_.size() - 1 - back];
        }
        // Called after the lock is dropped, so mu_ is not held while the recorder handles the
        // block.
        sink(block.data(), block.size());
    }
    std::vector<std::optional<DeviceIndex>> opened() {
        std::lock_guard<std::mutex> lock(mu_);
        return opened_;
    }
    // Atomic because close() may run on a thread the recorder abandoned.
    int closed() const { return closed_.load(); }

private:
    // close() runs the hook first, so a throwing or hanging hook leaves the count unchanged.
    struct Stream final : InputStream {
        explicit Stream(std::shared_ptr<FakeAudioInput> in) : input(std::move(in)) {}
        void close() override {
            if (input->on_close) input->on_close();
            ++input->closed_;
        }
        std::shared_ptr<FakeAudioInput> input;  // a hung close may outlive the test
    };

    std::mutex mu_;
    std::vector<std::optional<DeviceIndex>> opened_;
    std::vector<BlockSink> sinks_;
    std::atomic<int> closed_{0};
};

// n copies of one value, which makes the RMS of a block equal to the absolute value of that value.
Audio constant(std::size_t n, float value) { return Audio(n, value); }

class RecorderTest : public ::testing::Test {
protected:
    // Lines of recorder.log without their time stamps, checking the stamp's form.
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::ifstream in(home_ / "recorder.log");
        // A stamp is a date and a time followed by two spaces, then the message.
        static const std::regex stamped(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  (.*))");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
            // An unstamped line is reported by the EXPECT above and then kept whole, so the later
            // comparison still shows it.
            out.push_back(m.size() > 2 ? m[2].str() : line);
        }
        return out;
    }
    // A fresh audio input and an empty log for one case of a table.
    std::shared_ptr<FakeAudioInput> fresh_case() {
        // The log sits under home_ because env_ points the home variable there; removing it means
        // each row sees only its own lines.
        std::filesystem::remove(home_ / "recorder.log");
        return std::make_shared<FakeAudioInput>();
    }
    // Waits up to 5 s for the abandoned thread's effect to show.
    static bool eventually(const std::function<bool()>& ok) {
        // Polls every 5 ms and gives up after 5 s, so a missing effect fails the test instead of
        // hanging it.
        auto t0 = std::chrono::steady_clock::now();
        while (!ok()) {
            if (since(t0) > 5) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    TempDir home_;
    // Declared after home_, so the directory already exists when its path is read here.
    ScopedEnv env_{"QUILLORA_HOME", home_.path().string()};
    std::shared_ptr<FakeAudioInput> input_ = std::make_shared<FakeAudioInput>();
    FakeClock clock_;
    Gate gate_;  // released at the end so hung threads finish

    void TearDown() override { gate_.release(); }
};

TEST_F(RecorderTest, KeepsEveryBlockBetweenStartAndStopInOrder) {
    Recorder rec("", input_, clock_);
    EXPECT_TRUE(rec.buffer().empty());
    EXPECT_TRUE(rec.stop().empty()) << "stop() without a stream returns what was kept: nothing";

    ASSERT_TRUE(rec.start());
    input_->deliver({0.1f, 0.2f});
    // An empty block adds nothing, so the buffer is the two non-empty blocks joined.
    input_->deliver({});
    input_->deliver({0.3f});
    EXPECT_EQ(rec.buffer(), (Audio{0.1f, 0.2f, 0.3f}));
    // What came after an earlier look, across block boundaries.
    const std::vector<std::pair<std::size_t, Audio>> since = {
        {0, {0.1f, 0.2f, 0.3f}}, {1, {0.2f, 0.3f}}, {2, {0.3f}}, {3, {}}, {99, {}}};
    // Offsets count samples, not blocks: offset 1 starts inside the first block, and any offset at
    // or past the end, such as 99, gives an empty result.
    for (const auto& [offset, rest] : since) EXPECT_EQ(rec.samples_from(offset), rest) << offset;
    Audio audio = rec.stop();
    EXPECT_EQ(audio, (Audio{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(input_->closed(), 1);

    // After stop() the stream's late blocks are not kept, and the audio stays
    // until the next start().
    input_->deliver({0.9f});
    EXPECT_EQ(rec.buffer(), audio);
    // A second stop() with no open stream returns the kept audio again.
    EXPECT_EQ(rec.stop(), audio);

    ASSERT_TRUE(rec.start());
    EXPECT_TRUE(rec.buffer().empty());
    input_->deliver({0.5f});
    input_->deliver({0.4f}, 1);  // the previous stream, if it were still calling back
    EXPECT_EQ(rec.stop(), (Audio{0.5f}));

    EXPECT_FALSE(rec.wedged);
    // A run with no failure, hang or slow close writes no log line.
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(RecorderTest, OpensTheDeviceNamedAtEachStart) {
    Recorder rec("Headset", input_, clock_);
    ASSERT_TRUE(rec.start());
    rec.stop();
    // An unknown name is not an error: the next start() still succeeds and opens with nullopt, as
    // the second entry of want shows.
    rec.set_device("Unplugged Mic");
    ASSERT_TRUE(rec.start());
    rec.stop();
    rec.set_device("Desk Mic");
    ASSERT_TRUE(rec.start());
    rec.stop();
    std::vector<std::optional<DeviceIndex>> want = {DeviceIndex{"headset", -1}, std::nullopt, DeviceIndex{"desk", -1}};
    EXPECT_EQ(input_->opened(), want);
}

TEST_F(RecorderTest, AStreamThatFailsOrHangsOpeningGivesUpWithinTheBound) {
    struct Case {
        const char* what;
        std::function<void()> on_open;
        std::vector<std::string> lines;
        double min_s, max_s;
    };
    const std::vector<Case> cases = {
        {"fails", [] { throw std::runtime_error("Device unavailable"); },
         {"open_stream raised Device unavailable", "start: stream did not open in time, giving up on it"}, 0.0, 1.0},
        {"hangs", [gate = gate_] { gate.wait(); }, {"start: stream did not open in time, giving up on it"}, 1.45, 2.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto input = fresh_case();
        input->on_open = c.on_open;
        Recorder rec("", input, clock_);
        auto t0 = std::chrono::steady_clock::now();
        // A failing open returns well under a second but still logs the give-up line; a hanging
        // one returns only after the open bound, hence the 1.45 s floor.
        EXPECT_FALSE(rec.start());
        double took = since(t0);
        EXPECT_GE(took, c.min_s);
        EXPECT_LT(took, c.max_s);
        // Both rows leave the recorder wedged.
        EXPECT_TRUE(rec.wedged);
        EXPECT_EQ(log_lines(), c.lines);
        EXPECT_TRUE(rec.stop().empty());
        EXPECT_EQ(log_lines(), c.lines) << "stop() after a failed start has no stream to close";
    }
}

TEST_F(RecorderTest, AStreamThatOpensTooLateIsClosedAndNeverFeedsALaterRecording) {
    Gate slow_open;
    // The open blocks until slow_open is released, so start() gives up while the open is still
    // pending.
    input_->on_open = [slow_open] { slow_open.wait(); };
    Recorder rec("", input_, clock_);
    EXPECT_FALSE(rec.start());
    EXPECT_TRUE(rec.wedged);

    // The pending open now returns a stream nobody asked for any more; the recorder must close it
    // by itself.
    slow_open.release();
    ASSERT_TRUE(eventually([&] { return input_->closed() == 1; })) << "the late stream must be let go";
    // Cleared so the next open returns at once.
    input_->on_open = nullptr;
    ASSERT_TRUE(rec.start());
    input_->deliver({0.25f});
    input_->deliver({0.75f}, 1);  // the late stream
    EXPECT_EQ(rec.stop(), (Audio{0.25f}));
}

TEST_F(RecorderTest, ClosingIsBoundedAndTheAudioAlwaysComesBack) {
    struct Case {
        const char* what;
        std::function<void()> on_close;
        std::vector<std::string> lines;
        bool wedged;
        double max_s;
    };
    const std::vector<Case> cases = {
        {"closes at once", nullptr, {}, false, 1.0},
        {"closes in 0.29 s", [this] { clock_.advance(0.29); }, {}, false, 1.0},
        {"closes in 0.5 s", [this] { clock_.advance(0.5); }, {"stop: slow close 0.50s"}, false, 1.0},
        {"closes in 1.234 s", [this] { clock_.advance(1.234); }, {"stop: slow close 1.23s"}, false, 1.0},
        {"fails to close", [] { throw std::runtime_error("Stream is stopped"); },
         {"close_stream raised Stream is stopped"}, false, 1.0},
        {"hangs closing", [gate = gate_] { gate.wait(); },
         {"stop: stream still closing after 1.5s (CoreAudio hang), abandoned it; kept 0.6s of audio"}, true, 2.5},
    };
    // Rows advance the fake clock inside close(): 0.29 s is not logged, but 0.5 s and more is, at
    // two decimals (1.234 logs 1.23). A throwing close logs its message and does not wedge; only a
    // close that blocks past 1.5 s wedges the recorder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto input = fresh_case();
        input->on_close = c.on_close;
        Recorder rec("", input, clock_);
        ASSERT_TRUE(rec.start());
        input->deliver(constant(6000, 0.5f));
        input->deliver(constant(3700, -0.5f));  // 9700 samples: 0.606 s
        auto t0 = std::chrono::steady_clock::now();
        Audio audio = rec.stop();
        double took = since(t0);
        // All 9700 samples come back whatever close() does, first block first.
        EXPECT_EQ(audio.size(), 9700u);
        EXPECT_EQ(audio.front(), 0.5f);
        EXPECT_EQ(audio.back(), -0.5f);
        EXPECT_LT(took, c.max_s);
        if (c.wedged) EXPECT_GE(took, 1.45);
        EXPECT_EQ(rec.wedged, c.wedged);
        EXPECT_EQ(log_lines(), c.lines);
    }
}

TEST_F(RecorderTest, LevelFollowsTheLastFourBlocks) {
    struct Case {
        const char* what;
        std::vector<Audio> blocks;
        float want;
    };
    const float quarter = std::pow(0.25f, 0.6f);  // rms 0.034
    // The expected figures follow ((rms − 0.004) / 0.12)^0.6, clamped to 0..1: rms 0.034 gives
    // (0.03 / 0.12)^0.6 = 0.25^0.6, rms 0.124 gives 1, and rms 0.004 or less gives 0.
    const std::vector<Case> cases = {
        {"no block yet", {}, 0.0f},
        {"only empty blocks", {{}, {}}, 0.0f},
        {"pure silence", {constant(400, 0.0f)}, 0.0f},
        {"below the noise floor", {constant(400, 0.004f)}, 0.0f},
        {"rms 0.034", {constant(400, 0.034f)}, quarter},
        {"rms 0.034 with alternating sign", {constant(200, 0.034f), constant(200, -0.034f)}, quarter},
        {"rms 0.124 reaches the top", {constant(400, 0.124f)}, 1.0f},
        {"louder stays at the top", {constant(400, 0.9f)}, 1.0f},
        {"a loud block four blocks back is forgotten",
         {constant(400, 0.9f), constant(400, 0.0f), constant(400, 0.0f), constant(400, 0.0f), constant(400, 0.0f)},
         0.0f},
        {"a block three blocks back still counts",
         {constant(400, 0.9f), constant(400, 0.136f), constant(400, 0.0f), constant(400, 0.0f), constant(400, 0.0f)},
         std::pow((0.068f - 0.004f) / 0.12f, 0.6f)},
        {"blocks of different sizes weigh by sample",
         {constant(300, 0.0f), constant(100, 0.068f)},
         std::pow((0.034f - 0.004f) / 0.12f, 0.6f)},
    };
    // Only the last four blocks count. In the three-blocks-back row the window holds 0.136 and
    // three silent blocks of 400, so rms is 0.136 / 2 = 0.068; in the mixed-size row, 100 samples
    // of 0.068 among 400 give rms 0.034.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder rec("", input_, clock_);
        ASSERT_TRUE(rec.start());
        for (const auto& b : c.blocks) input_->deliver(b);
        EXPECT_NEAR(rec.level(), c.want, 1e-4);
        rec.stop();
        EXPECT_NEAR(rec.level(), c.want, 1e-4) << "the figure outlives stop() until the next start()";
        ASSERT_TRUE(rec.start());
        // Exact zero because no block has been delivered since this start().
        EXPECT_EQ(rec.level(), 0.0f) << "start() forgets the old blocks";
        rec.stop();
    }
}

}  // namespace
