// The window bridge as the page uses it: JSON messages through the dispatcher,
// against a private data folder with a real store file, the loopback relay, and
// fakes only for the system services, the microphone and the clipboard.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "data/requests.h"
#include "data/secrets.h"
#include "data/settings.h"
#include "data/version.h"
#include "support/bridge_fixture.h"
#include "support/fake_xdg_open.h"
#include "support/wait_for.h"
#include "text/team_cache.h"
#include "util/fs_atomic.h"
#include "util/wav.h"

namespace fs = std::filesystem;

namespace {

// The team code saved as a secret in several tests. Replies are searched for it to show that none
// hands it back to the page, and the relay must receive it as a Bearer token.
const std::string CODE = "tc-bridge-7Qx2";

// True only when requests/<name> exists and holds exactly "1". A missing or unreadable file gives
// an empty optional and so false. Tests use it to see that the bridge asked the agent for a retry,
// restart, update or team refresh.
bool request_written(const fs::path& home, const std::string& name) {
    auto text = read_file(home / "requests" / name);
    return text && *text == "1";
}

// Builds the expected data URL for the audio test. g_base64_encode returns a newly allocated C
// string, which is copied into the std::string and then released with g_free.
std::string base64_of(const std::string& bytes) {
    gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = b;
    g_free(b);
    return out;
}

// --- the dispatcher ------------------------------------------------------------

using DispatcherTest = BridgeTest;

// Each bad message must come back as a failure reply, not an exception, and the dispatcher must
// still serve the good message at the end. The id is echoed only when it was readable and of an
// accepted type: numbers and text, not objects.
TEST_F(DispatcherTest, AnswersEveryBadMessageWithAFailureAndKeepsServing) {
    // 200000 nested brackets make a message whose depth, not its size, is the problem. Its
    // expected id is null, so the failure reply must be built without the parsed id.
    const std::string deep_args = "{\"id\":5,\"method\":\"save_settings\",\"args\":[" + std::string(200000, '[') +
                                  std::string(200000, ']') + "]}";
    std::string oversized = "{\"id\":6,\"method\":\"import_words\",\"args\":[\"";
    // One byte of payload at MAX_MESSAGE_BYTES already puts the whole message over the limit,
    // since the JSON around it adds the 41-byte prefix and 3 closing characters.
    oversized += std::string(MAX_MESSAGE_BYTES, 'a') + "\"]}";
    struct Case {
        const char* what;
        std::string message;
        Json id;  // echoed in the failure
    };
    // The internal name with a leading underscore and "Stats" in another letter case both fail as
    // unknown methods, so names are matched exactly against the public list.
    const std::vector<Case> cases = {
        {"not JSON", "{\"id\":1,\"method\":", nullptr},
        {"empty", "", nullptr},
        {"a list", "[1,2]", nullptr},
        {"no id", R"({"method":"stats","args":[]})", nullptr},
        {"an object as id", R"({"id":{"x":1},"method":"stats"})", nullptr},
        {"no method", R"({"id":2,"args":[]})", 2},
        {"a number as method", R"({"id":2,"method":7})", 2},
        {"unknown method", R"({"id":3,"method":"drop_tables"})", 3},
        {"an internal name", R"({"id":3,"method":"_request","args":["restart"]})", 3},
        {"another letter case", R"({"id":"x","method":"Stats"})", "x"},
        {"args not a list", R"({"id":4,"method":"delete","args":{"entry_id":1}})", 4},
        {"args a text", R"({"id":4,"method":"delete","args":"1"})", 4},
        {"nested too deeply", deep_args, nullptr},
        {"over 10 MB", oversized, nullptr},
    };
    // SCOPED_TRACE labels any failed expectation with the case's name, so a failure inside the
    // loop points at the message that caused it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json reply = Json::parse(dispatcher->handle(c.message));
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["id"], c.id);
        // A failure must carry a reason: the error is a non-empty string, and no result key
        // appears beside it.
        EXPECT_TRUE(reply["error"].is_string() && !reply["error"].get<std::string>().empty());
        EXPECT_FALSE(reply.contains("result"));
    }
    // The requests folder exists only once something writes a request, so its absence shows the
    // "_request" case reached no helper.
    EXPECT_FALSE(fs::exists(home / "requests")) << "no internal helper ran";
    EXPECT_EQ(result("words")["mine"], Json::array()) << "nothing was imported";
    // A message just under the limit is served.
    std::string big = "{\"id\":7,\"method\":\"import_words\",\"args\":[\"";
    // The padding leaves the message 13 bytes under the limit. With a 41-byte prefix and a limit
    // of 100, for example, 100 - 41 - 16 = 43 letters plus 3 closing characters give 87 bytes.
    big += std::string(MAX_MESSAGE_BYTES - big.size() - 16, 'b') + "\"]}";
    ASSERT_LE(big.size(), MAX_MESSAGE_BYTES);
    EXPECT_EQ(Json::parse(dispatcher->handle(big))["ok"], true);
}

TEST_F(DispatcherTest, RepliesCarryTheIdAndTheResultOrTheFailure) {
    // A call with no args key is served, and the reply holds exactly id, ok and result; an empty
    // store lists no notes.
    EXPECT_EQ(Json::parse(dispatcher->handle(R"({"id":"a-1","method":"notes"})")),
              (Json{{"id", "a-1"}, {"ok", true}, {"result", Json::array()}}));
    // The argument "twelve" cannot be read as a note id, yet the failure reply still echoes the
    // numeric id 9.
    EXPECT_EQ(Json::parse(dispatcher->handle(R"({"id":9,"method":"delete_note","args":["twelve"]})"))["id"], 9);
    // A store failure reaches the page as a failed call.
    fs::remove(home / "history.db");
    // A directory of the same name in place of the store file makes opening the store fail; the
    // dispatcher must turn that into ok:false rather than let the error escape.
    fs::create_directory(home / "history.db");
    Json reply = call("notes");
    EXPECT_EQ(reply["ok"], false);
    // The fixture's call helper is expected to send id 1.
    EXPECT_EQ(reply["id"], 1);
}

