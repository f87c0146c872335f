// The cue player's rules, against a fake audio output: mixing, lazy opening and
// closing after idle time, the sound cache, and outputs that fail or hang.
#include "audio/cue_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "audio/cue_sounds.h"
#include "data/paths.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"
#include "util/wav.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<const std::vector<float>> sound(std::vector<float> s) {
    return std::make_shared<const std::vector<float>>(std::move(s));
}

std::vector<float> pull(CueMixer& mixer, size_t count) {
    std::vector<float> out(count, 99.0f);
    mixer.fill(out.data(), count);
    return out;
}

// An audio output whose opening can be made to fail or hang, and whose open
// stream hands out the samples a test pulls from it.
class FakeOutput final : public AudioOutput {
public:
    struct Stream final : OutputStream {
        explicit Stream(FakeOutput* owner) : owner(owner) {}
        void close() override { ++owner->closes; }
        FakeOutput* owner;
    };

    std::unique_ptr<OutputStream> open(int rate, BlockSource source) override {
        if (hang.valid()) hang.wait();
        if (fail) throw std::runtime_error("no such device");
        std::lock_guard<std::mutex> lock(mu);
        rates.push_back(rate);
        source_ = std::move(source);
        ++opens;
        return std::make_unique<Stream>(this);
    }

    std::vector<float> pull(size_t count) {
        std::vector<float> out(count);
        std::lock_guard<std::mutex> lock(mu);
        source_(out.data(), count);
        return out;
    }

    std::atomic<bool> fail{false};
    std::shared_future<void> hang;  // when valid, open() waits for it
    std::atomic<int> opens{0}, closes{0};
    std::mutex mu;
    std::vector<int> rates;

private:
    BlockSource source_;
};

// Pulls until the output leaves silence, then checks that what follows is the
// start of `want`.
bool starts_again(FakeOutput& output, const std::vector<float>& want) {
    if (!wait_for([&] { return output.pull(1)[0] != 0.0f; })) return false;
    size_t first = 0;
    while (want[first] == 0.0f) ++first;
    std::vector<float> rest = output.pull(100);
    return rest == std::vector<float>(want.begin() + first + 1, want.begin() + first + 101);
}

// A cue at playing volume, as rendered.
std::vector<float> expected_from_rendering(const std::string& name) {
    std::vector<float> out;
    for (int16_t v : cue_sounds::render(*cue_sounds::recipe(name)))
        out.push_back(static_cast<float>(static_cast<float>(v) / 32768.0f * 0.22));
    return out;
}

std::string log_text(const TempDir& home) { return read_file(home / "recorder.log").value_or(""); }

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class CuePlayerTest : public ::testing::Test {
protected:
    CuePlayerOptions options() {
        CuePlayerOptions o;
        o.folder = home_ / "sounds";
        o.clock = &clock_;
        o.idle_close_s = 3.0;
        o.device_timeout_s = 0.3;
        o.poll_s = 0.005;
        return o;
    }
    // The cue's file samples at playing volume.
    std::vector<float> expected(const std::string& name) {
        auto s = read_wav_samples(cue_sounds::file(home_ / "sounds", name)).samples;
        for (float& v : s) v = static_cast<float>(v * 0.22);
        return s;
    }

    TempDir home_;
    ScopedEnv env_{"QUILLORA_HOME", home_.path().string()};
    FakeClock clock_;
    std::shared_ptr<FakeOutput> output_ = std::make_shared<FakeOutput>();
};

}  // namespace

TEST(CueMixer, RestartsARepeatedCueAndOverlapsDifferentOnes) {
    CueMixer mixer(0.5);
    EXPECT_FALSE(mixer.sounding());
    EXPECT_EQ(pull(mixer, 2), (std::vector<float>{0, 0})) << "silence when nothing sounds";

    mixer.start("a", sound({0.2f, 0.4f, 0.6f, 0.8f}));
    EXPECT_EQ(pull(mixer, 2), (std::vector<float>{0.1f, 0.2f}));
    mixer.start("a", sound({0.2f, 0.4f, 0.6f, 0.8f}));
    EXPECT_EQ(pull(mixer, 1), (std::vector<float>{0.1f})) << "a repeated cue restarts, it does not add up";
    mixer.start("b", sound({1.0f, -1.0f}));
    auto mixed = pull(mixer, 4);
    const std::vector<float> want = {0.7f, -0.2f, 0.4f, 0.0f};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(mixed[i], want[i], 1e-6) << "different cues overlap, at " << i;
    EXPECT_FALSE(mixer.sounding());

    CueMixer loud(1.0);
    loud.start("a", sound({0.9f, -0.9f}));
    loud.start("b", sound({0.9f, -0.9f}));
    EXPECT_EQ(pull(loud, 2), (std::vector<float>{1.0f, -1.0f})) << "the sum is limited to full scale";
    loud.start("a", sound({0.5f}));
    loud.clear();
    EXPECT_FALSE(loud.sounding());
}

