// The window bridge and the agent at work on the same data folder at once: the
// agent's store writes (a process of its own) and the bridge's lose nothing, and
// config.json written by both is always one whole file.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "data/settings.h"
#include "support/bridge_fixture.h"
#include "support/subprocess.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"

namespace {

using BridgeConcurrencyTest = BridgeTest;

TEST_F(BridgeConcurrencyTest, TheAgentAndTheBridgeWritingTheStoreLoseNothing) {
    constexpr int kNotes = 60;
    constexpr int kWords = 60;
    // The agent side: another process adding, updating and reading dictations.
    ProcessOptions options;
    options.timeout = std::chrono::seconds(240);
    ProcessResult agent;
    std::thread agent_thread([&] {
        agent = run_process({QUILLORA_BINARY_DIR "/tests/store_worker", home.path().string(), "agent", "60", "2"},
                            options);
    });
    // The page side: calls overlapping on the dispatcher's workers.
    std::atomic<int> replies{0};
    std::atomic<int> failures{0};
    auto count = [&](std::string r) {
        if (Json::parse(r)["ok"] != true) ++failures;
        ++replies;
    };
    for (int i = 0; i < kNotes; ++i)
        dispatcher->submit(Json{{"id", i}, {"method", "save_note"}, {"args", {nullptr, "note " + std::to_string(i)}}}.dump(),
                           count);
    for (int i = 0; i < kWords; ++i)
        dispatcher->submit(
            Json{{"id", 1000 + i}, {"method", "add_word"}, {"args", {"bridge" + std::to_string(i), "B"}}}.dump(), count);
    ASSERT_TRUE(wait_for([&] { return replies == kNotes + kWords; }, std::chrono::seconds(120)));
    agent_thread.join();
    EXPECT_EQ(agent.exit_code, 0) << agent.err;
    EXPECT_EQ(failures, 0);

    std::set<std::string> bodies;
    const Json notes = result("notes");
    for (const Json& n : notes)
        if (n["body"].get<std::string>().starts_with("note ")) bodies.insert(n["body"]);
    EXPECT_EQ(bodies.size(), static_cast<size_t>(kNotes));
    int bridge_words = 0;
    const Json words = result("words")["mine"];
    for (const Json& w : words)
        if (w["phrase"].get<std::string>().starts_with("bridge")) ++bridge_words;
    EXPECT_EQ(bridge_words, kWords);
    int agent_entries = 0;
    const Json entries = result("entries", {100000});
    for (const Json& e : entries)
        if (e["text"].get<std::string>().starts_with("agent")) ++agent_entries;
    EXPECT_EQ(agent_entries, 2 * 60) << "every dictation of both agent threads";
}

TEST_F(BridgeConcurrencyTest, ConfigSavedByBothAtOnceIsAlwaysOneWholeFile) {
    save_config(load_config());  // every key present from the start
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            auto text = read_file(home / "config.json");
            if (!text) continue;
            Json j = parse_json_or_discarded(*text);
            if (j.is_discarded() || !j.is_object() || !j.contains("onboarded") || !j.contains("model")) ++torn;
            ++reads;
        }
    });
    // The agent's own saves (the AI clean-up toggle), from another thread.
    std::thread agent([&] {
        for (int i = 0; i < 150; ++i) {
            Json s = load_config();
            s["ai_cleanup"] = i % 2 == 0;
            s["model"] = "agent-" + std::to_string(i);
            save_config(s);
        }
    });
    std::atomic<int> replies{0};
    for (int i = 0; i < 150; ++i)
        dispatcher->submit(
            Json{{"id", i}, {"method", "save_settings"}, {"args", {{{"model", "bridge-" + std::to_string(i)}}}}}.dump(),
            [&](std::string r) {
                EXPECT_EQ(Json::parse(r)["ok"], true) << r;
                ++replies;
            });
    agent.join();
    ASSERT_TRUE(wait_for([&] { return replies == 150; }, std::chrono::seconds(60)));
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
    // The last writer wins, whole: the file is one side's record.
    Json last = Json::parse(*read_file(home / "config.json"));
    const std::string model = last["model"];
    EXPECT_TRUE(model == "agent-149" || model.starts_with("bridge-")) << model;
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "config.json" || name == "history.db" || name.starts_with("history.db-")) << name;
    }
}

}  // namespace