TEST_F(DispatcherTest, CallsRunOnWorkerThreadsAndOverlap) {
    std::promise<void> release;
    // A shared_future lets the recording fake block until the test releases it, so one worker
    // stays busy with test_mic.
    auto released = release.get_future().share();
    std::atomic<bool> recording_started{false};
    recording = [&](const std::string&, double) {
        recording_started = true;
        released.wait();
        // 160 samples all at 0.5 give a peak and an rms of 0.5 each, the values checked in the
        // final reply.
        return Audio(160, 0.5f);
    };
    std::mutex replies_mu;
    std::vector<Json> replies;
    std::set<std::thread::id> threads;
    auto collect = [&](std::string r) {
        std::lock_guard<std::mutex> lock(replies_mu);
        replies.push_back(Json::parse(r));
        threads.insert(std::this_thread::get_id());
    };
    dispatcher->submit(R"({"id":1,"method":"test_mic","args":[1]})", collect);
    // The other calls are sent only once test_mic is inside the recording, so their replies prove
    // overlap rather than ordering.
    ASSERT_TRUE(wait_for([&] { return recording_started.load(); }));
    // The microphone test holds its worker; other calls still come back.
    dispatcher->submit(R"({"id":2,"method":"save_note","args":[null,"while recording"]})", collect);
    dispatcher->submit(R"({"id":3,"method":"nonsense"})", collect);
    // Two replies arriving while the first call still blocks can only come from other workers.
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(replies_mu);
        return replies.size() == 2;
    }));
    release.set_value();
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(replies_mu);
        return replies.size() == 3;
    }));
    std::lock_guard<std::mutex> lock(replies_mu);
    // The test_mic reply is third because it could only finish after the release.
    EXPECT_EQ(replies[2], (Json{{"id", 1}, {"ok", true}, {"result", {{"ok", true}, {"peak", 0.5}, {"rms", 0.5}}}}));
    // Reply callbacks run on worker threads only, never on the thread that submitted.
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

TEST_F(DispatcherTest, ServesExactlyTheBridgeMethods) {
    const std::vector<std::string> expected = {
        "boot",         "poll_nav",        "entries",         "stats",          "copy",
        "delete",       "delete_all",      "retry",           "audio",          "reveal_audio",
        "words",        "add_word",        "update_word",     "star_word",      "delete_word",
        "import_words", "snippets",        "save_snippet",    "delete_snippet", "import_snippets",
        "notes",        "save_note",       "pin_note",        "delete_note",    "get_settings",
        "save_settings", "devices",        "test_mic",        "perms",          "request_perm",
        "open_pane",    "restart_agent",   "team_status",     "set_team_code",  "clear_team_code",
        "set_own_key",  "team_lists",      "save_team_lists", "admin_users",    "version",
        "install_update", "finish_onboarding", "selftest_report", "open_url"};
    // The list is compared in order, so adding, removing or renaming a bridge method means
    // changing this list too.
    EXPECT_EQ(Dispatcher::method_names(), expected);
}

// --- history -------------------------------------------------------------------

class HistoryTest : public BridgeTest {
protected:
    // An entry with a real WAV file in the audio folder, as the agent saves one.
    int64_t entry_with_audio(const std::string& text, const std::string& file) {
        // The audio folder is created first, since the store is not assumed to have made it. 1600
        // samples at 0.25 give a short real WAV.
        fs::create_directories(api->store().audio_dir());
        const fs::path wav = api->store().audio_dir() / file;
        write_wav_pcm16(wav, std::vector<float>(1600, 0.25f));
        // add returns an optional id, dereferenced here; the extra fields give the entry its audio
        // path and an ok status.
        return *api->store().add(text, "Editor", 0.1, {{"audio", wav.string()}, {"status", "ok"}});
    }
};

TEST_F(HistoryTest, ListsCountsAndDeletesEntriesWithTheirAudio) {
    const int64_t first = entry_with_audio("first words", "1000.wav");
    const int64_t second = *api->store().add("second words here", "Mail", 0.2, {{"status", "ok"}});
    const int64_t third = entry_with_audio("third", "3000.wav");

    Json all = result("entries");
    ASSERT_EQ(all.size(), 3u);
    // Entries come newest first: third, second, first. has_audio is true only for entries saved
    // with an audio path.
    EXPECT_EQ(all[0]["id"], third);
    EXPECT_EQ(all[0]["has_audio"], true);
    EXPECT_EQ(all[1]["id"], second);
    EXPECT_EQ(all[1]["has_audio"], false);
    EXPECT_EQ(all[2]["text"], "first words");
    // A limit given as the text "2" is read as a number, and 1.9 is cut down to 1; a word that is
    // no number fails.
    EXPECT_EQ(result("entries", {"2"}).size(), 2u) << "a limit given as text";
    EXPECT_EQ(result("entries", {1.9}).size(), 1u);
    EXPECT_NE(failure("entries", {"many"}), "");
    // stats passes the store's own figures through unchanged.
    EXPECT_EQ(result("stats"), api->store().stats());
    EXPECT_EQ(result("stats")["count"], 3);

    // The id is given as text. Deleting the entry also removes its WAV file.
    EXPECT_EQ(result("delete", {std::to_string(first)}), true);
    EXPECT_FALSE(fs::exists(api->store().audio_dir() / "1000.wav"));
    EXPECT_EQ(result("entries").size(), 2u);
    // Text that only starts with a number is refused as a whole rather than read as its leading 1;
    // the count below shows nothing else was removed.
    EXPECT_NE(failure("delete", {"1; DROP TABLE dictations"}), "");
    EXPECT_NE(failure("delete"), "");
    EXPECT_EQ(result("entries").size(), 2u);

    // delete_all removes the last entry's audio file along with the rows.
    EXPECT_EQ(result("delete_all"), true);
    EXPECT_EQ(result("entries"), Json::array());
    EXPECT_FALSE(fs::exists(api->store().audio_dir() / "3000.wav"));
}

