// The team-lists cache: team.json read by every dictation, replaced by the
// background refresh of this process or the other one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "data/secrets.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "text/team_cache.h"
#include "util/clock.h"
#include "util/fs_atomic.h"

namespace fs = std::filesystem;

namespace {

const std::string CODE = "tc-cache-81k2";

// Each test gets a fresh temporary home through QUILLORA_HOME and has QUILLORA_TEAM_CODE unset, so
// a team code can come only from a saved secret. Members are built in declaration order, which is
// why home exists before home_env reads its path.
class TeamCacheTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv home_env{"QUILLORA_HOME", home.path().string()};
    ScopedEnv code_env{"QUILLORA_TEAM_CODE", std::nullopt};
    // The relay starts with no handler; each test that expects a request sets one first.
    LoopbackHttpServer relay{nullptr};

    // Points config.json at the loopback relay so refresh and save talk only to this test's
    // server.
    void SetUp() override { point_relay_at(relay.url()); }
    void point_relay_at(const std::string& url) {
        // Rewrites the whole config, so a later call replaces the relay URL rather than adding to
        // it.
        write_text(home / "config.json", Json{{"relay_url", url}}.dump());
    }
    fs::path team_file() const { return home / "team.json"; }
    // Replaces team.json the way a writer in either process does: whole, by rename.
    void replace_team_file(const std::string& text) { write_file_atomic(team_file(), text); }
};

// Every field comes from the phrase, including "updated", so comparing a read with lists_with("x")
// shows exactly which write was seen.
Json lists_with(const std::string& phrase) {
    return Json{{"dictionary", Json::array({Json{{"phrase", phrase}, {"replacement", phrase + "!"}}})},
                {"snippets", Json::array()},
                {"updated", phrase}};
}

TEST_F(TeamCacheTest, FollowsTheFileAsItComesReplacedAndGoes) {
    // With no team.json the cache reads as the empty record, and the next line pins that record's
    // exact shape: two empty lists and a null "updated".
    EXPECT_EQ(team::cached(), team::empty_record());
    EXPECT_EQ(team::cached(), (Json{{"dictionary", Json::array()}, {"snippets", Json::array()}, {"updated", nullptr}}));

    replace_team_file(lists_with("aa").dump());
    EXPECT_EQ(team::cached(), lists_with("aa"));
    // Same size, written at once: the replacement is seen even within one timestamp tick.
    replace_team_file(lists_with("bb").dump());
    EXPECT_EQ(team::cached(), lists_with("bb"));
    // A second read must still return the newer record, not fall back to an older one.
    EXPECT_EQ(team::cached(), lists_with("bb"));

    // After the file is deleted, the cache must stop serving the record it last read.
    fs::remove(team_file());
    EXPECT_EQ(team::cached(), team::empty_record());
    replace_team_file(lists_with("cc").dump());
    EXPECT_EQ(team::cached(), lists_with("cc"));
}

// Each case starts from a good file, so a stale good record cannot pass for the damaged read. It
// ends with a rewrite, to show the damage is not remembered once the file is fixed. An object
// keeps its other fields but gets empty arrays for lists that are missing or of the wrong type.
TEST_F(TeamCacheTest, DamagedFileReadsAsEmptyListsAndIsTriedAgain) {
    struct Case {
        const char* name;
        std::string text;
        Json reads_as;
    } cases[] = {
        {"empty file", "", team::empty_record()},
        {"not JSON", "{\"dictionary\": [", team::empty_record()},
        {"a list", "[1, 2]", team::empty_record()},
        {"lists of the wrong type", R"({"dictionary": 5, "snippets": {"a": 1}, "updated": 3, "extra": true})",
         Json{{"dictionary", Json::array()}, {"snippets", Json::array()}, {"updated", 3}, {"extra", true}}},
        {"lists missing", R"({"updated": "x"})",
         Json{{"updated", "x"}, {"dictionary", Json::array()}, {"snippets", Json::array()}}},
    };
    for (const auto& c : cases) {
        replace_team_file(lists_with("good").dump());
        // ASSERT, because the damaged-file check means nothing unless the good record was picked
        // up first.
        ASSERT_EQ(team::cached(), lists_with("good")) << c.name;
        replace_team_file(c.text);
        EXPECT_EQ(team::cached(), c.reads_as) << c.name;
        replace_team_file(lists_with("again").dump());
        EXPECT_EQ(team::cached(), lists_with("again")) << c.name;
    }
    // A folder where the file should be cannot be read either.
    fs::remove(team_file());
    // A directory at the file's path takes the unreadable-file path and reads as empty.
    fs::create_directory(team_file());
    EXPECT_EQ(team::cached(), team::empty_record());
}

