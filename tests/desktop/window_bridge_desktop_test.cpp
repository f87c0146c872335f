// The bridge's calls that reach the real desktop: the microphone test on the
// rig's virtual microphone, the microphone list, and the clipboard left behind
// by a window process that has closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/audio_types.h"
#include "desktop/clipboard_gtk.h"
#include "support/fake_system_services.h"
#include "support/gtk_loop.h"
#include "support/speech.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"
#include "util/wav.h"
#include "window/api.h"
#include "window/dispatcher.h"

namespace {

// The rig's microphone hears what is played into this sink; the default output
// is another sink, so speech must be sent here by name.
const char* const kMicrophoneSink = "quillora_sink";
const char* const kRigMicrophone = "Quillora Test Microphone";

class BridgeDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QUILLORA_TEST_DESKTOP")) GTEST_SKIP() << "runs inside scripts/with-desktop";
        ApiServices s;
        s.system = &system;
        api = std::make_unique<Api>(std::move(s));
        dispatcher = std::make_unique<Dispatcher>(*api);
    }
    Json result(const std::string& method, const Json& args) {
        Json reply = Json::parse(dispatcher->handle(Json{{"id", 1}, {"method", method}, {"args", args}}.dump()));
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return reply.value("result", Json());
    }

    TempDir home;
    ScopedEnv home_env{"QUILLORA_HOME", home.path().string()};
    FakeSystemServices system;
    std::unique_ptr<Api> api;
    std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(BridgeDesktopTest, TestMicHearsSpeechAboveSilence) {
    Json devices = result("devices", Json::array());
    auto rig = std::find_if(devices.begin(), devices.end(), [](const Json& d) { return d["name"] == kRigMicrophone; });
    ASSERT_NE(rig, devices.end()) << devices.dump();
    EXPECT_EQ((*rig)["default"], true);

    Json silence = result("test_mic", Json::array({1.0}));
    ASSERT_EQ(silence["ok"], true) << silence.dump();

    TempDir dir;
    write_wav_pcm16(dir / "speech.wav", espeak_clip("testing the microphone, one two three", 0.1));
    Json speech;
    std::thread mic([&] { speech = result("test_mic", Json::array({2.5})); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ProcessResult played = run_process({"paplay", std::string("--device=") + kMicrophoneSink, (dir / "speech.wav").string()});
    mic.join();
    ASSERT_EQ(played.exit_code, 0) << played.err;
    ASSERT_EQ(speech["ok"], true) << speech.dump();
    EXPECT_GT(speech["peak"].get<double>(), 0.1);
    EXPECT_GT(speech["peak"].get<double>(), 5 * silence["peak"].get<double>());
    EXPECT_GT(speech["rms"].get<double>(), silence["rms"].get<double>());

    // A microphone that is not there falls back to the default input.
    ASSERT_EQ(result("save_settings", Json::array({{{"microphone", "Unplugged Mic"}}}))["microphone"], "Unplugged Mic");
    Json fallback = result("test_mic", Json::array({0.2}));
    EXPECT_EQ(fallback["ok"], true) << fallback.dump();
}

// Without a clipboard manager (none runs in the rig) the text lives exactly as
// long as the process that copied it; with one, gtk_clipboard_store hands it over.
TEST_F(BridgeDesktopTest, CopiedTextStaysWhileTheWindowRunsAndGoesWithItWithoutAClipboardManager) {
    ASSERT_TRUE(start_gtk_loop());
    TempDir dir;
    const std::string text = "copied from history · Grüße";
    ProcessResult copier;
    std::thread runner([&] {
        copier = run_process({QUILLORA_BINARY_DIR "/tests/bridge_copy", text, (dir / "reply.json").string(), "1.5"});
    });
    ASSERT_TRUE(wait_for([&] { return read_file(dir / "reply.json").has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(Json::parse(*read_file(dir / "reply.json")), (Json{{"id", 1}, {"ok", true}, {"result", true}}));
    EXPECT_EQ(clipboard_text(), text);
    runner.join();
    EXPECT_EQ(copier.exit_code, 0) << copier.err;
    EXPECT_TRUE(wait_for([] { return !clipboard_text().has_value(); }, std::chrono::seconds(5)));
}

}  // namespace

namespace {

TEST_F(BridgeDesktopTest, CopiedTextOutlivesTheWindowWhereAClipboardManagerRuns) {
    ASSERT_TRUE(start_gtk_loop());
    TempDir dir;
    BackgroundProcess manager({QUILLORA_BINARY_DIR "/tests/fake_clipboard_manager", (dir / "ready").string()});
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir / "ready"); }, std::chrono::seconds(10)));
    const std::string text = "kept after closing · 👋";
    ProcessResult copier =
        run_process({QUILLORA_BINARY_DIR "/tests/bridge_copy", text, (dir / "reply.json").string(), "0"});
    EXPECT_EQ(copier.exit_code, 0) << copier.err;
    EXPECT_EQ(Json::parse(*read_file(dir / "reply.json"))["result"], true);
    EXPECT_EQ(clipboard_text(), text);
}

}  // namespace