TEST_F(HistoryTest, AudioComesAsADataUrlAndRevealShowsTheFile) {
    // FakeXdgOpen records each launch instead of opening anything.
    FakeXdgOpen xdg_open;
    const int64_t id = entry_with_audio("spoken", "2000.wav");
    const int64_t silent = *api->store().add("no audio", "", 0, {{"status", "ok"}});
    const fs::path wav = api->store().audio_dir() / "2000.wav";

    // The audio reply is the WAV file's exact bytes as a base64 data URL.
    EXPECT_EQ(result("audio", {id}), "data:audio/wav;base64," + base64_of(*read_file(wav)));
    EXPECT_EQ(result("reveal_audio", {id}), true);
    // The launch happens asynchronously, so the test waits for it to be recorded.
    ASSERT_TRUE(wait_for([&] { return xdg_open.calls().size() == 1; }));
    // No file manager on the bus: the folder opens instead.
    EXPECT_EQ(xdg_open.calls()[0], "xdg-open [" + api->store().audio_dir().string() + "]");

    // An entry without audio, an unknown id and a deleted file all give an empty text, not a
    // failure, and reveal_audio answers false without launching anything.
    EXPECT_EQ(result("audio", {silent}), "");
    EXPECT_EQ(result("audio", {9999}), "");
    EXPECT_EQ(result("reveal_audio", {silent}), false);
    fs::remove(wav);
    EXPECT_EQ(result("audio", {id}), "") << "the audio file was deleted";
    EXPECT_EQ(result("reveal_audio", {id}), false);
    // Only an id that is no number at all fails.
    EXPECT_NE(failure("audio", {"x"}), "");
    EXPECT_EQ(xdg_open.calls().size(), 1u);
}

TEST_F(HistoryTest, RetryAsksTheAgentAndCopyUsesTheClipboard) {
    // A retry is a request file named retry-<id>; the id " 43 " is trimmed first.
    EXPECT_EQ(result("retry", {42}), true);
    EXPECT_TRUE(request_written(home.path(), "retry-42"));
    EXPECT_EQ(result("retry", {" 43 "}), true);
    EXPECT_TRUE(request_written(home.path(), "retry-43"));
    // A path, a fraction, null and a boolean are all refused, and the pending list below shows
    // they wrote no request file.
    for (const Json& bad : {Json("../../outside"), Json("4/2"), Json(nullptr), Json(true)}) {
        EXPECT_NE(failure("retry", {bad}), "") << bad;
    }
    EXPECT_EQ(pending_requests(), (std::vector<std::string>{"retry-42", "retry-43"}));

    // Text, accents and emoji included, goes to the clipboard unchanged.
    EXPECT_EQ(result("copy", {"Grüße, 👋"}), true);
    // With the clipboard fake failing, copy answers false, but the fake still records the text it
    // was given.
    copy_works = false;
    EXPECT_EQ(result("copy", {"second"}), false);
    EXPECT_EQ(copied, (std::vector<std::string>{"Grüße, 👋", "second"}));
    EXPECT_NE(failure("copy", {12}), "");
}

// --- dictionary and snippets -----------------------------------------------------

TEST_F(BridgeTest, DictionaryWordsAreAddedChangedStarredAndDeleted) {
    // Both keys are present even when empty, so the page can read mine and team without checks.
    EXPECT_EQ(result("words"), (Json{{"mine", Json::array()}, {"team", Json::array()}}));
    EXPECT_EQ(result("add_word", {"Quillora", "Quillora"}), true);
    // A single argument adds a word with an empty replacement. A blank phrase and one of 121
    // characters are refused with false; a list instead of text fails.
    EXPECT_EQ(result("add_word", {"kubectl"}), true) << "a missing replacement is empty";
    EXPECT_EQ(result("add_word", {"   "}), false);
    EXPECT_EQ(result("add_word", {std::string(121, 'x')}), false);
    EXPECT_NE(failure("add_word", {Json::array({"a"})}), "");

    Json mine = result("words")["mine"];
    ASSERT_EQ(mine.size(), 2u);
    // find reads the list anew on each call and gives a null Json when the phrase is absent.
    auto find = [&](const std::string& phrase) {
        const Json mine = result("words")["mine"];
        for (const Json& w : mine)
            if (w["phrase"] == phrase) return w;
        return Json();
    };
    EXPECT_EQ(find("kubectl")["replacement"], "");
    EXPECT_EQ(find("kubectl")["source"], "manual");
    const int64_t id = find("kubectl")["id"];

    // A word added by the store with source "auto" stands for one the agent learned.
    ASSERT_TRUE(api->store().add_word("ClickUp", "", "auto"));
    const int64_t learned = find("ClickUp")["id"];
    // Editing a learned word makes its source manual.
    EXPECT_EQ(result("update_word", {learned, "Click Up", "ClickUp"}), true);
    EXPECT_EQ(find("Click Up")["source"], "manual") << "an edited word is the user's own";
    EXPECT_EQ(find("Click Up")["replacement"], "ClickUp");

    // The text "yes" counts as true and 0 as false; the id may be given as text.
    EXPECT_EQ(result("star_word", {id, "yes"}), true);
    EXPECT_EQ(find("kubectl")["starred"], true);
    EXPECT_EQ(result("star_word", {std::to_string(id), 0}), true);
    EXPECT_EQ(find("kubectl")["starred"], false);

    // Deleting a learned word keeps it from being learned again; a manual one not.
    ASSERT_TRUE(api->store().add_word("Jhon", "", "auto"));
    EXPECT_EQ(result("delete_word", {find("Jhon")["id"]}), true);
    EXPECT_EQ(result("delete_word", {id}), true);
    // Only the learned word lands in ignored-words.txt; the manual word is deleted without being
    // listed.
    EXPECT_EQ(read_file(home / "ignored-words.txt"), "Jhon\n");
    EXPECT_TRUE(find("Jhon").is_null());
    EXPECT_TRUE(find("kubectl").is_null());
    // A phrase in place of an id fails.
    EXPECT_NE(failure("delete_word", {"Jhon"}), "");

    // The team's cached list comes beside the user's.
    const Json team_dict = Json::array({{{"phrase", "Acme"}, {"replacement", "ACME"}}});
    // team.json holds the team's cached lists; words returns its dictionary as the team entry.
    write_file_atomic(home / "team.json", Json{{"dictionary", team_dict}, {"snippets", Json::array()}}.dump());
    EXPECT_EQ(result("words")["team"], team_dict);
}