// Record k is only consistent with itself: k % 7 + 1 entries, each naming k.
Json numbered_record(int k) {
    Json dict = Json::array(), snips = Json::array();
    // Runs k % 7 + 1 times. For k = 9 that gives 3 dictionary entries and 3 snippets, each
    // snippet's text being 9 % 13 * 10 = 90 'x' characters.
    for (int j = 0; j <= k % 7; ++j) {
        dict.push_back(Json{{"phrase", "p" + std::to_string(k) + "-" + std::to_string(j)}, {"replacement", "r"}});
        snips.push_back(Json{{"trigger", "t" + std::to_string(k)}, {"text", std::string(k % 13 * 10, 'x')}});
    }
    return Json{{"dictionary", dict}, {"snippets", snips}, {"updated", k}, {"fetched", 1.0 * k}};
}

// Returns "" only when r is a whole record for its own "updated" value k, and otherwise names the
// first mismatch. For k = 9 it wants lists of length 3, phrases starting "p9-", and triggers "t9"
// with 90-character texts, so a read that mixes two writes fails one of these checks.
std::string inconsistency(const Json& r) {
    if (!r["updated"].is_number_integer()) return "no whole record: " + r.dump();
    int k = r["updated"].get<int>();
    // The trailing dash keeps tag "p1-" from matching the phrases of records 10 to 19.
    const std::string tag = "p" + std::to_string(k) + "-";
    if (r["dictionary"].size() != static_cast<size_t>(k % 7 + 1) || r["snippets"].size() != r["dictionary"].size())
        return "lists of record " + std::to_string(k) + " have the wrong length";
    for (const auto& e : r["dictionary"])
        if (e["phrase"].get<std::string>().rfind(tag, 0) != 0) return "entry from another record in " + std::to_string(k);
    for (const auto& s : r["snippets"])
        if (s["trigger"] != "t" + std::to_string(k) || s["text"].get<std::string>().size() != static_cast<size_t>(k % 13 * 10))
            return "snippet from another record in " + std::to_string(k);
    return "";
}

// Two refreshers at once (the agent's background loop and the window, say) replace
// the file while readers keep asking for it.
TEST_F(TeamCacheTest, ReadersGetWholeRecordsWhileRefreshesReplaceTheFile) {
    save_secret("team_code", CODE);
    std::atomic<int> served{0};
    // The atomic counter gives every answer a distinct number, 1 to 200 across both writers, so
    // every refresh writes a different record.
    relay.set_handler([&](const HttpRequest&) { return HttpResponse::json(200, numbered_record(++served).dump()); });
    // Seeds record 0 so that readers starting before any refresh still find a whole record.
    replace_team_file(dump_json(numbered_record(0), 1));

    // Readers keep reading until this reaches zero, that is, until both writers are done.
    std::atomic<int> writers_left{2};
    std::vector<std::string> writer_faults(2);
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            try {
                // A refresh that returns no value is recorded as a fault. Exceptions are caught so
                // that a throw inside a thread records a fault instead of ending the process.
                for (int i = 0; i < 100; ++i)
                    if (!team::refresh()) writer_faults[w] = "a refresh got no answer";
            } catch (const std::exception& e) {
                writer_faults[w] = e.what();
            }
            // Decremented whether or not the loop succeeded, so the readers always stop.
            --writers_left;
        });
    }
    std::vector<std::string> faults(4);
    std::vector<std::set<int>> seen(4);
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&, i] {
            // A reader stops at its first fault, so the message kept is the first inconsistency it
            // saw.
            while (writers_left > 0 && faults[i].empty()) {
                Json r = team::cached();
                faults[i] = inconsistency(r);
                if (faults[i].empty()) seen[i].insert(r["updated"].get<int>());
            }
        });
    }
    // Writers are joined first; the readers then leave their loops because writers_left has
    // reached zero.
    for (auto& t : writers) t.join();
    for (auto& t : readers) t.join();
    std::set<int> all;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(writer_faults[i], "") << "writer " << i;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(faults[i], "") << "reader " << i;
        all.insert(seen[i].begin(), seen[i].end());
    }
    // The readers really raced the writers rather than reading one record throughout.
    EXPECT_GT(all.size(), 1u);
    // Once all writers have finished, the file left behind must also be a whole record.
    EXPECT_EQ(inconsistency(team::cached()), "");
}

