// The dictation agent end to end, as a user meets it: the real executable started
// as a child in the virtual desktop with a data folder and a home folder of its
// own, a generated model, espeak-ng speech played into the virtual microphone,
// XTest keys, the GTK test application holding focus, the store read back from its
// SQLite file, a loopback OpenRouter, and the tray read over dbusmenu through a
// watcher of the test's own. The model's weights are random, so the words are
// arbitrary but deterministic: identity along the road is asserted, not words.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include "support/agent_process.h"
#include "support/gtk_test_app.h"
#include "support/http_server.h"
#include "support/sound_server.h"
#include "support/sqlite_file.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/whisper_test_model.h"
#include "support/xtest_keyboard.h"
#include "util/fs_atomic.h"
#include "util/json.h"
#include "util/text.h"
#include "util/wav.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const fs::path kExe = fs::path(QUILLORA_BINARY_DIR) / "quillora";
const char* kModel = "tiny.en";
const std::string kSpeakers = "quillora_speakers";

bool hud_shown() {
    return !trim(run_process({"xdotool", "search", "--onlyvisible", "--name", "^quillora-hud$"}).out).empty();
}

std::string blob(size_t n) {
    std::string s = "\x89PNG\r\n\x1a\n";
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(x >> 24));
    }
    return s;
}

class AgentE2E : public ::testing::Test {
protected:
    AgentRig rig{kModel};
    LoopbackHttpServer openrouter{[](const HttpRequest&) { return HttpResponse::json(500, R"({"error": "not set"})"); }};

    void openrouter_replies(int status, const std::string& content) {
        Json body = {{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
        HttpResponse r = HttpResponse::json(status, status == 200 ? body.dump() : R"({"error": "boom"})");
        openrouter.set_handler([r](const HttpRequest&) { return r; });
    }

    void TearDown() override {
        if (rig.item() && rig.process().running())
            EXPECT_EQ(rig.stop(), 0) << "the agent did not quit cleanly on SIGTERM\n" << rig.log("quillora.log");
    }

    // Starts the agent and waits until its tray says it is ready.
    void start(const Json& extra = Json::object()) {
        rig.write_config(rig.config(openrouter.url(), extra));
        ASSERT_TRUE(rig.start()) << "no tray item registered\n" << rig.log("quillora.log");
        ASSERT_TRUE(rig.wait_status("Ready · hold to talk", 60s))
            << "status: " << rig.status() << "\n" << rig.log("recorder.log");
    }

};

}  // namespace

TEST_F(AgentE2E, HoldSpeakReleasePastesTheStoredTextAndKeepsTheClipboard) {
    ASSERT_NO_FATAL_FAILURE(start());
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    const std::string image = blob(200000);
    const std::string text = "clipboard text ünïcode";
    ASSERT_TRUE(app.set_clipboard({{"image/png", image}, {"text/plain", text}}));
    ASSERT_EQ(app.clipboard_data("text/plain"), text);

    XTestKeyboard keys;
    hold_and_speak(keys, speech_file("Please write this sentence into the text field for me."));
    auto e = rig.wait_entries(1);
    ASSERT_TRUE(e) << rig.log("recorder.log");
    EXPECT_EQ(e->status, "ok");
    EXPECT_EQ(e->mode, "dictate");
    ASSERT_FALSE(e->text.empty());
    EXPECT_TRUE(app.wait_for_text("entry", e->text)) << "field: " << app.text("entry") << "\nentry: " << e->text;
    EXPECT_TRUE(fs::exists(e->audio)) << e->audio;
    EXPECT_EQ(app.clipboard_data("image/png"), image);
    EXPECT_EQ(app.clipboard_data("text/plain"), text);
}

TEST_F(AgentE2E, CleanupPastesTheServersReplyAndTheRawTextWhenItFails) {
    ASSERT_NO_FATAL_FAILURE(start({{"ai_cleanup", true}}));
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    XTestKeyboard keys;

    // A reply of about the transcript's length, so the acceptance test keeps it.
    openrouter.set_handler([](const HttpRequest& r) {
        Json body = parse_json_or_discarded(r.body);
        std::string prompt = body.is_discarded() ? "" : body["messages"].back()["content"].get<std::string>();
        auto a = prompt.find("<transcript>\n"), b = prompt.find("\n</transcript>");
        std::string raw = a == std::string::npos || b == std::string::npos ? "" : prompt.substr(a + 13, b - a - 13);
        Json out = {{"choices", Json::array({Json{{"message", {{"content", "Polished " + raw}}}}})}};
        return HttpResponse::json(200, out.dump());
    });
    hold_and_speak(keys, speech_file("Send the report to the team before lunch."));
    auto e = rig.wait_entries(1);
    ASSERT_TRUE(e) << rig.log("recorder.log");
    EXPECT_EQ(e->status, "ok");
    EXPECT_EQ(e->text.rfind("Polished ", 0), 0u) << e->text;
    EXPECT_TRUE(app.wait_for_text("entry", e->text)) << "field: " << app.text("entry");

    app.send("quit");
    TestApp second({"--focus=entry"});
    ASSERT_TRUE(second.ready());
    openrouter_replies(500, "");
    hold_and_speak(keys, speech_file("Send the report to the team before lunch."));
    auto raw = rig.wait_entries(2);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, "raw");
    EXPECT_EQ(raw->text.rfind("Polished ", 0), std::string::npos);
    EXPECT_TRUE(second.wait_for_text("entry", raw->text)) << "field: " << second.text("entry");
}