TEST_F(BridgeTest, SnippetsAreSavedOverwrittenAndDeleted) {
    // Null, 0, false and empty text all mean a new snippet; saving the same trigger four times
    // leaves one snippet.
    for (const Json& new_id : {Json(nullptr), Json(0), Json(false), Json("")}) {
        EXPECT_EQ(result("save_snippet", {new_id, "my address", "1 Main St"}), true) << new_id;
    }
    Json mine = result("snippets")["mine"];
    ASSERT_EQ(mine.size(), 1u) << "a new snippet with the same trigger overwrites it";
    const int64_t id = mine[0]["id"];
    EXPECT_EQ(result("save_snippet", {id, "my home", "2 Side St"}), true);
    EXPECT_EQ(result("snippets")["mine"][0]["trigger"], "my home");
    EXPECT_EQ(result("snippets")["mine"][0]["text"], "2 Side St");
    // Text that is only blanks is refused with false; a text id and a number as the text fail.
    EXPECT_EQ(result("save_snippet", {nullptr, "sig", "   "}), false);
    EXPECT_NE(failure("save_snippet", {"first", "sig", "Best"}), "");
    EXPECT_NE(failure("save_snippet", {nullptr, "sig", 5}), "");
    EXPECT_EQ(result("delete_snippet", {id}), true);
    EXPECT_EQ(result("snippets"), (Json{{"mine", Json::array()}, {"team", Json::array()}}));
    write_text(home / "team.json", "{damaged");
    // Unreadable team.json gives an empty team list rather than a failure.
    EXPECT_EQ(result("snippets")["team"], Json::array()) << "a damaged team.json reads as empty";
}

// --- notes -----------------------------------------------------------------------

TEST_F(BridgeTest, NotesAreCreatedUpdatedPinnedAndDeleted) {
    const int64_t a = result("save_note", {nullptr, "first"});
    const int64_t b = result("save_note", {0, "second"});
    const int64_t c = result("save_note", {"", "third"});
    // Null, 0 and empty text all create a new note, each with its own id.
    EXPECT_EQ(std::set<int64_t>({a, b, c}).size(), 3u);
    // Saving with the id as text updates that note and returns the same id.
    EXPECT_EQ(result("save_note", {std::to_string(b), "second, edited"}), b);
    EXPECT_EQ(result("pin_note", {a, "yes"}), true);
    Json notes = result("notes");
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0]["id"], a) << "pinned first";
    EXPECT_EQ(notes[0]["pinned"], true);
    bool edited = false;
    for (const Json& n : notes) edited |= n["body"] == "second, edited";
    EXPECT_TRUE(edited);
    // An empty object counts as false and unpins the note.
    EXPECT_EQ(result("pin_note", {a, Json::object()}), true);
    EXPECT_EQ(result("delete_note", {c}), true);
    notes = result("notes");
    EXPECT_EQ(notes.size(), 2u);
    for (const Json& n : notes) EXPECT_EQ(n["pinned"], false);
    // pin_note without an id fails, as does save_note with a non-numeric id.
    EXPECT_NE(failure("pin_note", {nullptr, true}), "");
    EXPECT_NE(failure("save_note", {"abc", "x"}), "");
}

// --- settings ----------------------------------------------------------------------

TEST_F(BridgeTest, SettingsPatchConvertsSettableKeysAndSkipsTheRest) {
    // The secret and the login-item state are set beforehand to show that no patch can touch
    // either.
    save_secret("team_code", CODE);
    system.login_item = "needs_approval";
    const Json before = load_config();
    struct Case {
        const char* key;
        Json given;
        Json stored;  // null: unchanged
    };
    // Text keys store non-text values as their JSON text; boolean keys take truthiness, where any
    // non-empty text, non-zero number or non-empty list is true; whole-number keys accept trimmed
    // integer text, cut fractions and booleans but refuse "7.5" as text; styles turn pairs into an
    // object; keys the page may not set are dropped.
    const std::vector<Case> cases = {
        {"hotkey", "f5", "f5"},
        {"model", 5, "5"},
        {"language", true, "true"},
        {"cleanup_level", "anything at all", "anything at all"},
        {"sounds", "false", true},
        {"mute_music", 1, true},
        {"auto_learn", 0, false},
        {"save_history", "", false},
        {"whisper_mode", Json::array(), false},
        {"fast_encoder", 1, true},
        {"live_transcription", "yes", true},
        {"context_awareness", Json::object(), false},
        {"translate_to_english", Json::array({0}), true},
        {"command_mode", nullptr, false},
        {"keep_audio_days", "7.5", nullptr},
        {"history_days", " -12 ", -12},
        {"keep_audio_days", 3.9, 3},
        {"history_days", true, 1},
        {"styles", Json::array({Json::array({"email", "casual"}), Json::array({"work", "excited"})}),
         Json{{"email", "casual"}, {"work", "excited"}}},
        {"category_apps", "Slack", nullptr},
        {"category_apps", Json::array({Json::array({"code"})}), nullptr},
        {"relay_url", "http://evil.example", nullptr},
        {"max_minutes", 600, nullptr},
        {"openrouter_model", "x/y", nullptr},
        {"command_model", "x/y", nullptr},
        {"team_code", "stolen", nullptr},
        {"openrouter_key", "sk-page", nullptr},
        {"login_item", "enabled", nullptr},
        {"no_such_key", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.given.dump());
        // The config is rewritten before each case so one case's stored value cannot affect the
        // next, and the relay settings point at the fakes.
        write_config(relay.url(), openrouter.url());
        Json patch = {{c.key, c.given}, {"onboarded", true}};
        Json settings = result("save_settings", {patch});
        Json file = Json::parse(*read_file(home / "config.json"));
        EXPECT_EQ(file["onboarded"], true) << "the rest of the patch is saved";
        if (c.stored.is_null()) {
            // value with a null default lets a key absent both before and after compare as equal.
            EXPECT_EQ(file.value(c.key, Json()), before.value(c.key, Json()));
        } else {
            EXPECT_EQ(file[c.key], c.stored);
            // Loading merges a stored object over its defaults again.
            if (!c.stored.is_object()) EXPECT_EQ(settings[c.key], c.stored);
        }
        // login_item comes from the system fake on every reply but is never written to the file.
        EXPECT_EQ(settings["login_item"], "needs_approval");
        EXPECT_FALSE(file.contains("login_item"));
    }
    EXPECT_EQ(load_secrets(), (Json{{"team_code", CODE}})) << "secrets never go through settings";
    EXPECT_TRUE(system.calls().empty()) << "no patch named launch_at_login";
    // A stored object replaces the old one whole; loading merges the defaults back.
    result("save_settings", {{{"styles", {{"email", "excited"}}}}});
    // The stored styles object held only email; loading merges the three other defaults back.
    EXPECT_EQ(result("get_settings")["styles"],
              (Json{{"email", "excited"}, {"work", "casual"}, {"personal", "casual"}, {"other", "formal"}}));
}