// The relay sends "fetched" before "snippets" and adds an "extra" field. The file must keep the
// relay's key order and the extra field, but drop the sent "fetched": 5 and append a new "fetched"
// time as the last key.
TEST_F(TeamCacheTest, RefreshWritesTheRelayAnswerWithFetchedLast) {
    const std::string sent =
        R"({"updated": "2025-01-02", "dictionary": [{"phrase": "Zo\u00eb", "replacement": "Zo\u00eb"}],)"
        R"( "fetched": 5, "snippets": [{"trigger": "sig", "text": "\u2014 A"}], "extra": {"k": [1]}})";
    relay.set_handler([&](const HttpRequest&) { return HttpResponse::json(200, sent); });
    // With no saved team code, refresh returns no value and sends no request.
    EXPECT_FALSE(team::refresh().has_value()) << "no team code, no refresh";
    EXPECT_TRUE(relay.requests().empty());

    save_secret("team_code", CODE);
    // before and after bracket the refresh, so the written "fetched" must lie between them,
    // allowing 1 ms of slack.
    double before = wall_time();
    std::optional<Json> got = team::refresh();
    double after = wall_time();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(relay.requests().size(), 1u);
    EXPECT_EQ(relay.requests()[0].method, "GET");
    EXPECT_EQ(relay.requests()[0].path, "/v1/team");

    std::string text = read_file(team_file()).value_or("");
    const std::string expected_head =
        "{\n"
        " \"updated\": \"2025-01-02\",\n"
        " \"dictionary\": [\n"
        "  {\n"
        "   \"phrase\": \"Zo\\u00eb\",\n"
        "   \"replacement\": \"Zo\\u00eb\"\n"
        "  }\n"
        " ],\n"
        " \"snippets\": [\n"
        "  {\n"
        "   \"trigger\": \"sig\",\n"
        "   \"text\": \"\\u2014 A\"\n"
        "  }\n"
        " ],\n"
        " \"extra\": {\n"
        "  \"k\": [\n"
        "   1\n"
        "  ]\n"
        " },\n"
        " \"fetched\": ";
    // Only the head is compared, because the digits of "fetched" differ from run to run.
    EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
    Json file = Json::parse(text);
    double fetched = file["fetched"].get<double>();
    EXPECT_GE(fetched, before - 0.001);
    EXPECT_LE(fetched, after + 0.001);
    // The returned record, the file and the cache must all be the same value.
    EXPECT_EQ(file, *got);
    EXPECT_EQ(team::cached(), *got);
    // The atomic write must leave no temporary file behind, whatever its name.
    EXPECT_FALSE(fs::exists(home / "team.tmp"));
    for (const auto& e : fs::directory_iterator(home.path()))
        EXPECT_FALSE(e.path().extension() == ".tmp") << e.path().filename() << " left behind";
}