TEST_F(AgentE2E, HandsFreeEscapeAndCommandMode) {
    ASSERT_NO_FATAL_FAILURE(start());
    XTestKeyboard keys;
    const fs::path& words = speech_file("Meet me at the station at nine tomorrow morning.");
    {
        // Double tap, speak, press: hands-free.
        TestApp app({"--focus=entry"});
        ASSERT_TRUE(app.ready());
        keys.tap("Control_R");
        std::this_thread::sleep_for(100ms);
        keys.press("Control_R");
        std::this_thread::sleep_for(100ms);
        keys.release("Control_R");
        std::this_thread::sleep_for(200ms);
        play_into_microphone(words);
        keys.tap("Control_R");
        auto e = rig.wait_entries(1);
        ASSERT_TRUE(e) << rig.log("recorder.log");
        EXPECT_EQ(e->mode, "handsfree");
        EXPECT_TRUE(app.wait_for_text("entry", e->text)) << "field: " << app.text("entry");
    }
    {
        // Esc during a hold: nothing pasted, the audio kept.
        TestApp app({"--focus=entry", "--text=untouched"});
        ASSERT_TRUE(app.ready());
        keys.press("Control_R");
        std::this_thread::sleep_for(200ms);
        play_into_microphone(words);
        keys.tap("Escape");
        keys.release("Control_R");
        auto e = rig.wait_entries(2);
        ASSERT_TRUE(e) << rig.log("recorder.log");
        EXPECT_EQ(e->status, "cancelled");
        EXPECT_EQ(e->text, "");
        EXPECT_TRUE(fs::exists(e->audio)) << e->audio;
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(app.text("entry"), "");  // no change was ever reported
    }
    {
        // Shift with the Control hold key: Command Mode edits the selection.
        openrouter_replies(200, "Rewritten by the command");
        TestApp app({"--focus=entry", "--text=the old words here", "--select=0:18"});
        ASSERT_TRUE(app.ready());
        keys.press("Shift_L");
        keys.press("Control_R");
        std::this_thread::sleep_for(200ms);
        keys.release("Shift_L");
        play_into_microphone(words);
        std::this_thread::sleep_for(150ms);
        keys.release("Control_R");
        EXPECT_TRUE(app.wait_for_text("entry", "Rewritten by the command", 60)) << "field: " << app.text("entry");
        auto e = rig.wait_entries(3);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->mode, "command");
        EXPECT_EQ(e->text, "Rewritten by the command");
    }
}

