// Loading the speech model for the agent: the status line along the way, the
// published transcriber, failures, and loads asked for while one runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "app/agent_labels.h"
#include "app/model_loader.h"
#include "data/settings.h"
#include "support/temp_dir.h"
#include "util/fs_atomic.h"

namespace {

// A transcriber without a loaded recognizer: enough to be published and compared.
std::shared_ptr<const Transcriber> fake_transcriber(const std::string& size, const std::string& language,
                                                    bool translate) {
    // The recognizer is null. The name comes from model_name: base with en and no translation
    // gives base.en, and language de gives base.
    return std::make_shared<const Transcriber>(nullptr, model_name(size, language, translate), language, translate);
}

// The hooks record into fields guarded by mu, because a load may run on another thread while the
// test changes cfg.
struct ModelLoaderTest : ::testing::Test {
    TempDir home;
    ScopedEnv env{"QUILLORA_HOME", home.path().string()};
    Json cfg = default_config();
    std::mutex mu;
    std::vector<std::string> statuses;
    bool ready = false, failed = false;
    std::vector<std::string> built;
    // Called inside each build with the status callback, so a test can report progress or block
    // the build.
    std::function<void(const std::function<void(const std::string&)>&)> during_build = [](auto&) {};
    bool fail = false;

    ModelLoaderHooks hooks() {
        ModelLoaderHooks h;
        h.settings = [this] {
            std::lock_guard<std::mutex> lock(mu);
            return cfg;
        };
        h.build = [this](const std::string& size, const std::string& language, bool translate,
                         const std::function<void(const std::string&)>& on_status) {
            {
                std::lock_guard<std::mutex> lock(mu);
                built.push_back(model_name(size, language, translate));
            }
            during_build(on_status);
            // The build is recorded before it fails, so built counts failed attempts too.
            if (fail) throw std::runtime_error("Could not download the voice model base.en: no route");
            return fake_transcriber(size, language, translate);
        };
        // Only the fields a change carries are applied; the others keep their last value.
        h.set_status = [this](const StateChange& s) {
            std::lock_guard<std::mutex> lock(mu);
            if (s.model_ready) ready = *s.model_ready;
            if (s.model_failed) failed = *s.model_failed;
            if (s.status) statuses.push_back(*s.status);
        };
        return h;
    }
};

}  // namespace

TEST_F(ModelLoaderTest, LoadsOncePublishesAndShowsProgress) {
    during_build = [](const std::function<void(const std::string&)>& on_status) {
        on_status("Downloading voice model (base.en)…");
        on_status("Downloading 42% of voice model (base.en)…");
    };
    ModelLoader loader(hooks());
    EXPECT_EQ(loader.current(), nullptr);
    // The build runs on the calling thread here, so the transcriber is already published when
    // load() returns.
    loader.load();
    ASSERT_NE(loader.current(), nullptr);
    EXPECT_EQ(loader.loaded_key(), "base.en");
    EXPECT_TRUE(ready);
    EXPECT_FALSE(failed);
    EXPECT_EQ(statuses, (std::vector<std::string>{STATUS_LOADING, "Downloading voice model (base.en)…",
                                                  "Downloading 42% of voice model (base.en)…", STATUS_READY}));
    loader.load();  // the same settings: nothing to do
    EXPECT_EQ(built.size(), 1u);

    cfg["language"] = "de";  // multilingual model now
    loader.load();
    EXPECT_EQ(built.back(), "base");
    EXPECT_EQ(loader.loaded_key(), "base");
}