TEST_F(BridgeTest, SettingsPatchFollowsLaunchAtLoginAndOnboardingIsSaved) {
    const std::string untouched = *read_file(home / "config.json");
    // A patch that is null, text or a list changes nothing, and the reply still shows the default
    // hotkey and the configured relay.
    for (const Json& empty : {Json(nullptr), Json("x"), Json::array({1})}) {
        Json settings = result("save_settings", {empty});
        EXPECT_EQ(settings["hotkey"], "ctrl_r");
        EXPECT_EQ(settings["relay_url"], relay.url());
    }
    result("save_settings");
    EXPECT_TRUE(system.calls().empty());

    // launch_at_login is passed to the system fake as set_login_item, and login_item then reports
    // the new state.
    Json settings = result("save_settings", {{{"launch_at_login", "off"}}});  // any text is true
    EXPECT_EQ(settings["launch_at_login"], true);
    EXPECT_EQ(settings["login_item"], "enabled");
    result("save_settings", {{{"launch_at_login", 0}}});
    EXPECT_EQ(system.calls(), (std::vector<std::string>{"set_login_item true", "set_login_item false"}));
    EXPECT_EQ(result("get_settings")["login_item"], "disabled");

    // A hand-edited key the page cannot set survives the page's saves.
    Json file = Json::parse(*read_file(home / "config.json"));
    // relay_url, written by write_config and not settable by the page, survives the page's saves.
    EXPECT_EQ(file["relay_url"], relay.url());
    EXPECT_EQ(result("get_settings")["onboarded"], false);
    EXPECT_EQ(result("finish_onboarding"), true);
    EXPECT_EQ(result("get_settings")["onboarded"], true);
    (void)untouched;
}

// --- microphone -----------------------------------------------------------------------

TEST_F(BridgeTest, MicrophonesAreListedAndTestedOnTheChosenOne) {
    // The device list is a fake; devices maps each entry to a name and a default flag.
    device_list->list = {{"Quillora Test Microphone", true}, {"USB Mic (2)", false}};
    EXPECT_EQ(result("devices"), Json::parse(R"x([{"name":"Quillora Test Microphone","default":true},
                                                  {"name":"USB Mic (2)","default":false}])x"));
    device_list->list.clear();
    EXPECT_EQ(result("devices"), Json::array());

    // Four samples of ±0.5 give a peak of 0.5 and an rms of sqrt(4·0.25/4) = 0.5. With no argument
    // the test records 2.5 seconds from the default device "".
    recording = [](const std::string&, double) { return Audio{0.5f, -0.5f, 0.5f, -0.5f}; };
    EXPECT_EQ(result("test_mic"), (Json{{"ok", true}, {"peak", 0.5}, {"rms", 0.5}}));
    // After the microphone is saved, test_mic records from the chosen device.
    result("save_settings", {{{"microphone", "USB Mic (2)"}}});
    // Peak is the largest magnitude, 0.8; rms is sqrt((0 + 0.64 + 0.36)/3), about 0.577.
    recording = [](const std::string&, double) { return Audio{0.0f, -0.8f, 0.6f}; };
    Json r = result("test_mic", {1});
    EXPECT_EQ(r["ok"], true);
    EXPECT_FLOAT_EQ(r["peak"].get<double>(), 0.8);
    EXPECT_NEAR(r["rms"].get<double>(), std::sqrt((0.64 + 0.36) / 3), 1e-6);
    // No samples give zeros for both values rather than a division by zero.
    recording = [](const std::string&, double) { return Audio{}; };
    EXPECT_EQ(result("test_mic", {0}), (Json{{"ok", true}, {"peak", 0.0}, {"rms", 0.0}}));
    EXPECT_EQ(recorded, (std::vector<std::pair<std::string, double>>{
                            {"", 2.5}, {"USB Mic (2)", 1.0}, {"USB Mic (2)", 0.0}}));

    recorded.clear();
    // 0 and 1 seconds are accepted while -1, 61, text and a boolean are refused. The refusal is a
    // successful call whose result has ok false, and nothing is recorded.
    for (const Json& bad : {Json(-1), Json("2"), Json(true), Json(61)}) {
        Json out = result("test_mic", {bad});
        EXPECT_EQ(out["ok"], false) << bad;
        EXPECT_TRUE(out["error"].is_string() && !out["error"].get<std::string>().empty()) << bad;
    }
    EXPECT_TRUE(recorded.empty()) << "nothing recorded for a bad length";
    // The recorder's exception message becomes the error text.
    recording = [](const std::string&, double) -> Audio { throw std::runtime_error("no input device"); };
    EXPECT_EQ(result("test_mic", {1}), (Json{{"ok", false}, {"error", "no input device"}}));
}

// --- permissions and the agent --------------------------------------------------------------

