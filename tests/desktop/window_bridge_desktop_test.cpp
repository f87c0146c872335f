// The bridge's calls that reach the real desktop: the microphone test on the
// rig's virtual microphone, the microphone list, and the clipboard left behind
// by a window process that has closed.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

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
        // The fixture needs a live desktop session, so it skips unless QUILLORA_TEST_DESKTOP is
        // set.
        if (!std::getenv("QUILLORA_TEST_DESKTOP")) GTEST_SKIP() << "runs inside scripts/with-desktop";
        // The Api keeps a pointer to the fixture's fake services. Members are destroyed in reverse
        // order, so dispatcher and api go before system, and system goes before QUILLORA_HOME is
        // restored and the temp home is removed.
        ApiServices s;
        s.system = &system;
        api = std::make_unique<Api>(std::move(s));
        // The Dispatcher holds the Api by reference. It is declared after api, so it is destroyed
        // first.
        dispatcher = std::make_unique<Dispatcher>(*api);
    }
    // The request is sent the way the page sends it: the method and args are wrapped with id 1,
    // serialized, passed to handle, and the reply text is parsed. A reply that is not ok is
    // recorded but does not stop the test. With no "result" key, the caller gets a null Json.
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
    // The rig microphone is found by its exact name among the listed devices.
    auto rig = std::find_if(devices.begin(), devices.end(), [](const Json& d) { return d["name"] == kRigMicrophone; });
    ASSERT_NE(rig, devices.end()) << devices.dump();
    EXPECT_EQ((*rig)["default"], true);

    // A capture with nothing played gives the baseline peak and rms that the speech capture is
    // compared with.
    Json silence = result("test_mic", Json::array({1.0}));
    ASSERT_EQ(silence["ok"], true) << silence.dump();

    TempDir dir;
    write_wav_pcm16(dir / "speech.wav", espeak_clip("testing the microphone, one two three", 0.1));
    Json speech;
    // The second capture runs on its own thread because the call blocks. Meanwhile this thread
    // plays the clip into the sink the microphone hears.
    std::thread mic([&] { speech = result("test_mic", Json::array({2.5})); });
    // The pause lets the capture start before paplay begins. Without it, the start of the clip
    // could play before anything is being recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ProcessResult played = run_process({"paplay", std::string("--device=") + kMicrophoneSink, (dir / "speech.wav").string()});
    // The thread writes speech, so it is read only after the join.
    mic.join();
    ASSERT_EQ(played.exit_code, 0) << played.err;
    ASSERT_EQ(speech["ok"], true) << speech.dump();
    // Two bounds guard against a noisy baseline. For example, a silent peak of 0.01 needs the
    // speech peak above 0.1, and a silent peak of 0.03 needs it above 0.15.
    EXPECT_GT(speech["peak"].get<double>(), 0.1);
    EXPECT_GT(speech["peak"].get<double>(), 5 * silence["peak"].get<double>());
    EXPECT_GT(speech["rms"].get<double>(), silence["rms"].get<double>());

    // A microphone that is not there falls back to the default input.
    ASSERT_EQ(result("save_settings", Json::array({{{"microphone", "Unplugged Mic"}}}))["microphone"], "Unplugged Mic");
    // The saved setting names a device that devices does not list, and test_mic must still report
    // ok.
    Json fallback = result("test_mic", Json::array({0.2}));
    EXPECT_EQ(fallback["ok"], true) << fallback.dump();
}

// Without a clipboard manager (none runs in the rig) the text lives exactly as
// long as the process that copied it; with one, gtk_clipboard_store hands it over.
TEST_F(BridgeDesktopTest, CopiedTextStaysWhileTheWindowRunsAndGoesWithItWithoutAClipboardManager) {
    // The GTK loop is started before the clipboard is read below.
    ASSERT_TRUE(start_gtk_loop());
    TempDir dir;
    // The non-ASCII characters check that the text comes back byte for byte.
    const std::string text = "copied from history · Grüße";
    ProcessResult copier;
    // run_process blocks until bridge_copy exits, so it runs on its own thread. That lets the
    // clipboard be read while the copying process is still alive.
    std::thread runner([&] {
        copier = run_process({QUILLORA_BINARY_DIR "/tests/bridge_copy", text, (dir / "reply.json").string(), "1.5"});
    });
    // reply.json appearing means bridge_copy has answered the copy call and its copy is in place.
    ASSERT_TRUE(wait_for([&] { return read_file(dir / "reply.json").has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(Json::parse(*read_file(dir / "reply.json")), (Json{{"id", 1}, {"ok", true}, {"result", true}}));
    EXPECT_EQ(clipboard_text(), text);
    // The exit code is read only after the join, since the thread writes copier.
    runner.join();
    EXPECT_EQ(copier.exit_code, 0) << copier.err;
    // This is polled rather than checked once, because the clipboard may not be empty the moment
    // the copier exits.
    EXPECT_TRUE(wait_for([] { return !clipboard_text().has_value(); }, std::chrono::seconds(5)));
}

}  // namespace

namespace {

TEST_F(BridgeDesktopTest, CopiedTextOutlivesTheWindowWhereAClipboardManagerRuns) {
    ASSERT_TRUE(start_gtk_loop());
    TempDir dir;
    // fake_clipboard_manager creates the ready file. Waiting for it ensures the manager is running
    // before anything is copied.
    BackgroundProcess manager({QUILLORA_BINARY_DIR "/tests/fake_clipboard_manager", (dir / "ready").string()});
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir / "ready"); }, std::chrono::seconds(10)));
    const std::string text = "kept after closing · 👋";
    // This call blocks until bridge_copy has exited, so the clipboard check below runs with the
    // copying process already gone.
    ProcessResult copier =
        run_process({QUILLORA_BINARY_DIR "/tests/bridge_copy", text, (dir / "reply.json").string(), "0"});
    EXPECT_EQ(copier.exit_code, 0) << copier.err;
    EXPECT_EQ(Json::parse(*read_file(dir / "reply.json"))["result"], true);
    EXPECT_EQ(clipboard_text(), text);
}

}  // namespace