// After a failure the loader is idle and holds no model, so the next load starts from scratch.
TEST_F(ModelLoaderTest, FailureIsLoggedAndShownAndTheNextLoadTriesAgain) {
    fail = true;
    ModelLoader loader(hooks());
    loader.load();
    EXPECT_FALSE(ready);
    EXPECT_TRUE(failed);
    EXPECT_EQ(statuses.back(), STATUS_MODEL_FAILED);
    EXPECT_EQ(loader.current(), nullptr);
    EXPECT_FALSE(loader.loading());
    // The failure reason reaches recorder.log in the data folder.
    const std::string log = read_file(home / "recorder.log").value_or("");
    EXPECT_NE(log.find("model load failed: Could not download the voice model base.en: no route"), std::string::npos);

    fail = false;
    loader.load();
    EXPECT_TRUE(ready);
    EXPECT_FALSE(failed);
    EXPECT_NE(loader.current(), nullptr);
}

// The first load is parked inside its build by the gate. A second load asked for meanwhile returns
// at once, and the settings changed in between are picked up by a load that runs after the first
// finishes.
TEST_F(ModelLoaderTest, ALoadAskedForDuringALoadRunsAfterItWithTheNewestSettings) {
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool in_build = false, release = false;
    // Blocks the first build until release is set; later builds pass straight through because
    // release is true by then.
    during_build = [&](auto&) {
        std::unique_lock<std::mutex> lock(gate_mu);
        if (release) return;
        in_build = true;
        gate_cv.notify_all();
        gate_cv.wait(lock, [&] { return release; });
    };
    ModelLoader loader(hooks());
    // Runs the first load on its own thread so this thread can change settings while that load is
    // blocked.
    std::thread first([&] { loader.load(); });
    {
        std::unique_lock<std::mutex> lock(gate_mu);
        gate_cv.wait(lock, [&] { return in_build; });
    }
    EXPECT_TRUE(loader.loading());
    {
        std::lock_guard<std::mutex> lock(mu);
        cfg["model"] = "small";
    }
    loader.load();  // returns at once: a load is running
    {
        std::lock_guard<std::mutex> lock(gate_mu);
        release = true;
    }
    gate_cv.notify_all();
    first.join();
    // The second request built neither at once nor twice: it ran once after the first load, using
    // the settings as they stood then.
    EXPECT_EQ(built, (std::vector<std::string>{"base.en", "small.en"}));
    EXPECT_EQ(loader.loaded_key(), "small.en");
    EXPECT_FALSE(loader.loading());
}

// The fast_encoder setting reaches the published transcriber, at the first load and
// after a settings change; a change of it alone keeps the loaded model (nothing is
// built or shown loading) and a later model change keeps the setting.
TEST_F(ModelLoaderTest, TheFastEncoderSettingReachesThePublishedTranscriber) {
    std::vector<std::shared_ptr<const Transcriber>> published;
    ModelLoaderHooks h = hooks();
    // Collects every transcriber the loader publishes, including ones republished without a build.
    h.publish = [&](std::shared_ptr<const Transcriber> t) { published.push_back(std::move(t)); };
    ModelLoader loader(std::move(h));

    cfg["fast_encoder"] = true;
    loader.load();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published.back()->options().fast_encoder);
    EXPECT_TRUE(loader.current()->options().reuse_states);

    cfg["fast_encoder"] = false;
    const size_t statuses_before = statuses.size();
    loader.load();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_FALSE(published.back()->options().fast_encoder);
    EXPECT_EQ(loader.current(), published.back());
    EXPECT_EQ(published.back()->name(), "base.en");
    EXPECT_EQ(built.size(), 1u) << "the loaded model serves on";
    EXPECT_EQ(statuses.size(), statuses_before) << "no loading shown";

    loader.load();  // nothing changed
    EXPECT_EQ(published.size(), 2u);

    cfg["fast_encoder"] = "yes";  // not a switch: off
    loader.load();
    EXPECT_EQ(published.size(), 2u);

    // Both changes at once: the model is rebuilt and the new transcriber carries the setting.
    cfg["fast_encoder"] = true;
    cfg["model"] = "small";
    loader.load();
    EXPECT_EQ(built.back(), "small.en");
    EXPECT_TRUE(loader.current()->options().fast_encoder);
}