TEST_F(AgentE2E, CuesTheHudAndTheMuteGoWithADictation) {
    ASSERT_NO_FATAL_FAILURE(start({{"sounds", true}, {"mute_music", false}}));
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    set_sink_muted(kSpeakers, false);
    XTestKeyboard keys;
    const fs::path& wav = speech_file("Hello there.");

    // What a user sees and hears while holding the key, sampled as it happens.
    struct Seen {
        std::atomic<bool> hud{false}, muted{false};
    };
    const auto dictate = [&](size_t n, Seen& seen) {
        std::atomic<bool> holding{true};
        std::thread watch([&] {
            while (holding) {
                if (hud_shown()) seen.hud = true;
                if (sink_muted(kSpeakers)) seen.muted = true;
                std::this_thread::sleep_for(50ms);
            }
        });
        hold_and_speak(keys, wav);
        auto e = rig.wait_entries(n);
        holding = false;
        watch.join();
        ASSERT_TRUE(e) << rig.log("recorder.log");
        EXPECT_TRUE(app.wait_for_text("entry", e->text, 20)) << app.text("entry");
    };

    // Sounds on: the cues reach the speakers.
    {
        MonitorRecording speakers(kSpeakers);
        Seen seen;
        ASSERT_NO_FATAL_FAILURE(dictate(1, seen));
        EXPECT_TRUE(wait_for([&] { return energy(speakers.samples()) > 1.0; }, 5s)) << "no cue was heard";
        EXPECT_TRUE(seen.hud) << "the HUD never showed during the hold";
        EXPECT_FALSE(seen.muted) << "muted with mute_music off";
        EXPECT_TRUE(wait_for([] { return !hud_shown(); }, 10s)) << "the HUD stayed up";
    }

    // Muting on (read from the changed settings): the speakers are muted while the
    // key is held and put back afterwards.
    rig.write_config(rig.config(openrouter.url(), {{"sounds", true}, {"mute_music", true}}));
    std::this_thread::sleep_for(2s);  // the agent reads the settings on its tick
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(dictate(2, seen));
    EXPECT_TRUE(seen.muted) << "the speakers were never muted";
    EXPECT_TRUE(wait_for([] { return !sink_muted(kSpeakers); }, 10s)) << "the speakers stayed muted";
}

TEST_F(AgentE2E, AWordCorrectedAfterTheDictationIsLearned) {
    // The clean-up server answers with a sentence of its own, so the pasted text is
    // known however the generated model hears the speech.
    ASSERT_NO_FATAL_FAILURE(start({{"ai_cleanup", true}, {"auto_learn", true}}));
    openrouter_replies(200, "we track tasks in click up every day");
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    XTestKeyboard keys;
    hold_and_speak(keys, speech_file("Send the report to the team before lunch."));
    auto e = rig.wait_entries(1);
    ASSERT_TRUE(e) << rig.log("recorder.log");
    const size_t at = e->text.find("click up");
    ASSERT_NE(at, std::string::npos) << e->text;
    ASSERT_TRUE(app.wait_for_text("entry", e->text)) << app.text("entry");

    // The user retypes "click up" as the name it should have been.
    keys.tap("Home");
    for (size_t i = 0; i < at; ++i) keys.tap("Right");
    for (int i = 0; i < 8; ++i) keys.tap("Delete");
    keys.type_letters("ClickUp");
    std::string corrected = e->text;
    corrected.replace(at, 8, "ClickUp");
    ASSERT_TRUE(app.wait_for_text("entry", corrected)) << app.text("entry");

    // The agent looks at the field again about twelve seconds after the paste.
    const auto learned = [&] {
        SqliteFile db(rig.data() / "history.db");
        return db.rows("SELECT phrase, source FROM dictionary");
    };
    ASSERT_TRUE(wait_for([&] { return !learned().empty(); }, 30s)) << rig.log("recorder.log");
    EXPECT_EQ(learned(), (std::vector<std::vector<std::string>>{{"ClickUp", "auto"}}));
}