namespace {

// Plays the desktop's file manager on the session bus: records the items it is
// asked to show.
class FakeFileManager {
public:
    // All GDBus setup runs through run_on_gtk, so the method handler also runs on the GTK loop's
    // thread. The test thread only reads owned_ and shown_, which is why one is atomic and the
    // other sits behind mu_. Without a session bus nothing is registered, owned() stays false and
    // the test's wait fails.
    FakeFileManager() {
        run_on_gtk([this] {
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            if (!bus_) return;
            node_ = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'>"
                "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
                "</interface></node>",
                nullptr);
            // The vtable is static so that it outlives this lambda, because the registration keeps
            // pointing to it.
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer self) {
                    auto* fm = static_cast<FakeFileManager*>(self);
                    if (std::string(method) == "ShowItems") {
                        GVariantIter* uris = nullptr;
                        const gchar* startup = nullptr;
                        // The array of URIs comes back as an iterator, which is freed below. &s
                        // borrows the startup string instead of copying it.
                        g_variant_get(params, "(as&s)", &uris, &startup);
                        const gchar* uri = nullptr;
                        std::lock_guard<std::mutex> lock(fm->mu_);
                        while (g_variant_iter_next(uris, "&s", &uri)) fm->shown_.push_back(uri);
                        g_variant_iter_free(uris);
                    }
                    // Every call is answered with an empty reply, including calls to methods other
                    // than ShowItems, so no caller is left waiting.
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                },
                nullptr, nullptr, {}};
            // The object is registered before the name is requested. Once owned_ is true, a caller
            // that finds the name also finds the object.
            g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node_->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            owner_ = g_bus_own_name_on_connection(
                bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->owned_ = true; },
                nullptr, this, nullptr);
        });
    }
    // Teardown runs on the GTK thread like the setup. Each step is guarded because the constructor
    // stops early when no bus is available.
    ~FakeFileManager() {
        run_on_gtk([this] {
            if (owner_) g_bus_unown_name(owner_);
            if (node_) g_dbus_node_info_unref(node_);
            if (bus_) g_object_unref(bus_);
        });
    }
    bool owned() const { return owned_; }
    // A copy is returned under the lock, so the caller can compare it without holding mu_.
    std::vector<std::string> shown() {
        std::lock_guard<std::mutex> lock(mu_);
        return shown_;
    }

private:
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint owner_ = 0;
    std::atomic<bool> owned_{false};
    std::mutex mu_;
    std::vector<std::string> shown_;
};

TEST_F(BridgeDesktopTest, RevealAudioAsksTheFileManagerToShowTheFile) {
    ASSERT_TRUE(start_gtk_loop());
    FakeFileManager file_manager;
    ASSERT_TRUE(wait_for([&] { return file_manager.owned(); }));
    // The audio folder is created here before the wav file is written into it.
    std::filesystem::create_directories(api->store().audio_dir());
    const auto wav = api->store().audio_dir() / "1700000000000.wav";
    write_wav_pcm16(wav, std::vector<float>(160, 0.1f));
    // The extra JSON attaches the wav path to the entry. add returns an optional id, which is
    // dereferenced.
    const int64_t id = *api->store().add("with audio", "", 0.01, {{"audio", wav.string()}, {"status", "ok"}});
    EXPECT_EQ(result("reveal_audio", Json::array({id})), true);
    EXPECT_EQ(file_manager.shown(), (std::vector<std::string>{"file://" + wav.string()}));
}

}  // namespace