TEST_F(BridgeTest, PermissionsPanesAndRestartGoToTheSystemAndTheAgent) {
    system.permissions.ax = true;
    system.permissions.input = false;
    // mic, not set on the fake, comes back as null.
    EXPECT_EQ(result("perms"), (Json{{"mic", nullptr}, {"ax", true}, {"input", false}, {"mac", false}}));

    // Every name answers true, but only mic, ax and input are queued; the others do nothing.
    for (const Json& name : {Json("mic"), Json("ax"), Json("input"), Json("globe"), Json("../x"), Json(3)})
        EXPECT_EQ(result("request_perm", {name}), true);
    EXPECT_TRUE(system.calls().empty()) << "the request waits for the main thread";
    // The requests go to main_jobs and reach the system only when those jobs run.
    ASSERT_EQ(main_jobs.size(), 3u);
    for (auto& job : main_jobs) job();
    EXPECT_EQ(system.calls(), (std::vector<std::string>{"request_permission mic", "request_permission ax",
                                                         "request_permission input"}));
    system.clear();
    // Only globe, mic, ax and input open a pane; privacy and null still answer true.
    for (const Json& name : {Json("globe"), Json("mic"), Json("ax"), Json("input"), Json("privacy"), Json(nullptr)})
        EXPECT_EQ(result("open_pane", {name}), true);
    EXPECT_EQ(system.calls(),
              (std::vector<std::string>{"open_pane globe", "open_pane mic", "open_pane ax", "open_pane input"}));

    // A restart is a request file for the agent.
    EXPECT_EQ(result("restart_agent"), true);
    EXPECT_TRUE(request_written(home.path(), "restart"));
}

// --- team and AI access --------------------------------------------------------------------

TEST_F(BridgeTest, TeamStatusSaysWhatIsSetWithoutGivingSecretsAway) {
    const std::string key = "sk-or-own-5511";
    relay_answers(HttpResponse::json(200, R"({"name":"Ada","used_usd":0.12})"));
    // With no code set, mode is none, me is null and the relay is not asked.
    EXPECT_EQ(result("team_status"), (Json{{"mode", "none"}, {"code_set", false}, {"key_set", false},
                                           {"relay", relay.url()}, {"me", nullptr}}));
    EXPECT_TRUE(relay.requests().empty()) << "no code, no question";

    // The key is trimmed before it is stored.
    EXPECT_EQ(result("set_own_key", {"  " + key + "\n"}), (Json{{"ok", true}, {"key_set", true}}));
    EXPECT_EQ(load_secrets()["openrouter_key"], key);
    save_secret("team_code", CODE);
    // A true argument, including the text "yes", reports local state only and leaves me null
    // without a relay request; with no argument the relay's /v1/me is asked.
    Json local = result("team_status", {true});
    EXPECT_EQ(local, (Json{{"mode", "team"}, {"code_set", true}, {"key_set", true}, {"relay", relay.url()},
                           {"me", nullptr}}));
    EXPECT_TRUE(relay.requests().empty());
    Json full = result("team_status", {"yes"});  // the text "yes" is true
    EXPECT_EQ(full["me"], nullptr);
    full = result("team_status");
    EXPECT_EQ(full["me"], (Json{{"name", "Ada"}, {"used_usd", 0.12}}));
    ASSERT_EQ(relay.requests().size(), 1u);
    EXPECT_EQ(relay.requests()[0].path, "/v1/me");
    EXPECT_EQ(relay.requests()[0].header("authorization"), "Bearer " + CODE);
    // None of these replies holds the code or the key.
    for (const Json& reply : {local, full, result("boot"), result("get_settings")}) {
        EXPECT_EQ(reply.dump().find(CODE), std::string::npos);
        EXPECT_EQ(reply.dump().find(key), std::string::npos);
    }
    // A relay error is passed on as its error field; a failure without a body becomes
    // http_<status>.
    relay_answers(HttpResponse::json(401, R"({"error":"bad_code"})"));
    EXPECT_EQ(result("team_status")["me"], (Json{{"error", "bad_code"}}));
    relay_answers(HttpResponse::json(503, ""));
    EXPECT_EQ(result("team_status")["me"], (Json{{"error", "http_503"}}));

    // A blank key clears it, and clear_team_code leaves the secrets empty.
    EXPECT_EQ(result("set_own_key", {"   "}), (Json{{"ok", true}, {"key_set", false}}));
    EXPECT_EQ(result("clear_team_code"), true);
    EXPECT_EQ(load_secrets(), Json::object());
    EXPECT_EQ(result("team_status", {true})["mode"], "none");
}

TEST_F(BridgeTest, SettingATeamCodeChecksItWithTheRelayFirst) {
    const std::string too_short = "Enter the code Querlin gave you.";
    const std::string wrong = "That code isn't right. Check it and try again.";
    const std::string unreachable = "Couldn't reach the Quillora server. Check your internet and try again.";
    // A blank or missing code fails at once without asking the relay.
    EXPECT_EQ(result("set_team_code", {" \t "}), (Json{{"ok", false}, {"error", too_short}}));
    EXPECT_EQ(result("set_team_code"), (Json{{"ok", false}, {"error", too_short}}));
    EXPECT_TRUE(relay.requests().empty());

    // A 401 means a wrong code; a 500 or a 200 whose body is not JSON both count as unreachable.
    relay_answers(HttpResponse::json(401, R"({"error":"bad_code"})"));
    EXPECT_EQ(result("set_team_code", {CODE}), (Json{{"ok", false}, {"error", wrong}}));
    relay_answers(HttpResponse::json(500, R"({"error":"boom"})"));
    EXPECT_EQ(result("set_team_code", {CODE}), (Json{{"ok", false}, {"error", unreachable}}));
    relay_answers(HttpResponse::text(200, "not json"));
    EXPECT_EQ(result("set_team_code", {CODE}), (Json{{"ok", false}, {"error", unreachable}}));
    EXPECT_EQ(load_secrets(), Json::object()) << "a code the relay did not accept is not stored";
    EXPECT_FALSE(fs::exists(home / "requests"));

    const Json lists = {{"dictionary", Json::array({{{"phrase", "Acme"}, {"replacement", "ACME"}}})},
                        {"snippets", Json::array()},
                        {"updated", "yesterday"}};
    // The handler answers /v1/me with a name and every other path with the lists.
    relay.set_handler([&](const HttpRequest& r) {
        if (r.path == "/v1/me") return HttpResponse::json(200, R"({"name":"Ada"})");
        return HttpResponse::json(200, lists.dump());
    });
    // The code is trimmed, checked, stored, and then an agent refresh is requested.
    EXPECT_EQ(result("set_team_code", {"  " + CODE + " "}), (Json{{"ok", true}, {"me", {{"name", "Ada"}}}}));
    EXPECT_EQ(load_secrets(), (Json{{"team_code", CODE}}));
    EXPECT_TRUE(request_written(home.path(), "refresh-team"));
    // The lists are fetched right away, so words already shows the team dictionary.
    EXPECT_EQ(result("words")["team"], lists["dictionary"]) << "the lists were fetched at once";
    EXPECT_EQ(relay.requests().back().header("authorization"), "Bearer " + CODE);
}