// With live_transcription on, a long dictation with a pause is transcribed in
// stretches while the key is still held, and the joined text is pasted whole.
TEST_F(AgentE2E, ALongHoldIsTranscribedAtItsPauseWhileTheKeyIsHeld) {
    ASSERT_NO_FATAL_FAILURE(start({{"live_transcription", true}}));
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    std::vector<float> audio =
        espeak_clip("Please send the quarterly report to the whole team before the meeting on Friday morning.", 0.2);
    audio.insert(audio.end(), static_cast<size_t>(1.2 * kSpeechRate), 0.0f);
    const std::vector<float> second = espeak_clip("Then book a room for the review next week.", 0.2);
    audio.insert(audio.end(), second.begin(), second.end());
    // The key stays down a little after the words: the first stretch has time to
    // finish on a busy machine (too short a sentence after it to make a stretch).
    audio.insert(audio.end(), static_cast<size_t>(1.5 * kSpeechRate), 0.0f);
    TempDir dir;
    write_wav_pcm16(dir / "long.wav", audio);

    XTestKeyboard keys;
    hold_and_speak(keys, dir / "long.wav");
    auto e = rig.wait_entries(1);
    ASSERT_TRUE(e) << rig.log("recorder.log");
    EXPECT_EQ(e->status, "ok");
    ASSERT_FALSE(e->text.empty());
    EXPECT_TRUE(app.wait_for_text("entry", e->text)) << "field: " << app.text("entry") << "\nentry: " << e->text;
    const std::string log = rig.log("recorder.log");
    EXPECT_NE(log.find("live: 1 stretches (1 during the hold) and the rest"), std::string::npos) << log;
}

TEST_F(AgentE2E, SecondStartExitsAndARestartRequestComesBackInTheBackground) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int first = rig.process().pid();

    auto second = run_process({kExe.string()}, rig.env());
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_NE(rig.log("quillora.log").find("Quillora is already running."), std::string::npos);
    EXPECT_TRUE(rig.process().running());
    // ... and shows the window instead (the rig ends it).
    EXPECT_TRUE(wait_for([&] { return rig.window_pid() != 0; }, 15s));

    // Garbage before the restart is removed by this agent; what sorts after it
    // is left to the next one.
    fs::create_directories(rig.data() / "requests");
    write_text(rig.data() / "requests" / "garbage\x01", "?");
    write_text(rig.data() / "requests" / "retry-banana", "1");
    write_text(rig.data() / "requests" / "restart", "1");
    EXPECT_EQ(rig.process().wait(15s), 0) << rig.log("recorder.log");
    EXPECT_NE(rig.log("recorder.log").find("requests: removed unknown request garbage?\n"), std::string::npos);
    EXPECT_NE(rig.log("recorder.log").find("restarting: asked by the window"), std::string::npos);

    // The new agent takes the lock and runs with --background.
    int next = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            auto pid = read_file(rig.home() / ".quillora" / "agent.lock");
            try {
                next = pid ? std::stoi(trim(*pid)) : 0;
            } catch (...) {
                next = 0;
            }
            return next > 0 && next != first && fs::exists("/proc/" + std::to_string(next));
        },
        20s))
        << rig.log("quillora.log");
    std::string cmdline = read_file("/proc/" + std::to_string(next) + "/cmdline").value_or("");
    EXPECT_NE(cmdline.find("--background"), std::string::npos) << cmdline;
    EXPECT_FALSE(fs::exists(rig.data() / "requests" / "restart"));
    EXPECT_TRUE(wait_for([&] { return rig.log("recorder.log").find("requests: dropped retry-banana") != std::string::npos; },
                         10s));
    // The relaunched agent is not our child: end it by its id.
    ::kill(next, SIGTERM);
    EXPECT_TRUE(wait_for([&] { return !fs::exists("/proc/" + std::to_string(next)); }, 10s));
}

