/*
 * Exercises the settings layer: loading config.json from the folder named by QUILLORA_HOME with
 * defaults merged in, saving it back as text, reading its modification time, and merging
 * per-category app lists. The fixture gives each test a fresh temporary folder and points
 * QUILLORA_HOME at it, so load_config and save_config never touch a real folder. Tests either
 * plant raw text with write_config and compare load_config against default_config, or save and
 * read the file back as text to check its format. The last test forks a writer process to show
 * that a reader never sees a partly written file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "data/paths.h"
#include "data/settings.h"
#include "support/temp_dir.h"
#include "util/fs_atomic.h"

namespace {
// Members are built in declaration order and destroyed in reverse, so home exists before env names
// it, and env restores the variable before the folder is removed.
struct SettingsTest : ::testing::Test {
    TempDir home;
    ScopedEnv env{"QUILLORA_HOME", home.path().string()};
    // Writes the text exactly as given, so tests can plant malformed or non-object JSON that
    // save_config would never produce.
    void write_config(const std::string& text) { write_text(home / "config.json", text); }
};

// Finds the list for cat by a linear scan. A missing category yields the one-element list
// "<missing>" rather than an empty list, so it never compares equal to a list that really is
// empty.
std::vector<std::string> list_of(const std::vector<std::pair<std::string, std::vector<std::string>>>& lists,
                                 const std::string& cat) {
    for (auto& [k, v] : lists)
        if (k == cat) return v;
    return {"<missing>"};
}
}  // namespace

TEST_F(SettingsTest, DefaultsWhenFileIsMissingDamagedOrNotAnObject) {
    // The empty string must stay first: it means no file is written, and later iterations
    // overwrite config.json but never delete it. The other inputs are unparsable text or valid
    // JSON that is not an object, and each must give the full defaults.
    for (const char* content : {"", "{not json", "[1, 2, 3]", "\"text\"", "42", "null"}) {
        SCOPED_TRACE(content);
        if (*content) write_config(content);
        EXPECT_EQ(load_config(), default_config());
    }
}

TEST_F(SettingsTest, DefaultsHaveEveryKeyInOrder) {
    Json d = default_config();
    std::vector<std::string> keys;
    // The expected order below is not alphabetical, so the Json object must keep insertion order,
    // and default_config must insert keys in exactly this order.
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected = {
        "hotkey", "model", "language", "translate_to_english", "microphone", "whisper_mode", "fast_encoder",
        "live_transcription",
        "max_minutes",
        "ai_cleanup", "cleanup_level", "openrouter_model", "command_model", "context_awareness",
        "smart_formatting", "press_enter_command", "command_mode", "styles", "category_apps", "sounds",
        "mute_music", "auto_learn", "launch_at_login", "save_history", "keep_audio_days", "history_days",
        "relay_url", "openrouter_url", "model_url", "use_team_lists", "onboarded"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(d["hotkey"], "ctrl_r");
    EXPECT_EQ(d["styles"], Json::parse(R"({"email":"formal","work":"casual","personal":"casual","other":"formal"})"));
    EXPECT_EQ(d["relay_url"], QUILLORA_RELAY_URL_DEFAULT);
}

TEST_F(SettingsTest, ObjectsMergeOneLevelAndOtherValuesReplace) {
    // styles is an object and merges key by key with the default. max_minutes is a string where a
    // number is expected, and sounds is null; both replace the default outright.
    write_config(R"({"styles": {"email": "casual"}, "max_minutes": "five", "sounds": null,
                     "category_apps": {"work": ["X"]}})");
    Json c = load_config();
    EXPECT_EQ(c["styles"]["email"], "casual");
    EXPECT_EQ(c["styles"]["work"], "casual");
    EXPECT_EQ(c["styles"]["other"], "formal");
    EXPECT_EQ(c["max_minutes"], "five");  // used as found, no type checks
    EXPECT_TRUE(c["sounds"].is_null());
    // The merge goes only one level deep: category_apps is merged, but its work list replaces the
    // default work list rather than joining it.
    EXPECT_EQ(c["category_apps"]["work"], Json::array({"X"}));
    // Keys absent from the file keep their default values.
    EXPECT_EQ(c["model"], "base.en");
}

TEST_F(SettingsTest, UnknownKeysSurviveLoadAndSave) {
    // An unknown key with a nested non-ASCII value must survive a load and save round trip
    // unchanged.
    write_config(R"({"future_key": {"nested": [1, "é"]}, "model": "tiny.en"})");
    Json c = load_config();
    c["language"] = "de";
    save_config(c);
    Json again = load_config();
    EXPECT_EQ(again["future_key"], Json::parse(R"({"nested": [1, "é"]})"));
    EXPECT_EQ(again["model"], "tiny.en");
    EXPECT_EQ(again["language"], "de");
    // Written with two-space indentation and ASCII only.
    std::string text = *read_file(home / "config.json");
    // Top-level keys sit at exactly two spaces after a newline, which pins the indent width.
    EXPECT_NE(text.find("\n  \"hotkey\": \"ctrl_r\""), std::string::npos);
    EXPECT_NE(text.find("\\u00e9"), std::string::npos);
    // Only config.json may remain, so any temporary file used during the save must be gone once
    // save_config returns.
    for (const auto& e : std::filesystem::directory_iterator(home.path()))
        EXPECT_EQ(e.path().filename(), "config.json");
}

TEST_F(SettingsTest, ConfigMtimeFollowsTheFile) {
    // With no file present, config_mtime reports 0.0 rather than failing.
    EXPECT_EQ(config_mtime(), 0.0);
    save_config(default_config());
    double first = config_mtime();
    // 1e9 seconds is a sanity bound showing the value is seconds since the epoch, not zero and not
    // a relative time.
    EXPECT_GT(first, 1e9);
    // The two saves are only 20 ms apart, yet the second mtime must be strictly larger, so
    // config_mtime must keep sub-second precision.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    save_config(default_config());
    EXPECT_GT(config_mtime(), first);
}

TEST_F(SettingsTest, SaveCreatesTheDataFolderAndReportsFailure) {
    TempDir other;
    // This overrides the fixture's variable. Neither a nor b exists yet, so save_config must
    // create every missing folder on the path.
    ScopedEnv nested{"QUILLORA_HOME", (other / "a" / "b").string()};
    save_config(default_config());
    EXPECT_TRUE(std::filesystem::exists(other / "a" / "b" / "config.json"));

    // Folders cannot be created under /proc, so the save fails, and save_config must throw rather
    // than drop the settings silently.
    ScopedEnv blocked{"QUILLORA_HOME", "/proc/quillora-cannot-exist"};
    EXPECT_ANY_THROW(save_config(default_config()));
}

TEST_F(SettingsTest, CategoryListsMergeUserAdditions) {
    Json s = default_config();
    // The work list mixes a new name, an empty string, a non-string, a duplicate, and a name that
    // is presumably already a default. gaming is not a default category. code holds a string
    // instead of a list.
    s["category_apps"] = Json::parse(R"({"work": ["Newapp", "Slack", "", false, "Newapp"],
                                         "gaming": ["Steam"], "code": "Vim"})");
    auto lists = category_apps(s);
    auto defaults = default_category_apps();

    auto work = list_of(lists, "work");
    auto default_work = list_of(defaults, "work");
    // Exactly one name is added. The empty string and false are dropped, the second Newapp is a
    // duplicate, and the remaining user name adds nothing new.
    ASSERT_EQ(work.size(), default_work.size() + 1);
    // The defaults come first and keep their order; user additions are appended after them.
    EXPECT_TRUE(std::equal(default_work.begin(), default_work.end(), work.begin()));
    EXPECT_EQ(work.back(), "Newapp");
    EXPECT_EQ(list_of(lists, "gaming"), std::vector<std::string>{"Steam"});
    // A value that is not a list is ignored, leaving the default list in place.
    EXPECT_EQ(list_of(lists, "code"), list_of(defaults, "code"));
    EXPECT_EQ(lists.front().first, "email");
    EXPECT_EQ(list_of(defaults, "email").front(), "Mail");
    EXPECT_EQ(list_of(defaults, "code").front(), "Code");
}

// A reader must never see a partial settings file while another process saves in
// a loop, and two processes saving at once (agent and window) must both succeed.
TEST_F(SettingsTest, ReaderNeverSeesAHalfWrittenFile) {
    Json big = default_config();
    // Two thousand 50-character filler values make the file roughly 140 KB, which gives a write
    // that is not atomic a wide window in which it could be seen half done.
    for (int i = 0; i < 2000; ++i) big["filler_" + std::to_string(i)] = std::string(50, 'x');
    save_config(big);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child saves forever, bumping counter so each save differs. It ends only when it is
    // killed, or with exit code 3 if a save throws; _exit skips the parent's inherited
    // test-framework exit handlers.
    if (writer == 0) {
        Json c = big;
        for (int i = 0;; ++i) {
            c["counter"] = i;
            try {
                save_config(c);
            } catch (...) {
                ::_exit(3);
            }
        }
    }
    int bad = 0, reads = 0, failed_saves = 0;
    // Two seconds and fifty reads at least, whichever takes longer (a sanitizer
    // build on a busy machine reads slowly), but never more than a minute.
    const auto start = std::chrono::steady_clock::now();
    const auto due = start + std::chrono::seconds(2), limit = start + std::chrono::seconds(60);
    // Reading continues until both 2 s and 50 reads have passed, but stops at 60 s regardless. For
    // example, 30 reads by 2 s keeps going, while 80 reads by 2 s stops.
    while ((std::chrono::steady_clock::now() < due || reads < 50) && std::chrono::steady_clock::now() < limit) {
        auto text = read_file(home / "config.json");
        ++reads;
        // A read that finds no file also counts as bad, so a save must never remove the old file
        // before the new one is in place.
        if (!text || parse_json_or_discarded(*text).is_discarded()) ++bad;
        // Every fifth read the parent also saves, racing the child. A throw here fails the test,
        // since concurrent saves must both succeed.
        if (reads % 5 == 0) {
            try {
                save_config(big);
            } catch (...) {
                ++failed_saves;
            }
        }
    }
    ::kill(writer, SIGKILL);
    int writer_status = 0;
    ::waitpid(writer, &writer_status, 0);
    // Killed while saving, never stopped by a failed save of its own.
    EXPECT_TRUE(WIFSIGNALED(writer_status));
    EXPECT_GE(reads, 50);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(failed_saves, 0);
    // The final file is whichever save finished last, the parent's or the child's, and both
    // contain every filler key.
    EXPECT_TRUE(load_config().contains("filler_1999"));
}