TEST_F(CuePlayerTest, PlaysACueAndClosesTheOutputOnceIdle) {
    CuePlayer player(output_, options());
    player.prepare();
    EXPECT_EQ(output_->opens, 0) << "nothing is opened before a cue plays";
    player.play("start");
    ASSERT_TRUE(wait_for([&] { return player._output_open(); }));
    EXPECT_EQ(output_->rates, (std::vector<int>{44100}));
    auto want = expected("start");
    want.resize(want.size() + 10, 0.0f);
    auto got = output_->pull(want.size());
    EXPECT_EQ(got, want) << "the file's samples at volume 0.22, then silence";

    // Idle time counts once nothing sounds; the output stays open until it is up.
    std::this_thread::sleep_for(30ms);
    clock_.advance(2.9);
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(player._output_open());
    clock_.advance(0.2);
    EXPECT_TRUE(wait_for([&] { return !player._output_open(); }));
    EXPECT_EQ(output_->closes, 1);

    player.play("stop");
    ASSERT_TRUE(wait_for([&] { return player._output_open(); }));
    EXPECT_EQ(output_->opens, 2) << "opened again for the next cue";
    EXPECT_EQ(output_->pull(100), [&] {
        auto w = expected("stop");
        w.resize(100);
        return w;
    }());
}

TEST_F(CuePlayerTest, ANameThatIsNoCuePlaysNothingAndWritesNothing) {
    {
        CuePlayer player(output_, options());
        for (const char* name : {"", "beep", "START", "start-1", "../start"}) player.play(name);
    }
    EXPECT_EQ(output_->opens, 0);
    EXPECT_FALSE(fs::exists(home_ / "sounds"));
}

TEST_F(CuePlayerTest, SoundsAreRenderedWhenMissingAndReadOncePerProcess) {
    CuePlayer player(output_, options());
    player.play("lock");  // never prepared: written at this play
    ASSERT_TRUE(wait_for([&] { return player._output_open(); }));
    EXPECT_TRUE(fs::exists(home_ / "sounds" / "lock-1.wav"));
    output_->pull(20000);

    // After its first play the file is not read again.
    write_text(home_ / "sounds" / "lock-1.wav", "damaged");
    player.play("lock");
    EXPECT_TRUE(starts_again(*output_, expected_from_rendering("lock")));
    EXPECT_EQ(read_file(home_ / "sounds" / "lock-1.wav"), "damaged");
    output_->pull(20000);

    // A damaged file before its first play: that cue stays silent, said once in
    // the log, and the next play tries again.
    write_text(home_ / "sounds" / "warn-1.wav", "damaged");
    player.play("warn");
    player.play("warn");
    player.play("stop");  // queued behind: the player has moved past the damaged ones
    EXPECT_TRUE(starts_again(*output_, expected("stop")));
    EXPECT_EQ(count_of(log_text(home_), "cues: warn stays silent"), 1u) << log_text(home_);
    output_->pull(20000);
    fs::remove(home_ / "sounds" / "warn-1.wav");
    player.play("warn");
    EXPECT_TRUE(starts_again(*output_, expected_from_rendering("warn")));
}

TEST_F(CuePlayerTest, AHangingOutputNeverHoldsTheCallerAndIsLoggedOnce) {
    std::promise<void> release;
    output_->hang = release.get_future().share();
    {
        CuePlayer player(output_, options());
        player.prepare();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; ++i) player.play(cue_names()[i % 6]);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms) << "play() only hands the cue over";
        // Each play would wait 0.3 s for the hung opening; it is tried once while it hangs.
        ASSERT_TRUE(wait_for([&] { return log_text(home_).find("did not open within 0.3s") != std::string::npos; }));
        std::this_thread::sleep_for(100ms);
        player.play("start");
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(count_of(log_text(home_), "cues:"), 1u) << log_text(home_);
        EXPECT_FALSE(player._output_open());

        // The hung opening finally returns: its stream is freed, and the next cue opens anew.
        release.set_value();
        ASSERT_TRUE(wait_for([&] { return output_->closes == 1; }));
        player.play("stop");
        ASSERT_TRUE(wait_for([&] { return player._output_open(); }));
        EXPECT_EQ(output_->opens, 2);
        EXPECT_NE(output_->pull(2000), std::vector<float>(2000, 0.0f));
    }
    EXPECT_EQ(output_->closes, 2) << "the player closes its output when it goes";
}

TEST_F(CuePlayerTest, AFailingOutputIsLoggedOnceUntilItWorksAgain) {
    output_->fail = true;
    CuePlayer player(output_, options());
    player.prepare();
    for (int i = 0; i < 3; ++i) player.play("cancel");
    ASSERT_TRUE(wait_for([&] { return log_text(home_).find("did not open: no such device") != std::string::npos; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count_of(log_text(home_), "cues:"), 1u) << log_text(home_);

    output_->fail = false;
    player.play("learn");
    ASSERT_TRUE(wait_for([&] { return player._output_open(); }));
    auto want = expected("learn");
    want.resize(500);
    EXPECT_EQ(output_->pull(500), want) << "the cues that failed do not play late";
}