TEST_F(AgentE2E, TrayMenuStatusAndCleanupSwitch) {
    // No model on the machine and a model host that answers late and has none:
    // the status line shows the download, then the failure; a press retries.
    const fs::path model_file = rig.data() / "models" / test_model_file_name(kModel, TestModelType::q8_0);
    const fs::path model_target = fs::read_symlink(model_file);
    fs::remove(model_file);
    LoopbackHttpServer host([](const HttpRequest&) {
        HttpResponse res = HttpResponse::text(404, "no such model");
        res.delay = 1500ms;
        return res;
    });
    rig.write_config(rig.config(openrouter.url(), {{"model_url", host.url()}}));
    ASSERT_TRUE(rig.start()) << rig.log("quillora.log");

    std::vector<std::string> seen;
    auto watch_until = [&](const std::string& want) {
        return wait_for(
            [&] {
                std::string s = rig.status();
                if (seen.empty() || seen.back() != s) seen.push_back(s);
                return s == want;
            },
            60s);
    };
    ASSERT_TRUE(watch_until("Voice model didn't download · check your internet")) << join(seen, " | ");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Downloading voice model (tiny.en)…"), seen.end()) << join(seen, " | ");
    EXPECT_EQ(rig.tray().item_text(*rig.item(), "XAyatanaLabel"), "◌");
    EXPECT_NE(rig.log("recorder.log").find("model load failed: "), std::string::npos);

    fs::create_symlink(model_target, model_file);
    XTestKeyboard keys;
    keys.tap("Control_R");
    ASSERT_TRUE(watch_until("Ready · hold to talk")) << join(seen, " | ");
    EXPECT_EQ(rig.tray().item_text(*rig.item(), "XAyatanaLabel"), "◍");

    std::vector<std::string> labels;
    for (const auto& e : rig.tray().menu(*rig.item())) labels.push_back(e.type == "separator" ? "---" : e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Hold right Control (⌃) to talk", "Ready · hold to talk", "---",
                                                "Paste last transcript  Super+Ctrl+V",
                                                "Copy last transcript  Super+Ctrl+C", "---", "AI cleanup",
                                                "Open Quillora…", "Scratchpad", "Settings…", "---",
                                                "Check for updates", "Quit Quillora"}));

    auto cleanup = rig.tray().entry(*rig.item(), "AI cleanup");
    ASSERT_TRUE(cleanup);
    EXPECT_EQ(cleanup->toggle_state, 0);
    rig.tray().click(*rig.item(), cleanup->id);
    auto saved = [&] {
        Json cfg = parse_json_or_discarded(read_file(rig.data() / "config.json").value_or(""));
        return !cfg.is_discarded() && cfg.value("ai_cleanup", false);
    };
    EXPECT_TRUE(wait_for(saved, 5s));
    EXPECT_TRUE(wait_for([&] { return rig.tray().entry(*rig.item(), "AI cleanup")->toggle_state == 1; }, 5s));

    // A hold key changed by the window retitles the first item.
    Json cfg = parse_json_or_discarded(read_file(rig.data() / "config.json").value());
    cfg["hotkey"] = "alt_r";
    write_text(rig.data() / "config.json", dump_json(cfg));
    EXPECT_TRUE(wait_for([&] { return rig.tray().menu(*rig.item())[0].label == "Hold right Option (⌥) to talk"; }, 5s));

    // "Quit Quillora" ends the agent cleanly.
    rig.tray().click(*rig.item(), rig.tray().entry(*rig.item(), "Quit Quillora")->id);
    EXPECT_EQ(rig.process().wait(10s), 0);
    EXPECT_NE(rig.log("quillora.log").find("agent quit"), std::string::npos);
}