TEST_F(BridgeTest, TeamListsAreFetchedCachedAndSavedByAdministrators) {
    // With no code the reply is the empty team record.
    EXPECT_EQ(result("team_lists"), team::empty_record()) << "no code, nothing cached";
    save_secret("team_code", CODE);
    const Json lists = {{"dictionary", Json::array({{{"phrase", "Acme"}, {"replacement", "ACME"}}})},
                        {"snippets", Json::array({{{"trigger", "sig"}, {"text", "Ada"}}})},
                        {"updated", 17}};
    relay_answers(HttpResponse::json(200, lists.dump()));
    Json fetched = result("team_lists");
    EXPECT_EQ(fetched["dictionary"], lists["dictionary"]);
    // A fetch adds a numeric fetched stamp beside the lists.
    EXPECT_TRUE(fetched["fetched"].is_number());
    // A relay that closes without answering leaves the cached lists as the reply.
    relay_answers(HttpResponse{0, "", {}, HttpResponse::Behaviour::close_silently});
    EXPECT_EQ(result("team_lists"), fetched) << "the relay is down: the cached lists";

    std::vector<HttpRequest> seen;
    relay.set_handler([&](const HttpRequest& r) {
        if (r.method == "PUT") return HttpResponse::json(200, R"({"saved":true})");
        return HttpResponse::json(200, lists.dump());
    });
    // A null argument sends empty dictionary and snippet lists in the PUT body.
    EXPECT_EQ(result("save_team_lists", {nullptr}), (Json{{"ok", true}, {"saved", true}}));
    const auto requests = relay.requests();
    auto put = std::find_if(requests.begin(), requests.end(), [](const HttpRequest& r) { return r.method == "PUT"; });
    ASSERT_NE(put, requests.end());
    EXPECT_EQ(Json::parse(put->body), (Json{{"dictionary", Json::array()}, {"snippets", Json::array()}}));
    // After a save the lists are fetched again with a GET.
    EXPECT_EQ(requests.back().method, "GET") << "the cache is refreshed after a save";
    // A relay refusal passes its error text, and an empty 502 gives http_502.
    relay_answers(HttpResponse::json(403, R"({"error":"not_admin"})"));
    EXPECT_EQ(result("save_team_lists", {lists["dictionary"], lists["snippets"]}),
              (Json{{"ok", false}, {"error", "not_admin"}}));
    relay_answers(HttpResponse::json(502, ""));
    EXPECT_EQ(result("save_team_lists", {Json::array(), Json::array()}), (Json{{"ok", false}, {"error", "http_502"}}));
}

TEST_F(BridgeTest, AdminUsersPassesTheRelaysAnswerOrItsStatus) {
    save_secret("team_code", CODE);
    relay_answers(HttpResponse::json(200, R"({"users":[{"name":"Ada"}]})"));
    EXPECT_EQ(result("admin_users"), (Json{{"users", Json::array({{{"name", "Ada"}}})}}));
    EXPECT_EQ(relay.requests().back().path, "/v1/admin/users");
    EXPECT_EQ(relay.requests().back().header("authorization"), "Bearer " + CODE);
    relay_answers(HttpResponse::json(403, R"({"error":"not_admin"})"));
    // admin_users reports a failure as the numeric HTTP status, and a refused connection as 0.
    EXPECT_EQ(result("admin_users"), (Json{{"error", 403}}));
    write_config("http://127.0.0.1:" + std::to_string(refused_loopback_port()), openrouter.url());
    EXPECT_EQ(result("admin_users"), (Json{{"error", 0}}));
}

TEST_F(BridgeTest, AHangingRelayIsGivenUpAfterItsTimeLimit) {
    save_secret("team_code", CODE);
    // A relay that never answers is given up between 7.5 and 12 seconds, with error 0.
    relay_answers(HttpResponse{200, "{}", {}, HttpResponse::Behaviour::hang});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(result("admin_users"), (Json{{"error", 0}}));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 7.5);
    EXPECT_LT(waited, 12.0);
}

// --- updates ---------------------------------------------------------------------------------