TEST_F(TeamCacheTest, WithoutAnAnswerTheOldCacheStays) {
    save_secret("team_code", CODE);
    // Writes a known "old" file first, so each failure case below can show it was left untouched.
    relay.set_handler([](const HttpRequest&) { return HttpResponse::json(200, lists_with("old").dump()); });
    ASSERT_TRUE(team::refresh().has_value());
    const std::string old_text = read_file(team_file()).value();

    struct Case {
        const char* name;
        HttpResponse response;
    } cases[] = {
        {"server error", HttpResponse::json(500, R"({"dictionary": []})")},
        {"unknown code", HttpResponse::json(401, R"({"error": "bad_code"})")},
        {"not JSON", HttpResponse::text(200, "<html>")},
        {"not an object", HttpResponse::json(200, "[]")},
    };
    // Neither an error status, a non-JSON body nor a non-object answer may replace the file;
    // refresh returns no value instead.
    for (const auto& c : cases) {
        // The response is captured by value, so the handler does not depend on the case it came
        // from.
        relay.set_handler([r = c.response](const HttpRequest&) { return r; });
        EXPECT_FALSE(team::refresh().has_value()) << c.name;
        EXPECT_EQ(read_file(team_file()), old_text) << c.name;
    }
    // A refused connection is the same kind of failure: no value is returned and the file is
    // unchanged.
    point_relay_at("http://127.0.0.1:" + std::to_string(refused_loopback_port()));
    EXPECT_FALSE(team::refresh().has_value());
    EXPECT_EQ(read_file(team_file()), old_text);
    // The cache still serves the old record after all these failures.
    EXPECT_EQ(team::cached()["updated"], "old");
}

TEST_F(TeamCacheTest, RefreshThatCannotWriteFailsToItsCaller) {
    save_secret("team_code", CODE);
    relay.set_handler([](const HttpRequest&) { return HttpResponse::json(200, lists_with("new").dump()); });
    // A non-empty folder in the file's place: no rename can replace it, not even as root.
    write_text(team_file() / "blocker", "x");
    // A failed write is thrown to the caller, unlike a failed fetch, which only returns no value.
    EXPECT_ANY_THROW(team::refresh());
    // The directory still sits at the file's path, so the cache reads as empty.
    EXPECT_EQ(team::cached(), team::empty_record());
}

// save sends a PUT with the lists and refreshes with a second request only when the reply counts
// as success. A 200 reply whose body says "ok": false also counts as failure, and any "error" in
// the reply is passed on in the result.
TEST_F(TeamCacheTest, SaveRefreshesOnlyAfterSuccess) {
    save_secret("team_code", CODE);
    const Json dictionary = Json::array({Json{{"phrase", "quill"}, {"replacement", "Quill"}}});
    const Json snippets = Json::array({Json{{"trigger", "sig"}, {"text", "Best"}}});
    struct Case {
        const char* name;
        HttpResponse put_reply;
        Json result;
        bool refreshed;
    } cases[] = {
        {"accepted", HttpResponse::json(200, R"({"updated": "now"})"), Json{{"ok", true}, {"updated", "now"}}, true},
        {"refused", HttpResponse::json(403, R"({"error": "not_admin"})"), Json{{"ok", false}, {"error", "not_admin"}},
         false},
        {"relay's ok says no", HttpResponse::json(200, R"({"ok": false})"), Json{{"ok", false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed first, so whether it exists afterwards shows whether a refresh ran.
        fs::remove(team_file());
        Json served = lists_with(c.name);
        // The handler holds c and served by reference; both live until this iteration ends. A PUT
        // gets the case's reply, and any other request gets served's lists.
        relay.set_handler([&](const HttpRequest& q) {
            return q.method == "PUT" ? c.put_reply : HttpResponse::json(200, served.dump());
        });
        // Counts earlier requests, so only this case's requests are checked below.
        size_t before = relay.requests().size();
        EXPECT_EQ(team::save(dictionary, snippets), c.result);
        auto reqs = relay.requests();
        ASSERT_GT(reqs.size(), before);
        EXPECT_EQ(reqs[before].method, "PUT");
        EXPECT_EQ(Json::parse(reqs[before].body), (Json{{"dictionary", dictionary}, {"snippets", snippets}}));
        // Two requests are the PUT plus the refresh; one means no refresh followed.
        EXPECT_EQ(reqs.size() - before, c.refreshed ? 2u : 1u);
        EXPECT_EQ(fs::exists(team_file()), c.refreshed);
        // lists_with stores the case name in "updated", so this shows the refreshed record reached
        // the cache.
        if (c.refreshed) EXPECT_EQ(team::cached()["updated"], c.name);
    }
}

}  // namespace