TEST_F(AgentE2E, DamagedSettingsStartWithDefaultsAndNoDisplayIsAClearError) {
    // The defaults name base.en: it is on the machine too, so nothing is downloaded.
    fs::create_symlink(cached_test_model("base.en"),
                       rig.data() / "models" / test_model_file_name("base.en", TestModelType::q8_0));
    write_text(rig.data() / "config.json", "{ \"onboarded\": tru");
    // Without a display first: a clear message and status 1.
    ProcessOptions o = rig.env();
    o.env["DISPLAY"] = std::nullopt;
    auto r = run_process({kExe.string(), "--background"}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("X11"), std::string::npos) << r.err;

    ASSERT_TRUE(rig.start());
    EXPECT_TRUE(wait_for([&] { return rig.log("recorder.log").find("config.json is damaged") != std::string::npos; }, 10s));
    EXPECT_TRUE(rig.process().running());

    // A settings file rewritten a hundred times a second, whole or torn.
    Json cfg = rig.config("http://127.0.0.1:9");
    for (int i = 0; i < 200; ++i) {
        cfg["sounds"] = i % 2 == 0;
        if (i % 10 == 9) {
            write_text(rig.data() / "config.json", dump_json(cfg).substr(0, 20));
        } else {
            rig.write_config(cfg);
        }
        std::this_thread::sleep_for(10ms);
    }
    rig.write_config(cfg);
    EXPECT_TRUE(rig.wait_status("Ready · hold to talk", 60s)) << rig.status() << "\n" << rig.log("recorder.log");
    EXPECT_TRUE(rig.process().running());
}

TEST_F(AgentE2E, SoakOfFiftyDictations) {
    ASSERT_NO_FATAL_FAILURE(start());
    TestApp app({"--focus=entry"});
    ASSERT_TRUE(app.ready());
    const std::string image = blob(50000);
    ASSERT_TRUE(app.set_clipboard({{"image/png", image}, {"text/plain", "keep me"}}));
    XTestKeyboard keys;
    const fs::path& wav = speech_file("Hello there.");
    const auto pastes = [&] {
        size_t n = 0;
        for (const auto& l : app.lines()) n += l == "key press v";
        return n;
    };
    // Memory is measured after the first dictation (the model's buffers exist by
    // then), after the tenth and after the last: a leak, or freed buffers kept
    // resident by the allocator, shows as growth over the rounds.
    long rss_first = 0;
    long rss_tenth = 0;
    const int rounds = std::getenv("QUILLORA_SOAK_ROUNDS") ? std::atoi(std::getenv("QUILLORA_SOAK_ROUNDS")) : 50;
    for (int i = 1; i <= rounds; ++i) {
        hold_and_speak(keys, wav);
        ASSERT_TRUE(rig.wait_entries(i)) << "dictation " << i << "\n" << rig.log("recorder.log");
        ASSERT_TRUE(wait_for([&] { return pastes() >= static_cast<size_t>(i); }, 20s)) << "dictation " << i;
        if (i == 1) rss_first = rss_kb(rig.process().pid());
        if (i == std::min(10, rounds)) rss_tenth = rss_kb(rig.process().pid());
    }
    const long rss_last = rss_kb(rig.process().pid());
    auto all = rig.entries();
    EXPECT_EQ(all.size(), 50u);
    for (const auto& e : all) EXPECT_EQ(e.status, "ok") << e.id;
    EXPECT_EQ(pastes(), 50u);
    EXPECT_EQ(app.clipboard_data("image/png"), image);
    EXPECT_EQ(app.clipboard_data("text/plain"), "keep me");
    EXPECT_LE(rss_last, rss_first * 11 / 10) << "RSS after the first: " << rss_first << " kB, after the tenth: "
                                             << rss_tenth << " kB, after the last: " << rss_last << " kB";
    std::printf("soak RSS: first %ld kB, tenth %ld kB, last %ld kB\n", rss_first, rss_tenth, rss_last);
}