TEST_F(BridgeTest, VersionAndInstallUpdateFollowTheRelaysLatestVersion) {
    const std::string current = PROGRAM_VERSION;
    // newer is true when the relay's latest version differs from the current one upward, as 99.0.0
    // does.
    relay_answers(HttpResponse::json(200, R"({"latest":"99.0.0","notes":"Faster.","url":"https://dl/q.tar"})"));
    EXPECT_EQ(result("version"), (Json{{"current", current}, {"latest", "99.0.0"}, {"newer", true},
                                       {"notes", "Faster."}, {"url", "https://dl/q.tar"}}));
    EXPECT_EQ(relay.requests().back().path, "/v1/version");
    // install_update writes an update request for the agent.
    EXPECT_EQ(result("install_update"), (Json{{"ok", true}}));
    EXPECT_TRUE(request_written(home.path(), "update"));
    // The request file is removed so the last check can show that no later case wrote one.
    fs::remove(home / "requests" / "update");

    const Json latest_already = {{"ok", false}, {"error", "You're on the latest version."}};
    // With latest equal to current, newer is false and notes and url are empty.
    relay_answers(HttpResponse::json(200, Json{{"latest", current}}.dump()));
    EXPECT_EQ(result("version"),
              (Json{{"current", current}, {"latest", current}, {"newer", false}, {"notes", ""}, {"url", ""}}));
    EXPECT_EQ(result("install_update"), latest_already);
    // A newer version without a download url still gives the latest-version message.
    relay_answers(HttpResponse::json(200, R"({"latest":"99.0.0"})"));
    EXPECT_EQ(result("install_update"), latest_already) << "no download address";
    // A relay failure gives a null latest, and install_update refuses.
    relay_answers(HttpResponse::json(500, ""));
    EXPECT_EQ(result("version"),
              (Json{{"current", current}, {"latest", nullptr}, {"newer", false}, {"notes", ""}, {"url", ""}}));
    EXPECT_EQ(result("install_update"), latest_already) << "relay unreachable";
    EXPECT_FALSE(fs::exists(home / "requests" / "update"));
}

// --- start-up, navigation, self-test and links ------------------------------------------------

TEST_F(BridgeTest, BootGivesThePageEverythingAtLoad) {
    system.permissions.mic = true;
    Json boot = result("boot");
    EXPECT_EQ(boot["version"], PROGRAM_VERSION);
    EXPECT_EQ(boot["settings"], result("get_settings"));
    // Six hotkeys, from fn, labelled with Right Control, to f6; 21 languages, with automatic
    // detection at index 1.
    ASSERT_EQ(boot["hotkeys"].size(), 6u);
    EXPECT_EQ(boot["hotkeys"][0]["v"], "fn");
    EXPECT_NE(boot["hotkeys"][0]["label"].get<std::string>().find("Right Control"), std::string::npos);
    EXPECT_EQ(boot["hotkeys"][5], (Json{{"v", "f6"}, {"label", "F6"}}));
    EXPECT_EQ(boot["models"][1], (Json{{"v", "base.en"}, {"label", "Balanced (base) · recommended"}}));
    ASSERT_EQ(boot["languages"].size(), 21u);
    EXPECT_EQ(boot["languages"][1], (Json{{"v", "auto"}, {"label", "Detect automatically"}}));
    EXPECT_EQ(boot["languages"][20], (Json{{"v", "vi"}, {"label", "Vietnamese"}}));
    EXPECT_EQ(boot["category_defaults"]["personal"][0], "Messages");
    EXPECT_EQ(boot["category_defaults"].size(), 4u);
    EXPECT_EQ(boot["perms"]["mic"], true);
    EXPECT_EQ(boot["team"]["me"], nullptr);
    // boot asks the relay nothing, so team.me stays null.
    EXPECT_TRUE(relay.requests().empty());
}

TEST_F(BridgeTest, PollNavHandsOutARequestedPageOnce) {
    EXPECT_EQ(result("poll_nav"), "");
    write_page_request("settings");
    // Reading the page name removes the request, so a second poll gives empty text.
    EXPECT_EQ(result("poll_nav"), "settings");
    EXPECT_EQ(result("poll_nav"), "");
    // Whatever the file holds is a name for the page to judge, never a path.
    for (const std::string& odd : {std::string("../../etc/passwd"), std::string("notes/../x"),
                                   std::string(1 << 20, 'w')}) {
        write_text(home / "window-page", "  " + odd + "\n");
        EXPECT_EQ(result("poll_nav"), odd);
        EXPECT_FALSE(fs::exists(home / "window-page"));
    }
    // A directory in place of the file reads as no request.
    fs::create_directory(home / "window-page");
    EXPECT_EQ(result("poll_nav"), "") << "unreadable";
}

TEST_F(BridgeTest, SelftestReportIsWrittenAndTheWindowsCloseAfterwards) {
    EXPECT_EQ(result("selftest_report", {R"({"errors":[],"seen":{"home":12}})"}), true);
    EXPECT_EQ(read_file(home / "ui-selftest.json"), R"({"errors":[],"seen":{"home":12}})");
    // The report is written verbatim and the close is queued with a 0.3-second delay; windows
    // close only when the job runs.
    ASSERT_EQ(later_jobs.size(), 1u);
    EXPECT_DOUBLE_EQ(later_jobs[0].first, 0.3);
    EXPECT_EQ(windows_closed, 0) << "not before the delay";
    later_jobs[0].second();
    EXPECT_EQ(windows_closed, 1);

    // Empty text writes "{}".
    result("selftest_report", {""});
    EXPECT_EQ(read_file(home / "ui-selftest.json"), "{}");
    fs::remove(home / "ui-selftest.json");
    // A directory in place of the report file makes the call fail, yet a close job is still
    // queued, and running it closes the windows.
    fs::create_directory(home / "ui-selftest.json");
    EXPECT_NE(failure("selftest_report", {"{}"}), "");
    ASSERT_EQ(later_jobs.size(), 3u);
    later_jobs[2].second();
    EXPECT_EQ(windows_closed, 2) << "the windows close even when the report could not be written";
}

TEST_F(BridgeTest, OpenUrlOpensOnlyWebAddressesAndNeverThroughAShell) {
    FakeXdgOpen xdg_open;
    const std::string tricky = "https://example.org/?q=a b&c=$(touch " + (home / "pwned").string() + ")'\"";
    for (const Json& url : {Json("http://example.org/page"), Json(tricky), Json("HTTPS://example.org"),
                            Json("Http://example.org"), Json("file:///etc/passwd"), Json("javascript:alert(1)"),
                            Json(" https://example.org"), Json("mailto:a@b"), Json(7), Json(nullptr),
                            Json::array({"https://example.org"})}) {
        // Every value answers true, but only the two lowercase http and https addresses without
        // leading blanks are opened.
        EXPECT_EQ(result("open_url", {url}), true) << url;
    }
    ASSERT_TRUE(wait_for([&] { return xdg_open.calls().size() >= 2; }));
    // The 200 ms pause gives any third launch time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a third call would have shown by now
    auto calls = xdg_open.calls();
    // Launches are asynchronous and may come in any order, so the list is sorted first.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"xdg-open [http://example.org/page]", "xdg-open [" + tricky + "]"}));
    // The tricky address reaches xdg-open as one argument, and the $(...) in it was never run.
    EXPECT_FALSE(fs::exists(home / "pwned"));
}

}  // namespace
