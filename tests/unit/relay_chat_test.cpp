// The program's own AI client, team cache and pipelines against a real
// quillora-relay process whose upstream is a loopback server playing OpenRouter:
// every operation of the relay interface, its statuses and error rules, end to end,
// on SQLite and on PostgreSQL. Codes and keys are never printed by these checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "data/secrets.h"
#include "data/settings.h"
#include "support/relay_fixture.h"
#include "text/ai_client.h"
#include "text/pipelines.h"
#include "text/team_cache.h"
#include "util/clock.h"
#include "util/fs_atomic.h"
#include "util/http.h"

namespace {

using B = HttpResponse::Behaviour;

// A fixed system and user message pair; the first test checks that it reaches upstream unchanged.
Json messages() {
    return Json::array({Json{{"role", "system"}, {"content", "Clean up the transcript."}},
                        Json{{"role", "user"}, {"content", "um deploy to k8s today"}}});
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class RelayChatTest : public RelayFixture {
protected:
    std::string admin_code, member_code, beta_code;

    // Starts a relay in which team beta has its own default model, adds two teams with a cap of
    // 5.0, and creates three codes, two of them with the admin flag.
    void SetUp() override {
        RelayFixture::SetUp();
        // Stops here when the fixture skipped this backend or failed, so no relay is started.
        if (IsSkipped() || HasFatalFailure()) return;
        RelayProcess& r = start_relay(relay_config(Json{{"teams", Json{{"beta", Json{{"models", Json{{"default", "m/beta"}}}}}}}}));
        r.add_team("alpha", 5.0);
        r.add_team("beta", 5.0);
        admin_code = r.add_code("alpha", "Ann", true);
        member_code = r.add_code("alpha", "Bob");
        beta_code = r.add_code("beta", "Cid", true);
        ASSERT_TRUE(starts_with_qr(admin_code) && starts_with_qr(member_code) && admin_code != member_code);
    }
    // A code is qr_ followed by 43 more characters, 46 in all; the forged code below has the same
    // shape.
    static bool starts_with_qr(const std::string& code) { return code.rfind("qr_", 0) == 0 && code.size() == 46; }

    // Null Json when upstream has received nothing yet.
    Json last_upstream_body() {
        auto reqs = openrouter.requests();
        if (reqs.empty()) return Json();
        return Json::parse(reqs.back().body);
    }
    // Gives -1 when the field is missing or not a number, so the comparisons fail instead of
    // throwing.
    double me_number(const std::string& code, const char* key) {
        Json me = ai::me(code);
        return me.contains(key) && me[key].is_number() ? me[key].get<double>() : -1.0;
    }
};

TEST_P(RelayChatTest, ChatGoesUpstreamWithTheRelaysKeyAndTheTeamsModelAndBooksTheCost) {
    use_code(member_code);
    // Both a code and a key: the relay gets the chat, the key stays unused.
    save_secret("openrouter_key", "sk-or-v1-users-own-key");
    upstream_answers(upstream_reply("  Deploy to k8s today.  ",
                                    Json{{"prompt_tokens", 12}, {"completion_tokens", 4}, {"cost", 0.00042}}));
    ai::Result r = ai::chat(messages(), "polish", 300, 0.1, 12.0);
    ASSERT_TRUE(r.ok()) << r.error.value_or("") << " " << r.detail;
    // The answer comes back trimmed, and usd is the cost upstream reported.
    EXPECT_EQ(*r.text, "Deploy to k8s today.");
    EXPECT_NEAR(r.usd, 0.00042, 1e-12);

    auto reqs = openrouter.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/v1/chat/completions");
    EXPECT_TRUE(reqs[0].header("authorization") == "Bearer " + RELAY_UPSTREAM_KEY) << "upstream not given the relay's key";
    std::string all_headers;
    for (const auto& [k, v] : reqs[0].headers) all_headers += k + ": " + v + "\n";
    // Headers and body are both searched; on failure only the message is printed, never the
    // secret.
    EXPECT_FALSE(contains(all_headers + reqs[0].body, member_code)) << "the team code went upstream";
    EXPECT_FALSE(contains(all_headers + reqs[0].body, "users-own-key")) << "the user's key went upstream";
    Json body = Json::parse(reqs[0].body);
    // polish maps to m/polish; max_tokens and temperature pass through, and usage reporting is
    // requested.
    EXPECT_EQ(body["model"], "m/polish");
    EXPECT_EQ(body["messages"], messages());
    EXPECT_EQ(body["max_tokens"], 300);
    EXPECT_EQ(body["temperature"], 0.1);
    EXPECT_EQ(body["usage"], Json({{"include", true}}));

    // The model: the purpose's, the client's only from the allow-list, a team's own.
    struct Case {
        std::string code, purpose;
        std::optional<std::string> model;
        const char* sent;
    } cases[] = {{member_code, "command", std::nullopt, "m/command"},
                 {member_code, "command", "m/allowed", "m/allowed"},
                 {member_code, "command", "google/gemini-3.8-flash", "m/command"},
                 {member_code, "unheard-of", std::nullopt, "m/default"},
                 {beta_code, "polish", std::nullopt, "m/beta"}};
    // A model named by the client is used only if it is allowed, otherwise the purpose's; an
    // unknown purpose falls back to m/default, and team beta's own model wins over the purpose's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.purpose + " " + c.model.value_or("-"));
        use_code(c.code);
        ai::Result m = ai::chat(messages(), c.purpose, 100, 0.4, 12.0, c.model);
        EXPECT_TRUE(m.ok()) << m.error.value_or("");
        EXPECT_EQ(last_upstream_body()["model"], c.sent);
    }

    // An upstream that reports tokens but no cost is booked at the configured price;
    // one that reports nothing, at the estimate.
    use_code(member_code);
    upstream_answers(upstream_reply("Fine.", Json{{"prompt_tokens", 1000}, {"completion_tokens", 500}}));
    ai::Result priced = ai::chat(messages(), "polish", 300, 0.1, 12.0);
    // 1000 prompt tokens at 0.001 per thousand plus 500 completion tokens at 0.002 per thousand:
    // 0.001 + 0.001 = 0.002.
    EXPECT_NEAR(priced.usd, 1000 * 0.001 / 1000 + 500 * 0.002 / 1000, 1e-12);
    upstream_answers(upstream_reply("Fine."));
    ai::Result unpriced = ai::chat(messages(), "polish", 300, 0.1, 12.0);
    // With no usage at all, the booking is at least the 300 max_tokens at the completion price,
    // 0.0006.
    EXPECT_GE(unpriced.usd, 300 * 0.002 / 1000);

    // The member's use: the first, four of the model cases, and the two priced ones.
    const double spent = 5 * 0.00042 + priced.usd + unpriced.usd;
    EXPECT_NEAR(me_number(member_code, "used_usd"), spent, 1e-9);
    EXPECT_NEAR(me_number(member_code, "reserved_usd"), 0.0, 1e-12);
    // The beta row is booked to the other team, which is why member-code calls count seven, not
    // eight.
    EXPECT_NEAR(me_number(member_code, "calls"), 7, 0);
}

TEST_P(RelayChatTest, UpstreamFailuresReachTheProgramAsUpstreamNeverAsItsCodeOrRate) {
    use_code(member_code);
    struct Case {
        const char* name;
        HttpResponse reply;
    } cases[] = {
        {"upstream rejects the relay's key", HttpResponse::json(401, R"({"error":{"code":401}})")},
        {"upstream's own rate limit", HttpResponse::json(429, R"({"error":{"code":429}})")},
        {"upstream server error", HttpResponse::json(500, "{}")},
        {"success that is not JSON", HttpResponse::text(200, "<html>busy</html>", "text/html")},
        {"success without a message", HttpResponse::json(200, R"({"choices": []})")},
        {"no answer at all", [] {
             HttpResponse r;
             r.behaviour = B::close_silently;
             return r;
         }()},
        {"an upstream that hangs", [] {
             HttpResponse r;
             r.behaviour = B::hang;
             return r;
         }()},
    };
    // Upstream's own 401 and 429 must arrive as UPSTREAM, not as a bad code or a rate limit, and
    // so must a malformed success, a dropped connection and a hang.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        upstream_answers(c.reply);
        ai::Result r = ai::chat(messages(), "polish", 100, 0.1, 12.0);
        EXPECT_EQ(r.error, ai::UPSTREAM);
        EXPECT_FALSE(r.text.has_value());
    }
    // Nothing was booked and nothing stays reserved.
    EXPECT_NEAR(me_number(member_code, "used_usd"), 0.0, 1e-12);
    EXPECT_NEAR(me_number(member_code, "reserved_usd"), 0.0, 1e-12);

    // An upstream that cannot be reached at all.
    start_relay(relay_config(Json{{"upstream_url", "http://127.0.0.1:" + std::to_string(refused_loopback_port()) + "/v1"}}));
    EXPECT_EQ(ai::chat(messages()).error, ai::UPSTREAM);
    // Even a connection failure must not write the upstream key into the relay's log.
    EXPECT_FALSE(contains(relay_process->log(), RELAY_UPSTREAM_KEY)) << "the upstream key is in the relay's log";
}

TEST_P(RelayChatTest, CodesRolesAndTeamsDecideWhatEachRequestMaySee) {
    // The holder's record.
    Json me = ai::me(member_code);
    EXPECT_EQ(me["holder"], "Bob");
    EXPECT_EQ(me["team"], "alpha");
    EXPECT_EQ(me["role"], "member");
    EXPECT_EQ(me["cap_usd"], 5.0);
    EXPECT_EQ(me["used_usd"], 0.0);
    EXPECT_EQ(ai::me(admin_code)["role"], "admin");

    // Unknown, forged, empty and missing codes.
    EXPECT_EQ(ai::me("qr_" + std::string(43, 'A')), Json({{"error", "bad_code"}}));
    // A real code with one extra character is refused, so codes are not matched by prefix.
    EXPECT_EQ(ai::me(member_code + "x"), Json({{"error", "bad_code"}}));
    EXPECT_EQ(ai::me(""), Json({{"error", "bad_code"}}));
    HttpOptions bare;
    bare.url = relay_process->url() + "/v1/me";
    HttpResult no_header = http_request(bare);
    // With no code header at all, the relay answers 401 with the same bad_code body.
    EXPECT_EQ(no_header.status, 401);
    EXPECT_EQ(parse_json_or_discarded(no_header.body), Json({{"error", "bad_code"}}));

    // Team lists: administrators replace them, members read them, other teams do not see them.
    const Json dictionary = Json::array({Json{{"phrase", "k8s"}, {"replacement", "Kubernetes"}}});
    const Json snippets = Json::array({Json{{"trigger", "standup link"}, {"text", "https://meet.example/standup"}}});
    use_code(member_code);
    EXPECT_EQ(team::save(dictionary, snippets), Json({{"ok", false}, {"error", "forbidden"}}));
    use_code(admin_code);
    const double before = wall_time();
    Json saved = team::save(dictionary, snippets);
    EXPECT_EQ(saved["ok"], true);
    ASSERT_TRUE(saved["updated"].is_number());
    // updated is a wall-clock time, at most a second before the save began.
    EXPECT_GE(saved["updated"].get<double>(), before - 1);
    EXPECT_EQ(saved["dictionary"], dictionary);
    use_code(member_code);
    auto fetched = team::refresh();
    ASSERT_TRUE(fetched);
    EXPECT_EQ((*fetched)["dictionary"], dictionary);
    EXPECT_EQ((*fetched)["snippets"], snippets);
    EXPECT_EQ((*fetched)["updated"], saved["updated"]);
    // refresh() also fills the local cache that cached() reads.
    EXPECT_EQ(team::cached()["dictionary"], dictionary);
    use_code(beta_code);
    // A beta code sees its own team's empty dictionary, not alpha's.
    EXPECT_EQ((*ai::team_lists())["dictionary"], Json::array());

    // The administrators' list: own team only, administrators only.
    ai::Reply users = ai::_relay("/v1/admin/users", "GET", std::nullopt, 8.0, admin_code);
    ASSERT_EQ(users.status, 200);
    ASSERT_TRUE(users.json && (*users.json)["users"].is_array());
    std::vector<std::string> holders;
    for (const auto& u : (*users.json)["users"]) holders.push_back(u["holder"]);
    // Only alpha's two holders, in this order.
    EXPECT_EQ(holders, (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(ai::_relay("/v1/admin/users", "GET", std::nullopt, 8.0, member_code).status, 403);
    // A valid member code gets 403, and an unknown code gets 401.
    EXPECT_EQ(ai::_relay("/v1/admin/users", "GET", std::nullopt, 8.0, "qr_nope").status, 401);

    // The version needs no code.
    use_code("");
    // With no code set, the version is still served.
    auto version = ai::latest_version();
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, Json({{"latest", "0.4.0"}, {"notes", "Faster clean-up."}, {"url", "https://x.invalid/q.zip"}}));
    EXPECT_TRUE(ai::newer((*version)["latest"]));

    // A disabled code is refused everywhere from then on; the others go on working.
    ProcessResult off = relay_process->admin({"code", "disable", member_code});
    ASSERT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(ai::me(member_code), Json({{"error", "bad_code"}}));
    use_code(member_code);
    EXPECT_EQ(ai::chat(messages()).error, ai::BAD_CODE);
    EXPECT_FALSE(ai::team_lists());
    EXPECT_EQ(ai::me(admin_code)["holder"], "Ann");
    // The disabled code's chat was refused at the relay; upstream received no request at any point
    // in this test.
    EXPECT_TRUE(openrouter.requests().empty());
}

TEST_P(RelayChatTest, TheDaysCapAndTheMinuteLimitReachTheProgramAsTheirCodes) {
    relay_process->add_team("tight", 0.001);
    const std::string tight = relay_process->add_code("tight", "Dee");
    use_code(tight);
    // Every upstream reply costs 0.0006.
    upstream_answers(upstream_reply("Deploy to k8s today.", Json{{"cost", 0.0006}}));
    // Booked 0 and 0.0006 are under the cap of 0.001 when asked; 0.0012 is not.
    EXPECT_TRUE(ai::chat(messages(), "polish", 100).ok());
    EXPECT_TRUE(ai::chat(messages(), "polish", 100).ok());
    ai::Result capped = ai::chat(messages(), "polish", 100);
    EXPECT_EQ(capped.error, ai::DAILY_LIMIT);
    // The capped call never reached upstream.
    EXPECT_EQ(openrouter.requests().size(), 2u);
    // The dictation pipeline reports the cap as status raw with error daily_limit.
    Json raw = process_dictation("deploy to k8s today", load_config(), Json::object());
    EXPECT_EQ(raw["error"], "daily_limit");
    EXPECT_EQ(raw["status"], "raw");

    // Two chats a minute. Should the wall clock's minute turn during the burst, the
    // window restarts, so the burst is tried again in the new minute.
    start_relay(relay_config(Json{{"rate_per_minute", 2}}));
    use_code(member_code);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto minute = static_cast<int64_t>(wall_time() / 60);
        std::vector<std::optional<std::string>> errors;
        for (int i = 0; i < 3; ++i) errors.push_back(ai::chat(messages(), "polish", 100).error);
        // A burst that straddles a minute is discarded and retried once; if both tries straddle,
        // nothing is checked.
        if (static_cast<int64_t>(wall_time() / 60) != minute) continue;
        EXPECT_EQ(errors[0], std::nullopt);
        EXPECT_EQ(errors[1], std::nullopt);
        EXPECT_EQ(errors[2], ai::RATE_LIMITED);
        break;
    }
}

TEST_P(RelayChatTest, PipelinesCleanUpThroughTheRelayAndUseTheTeamsLists) {
    use_code(admin_code);
    ASSERT_EQ(team::save(Json::array({Json{{"phrase", "k8s"}, {"replacement", "Kubernetes"}}}),
                         Json::array({Json{{"trigger", "standup link"}, {"text", "https://meet.example/s"}}}))["ok"],
              true);
    upstream_answers(upstream_reply("Deploy to k8s today.", Json{{"cost", 0.0001}}));
    Json settings = load_config();
    settings["use_team_lists"] = true;
    // Upstream still answers with k8s, and the team dictionary turns it into Kubernetes, while
    // upstream was sent the raw dictation.
    Json res = process_dictation("um deploy to k8s today", settings, Json{{"app", "Slack"}});
    EXPECT_EQ(res["status"], "ok") << res.dump();
    EXPECT_EQ(res["text"], "Deploy to Kubernetes today.");
    Json sent = last_upstream_body();
    EXPECT_EQ(sent["model"], "m/polish");
    EXPECT_TRUE(contains(sent["messages"].dump(), "um deploy to k8s today"));

    upstream_answers(upstream_reply("answer: It ships today."));
    // The command pipeline strips the answer: prefix and uses the command model.
    Json cmd = process_command("when does it ship", settings, Json{{"app", "Mail"}}, "");
    EXPECT_EQ(cmd["answer"], "It ships today.");
    EXPECT_EQ(last_upstream_body()["model"], "m/command");
}

TEST_P(RelayChatTest, CodesAndTheUpstreamKeyAreKeptOnlyAsHashesAndNeverLogged) {
    use_code(member_code);
    upstream_answers(upstream_reply("Fine.", Json{{"cost", 0.0001}}));
    ASSERT_TRUE(ai::chat(messages()).ok());
    // The admin usage report names the holder and shows the cost to six decimals.
    ProcessResult usage = relay_process->admin({"usage", "--team", "alpha"});
    ASSERT_EQ(usage.exit_code, 0) << usage.err;
    EXPECT_TRUE(contains(usage.out, "Bob")) << usage.out;
    EXPECT_TRUE(contains(usage.out, "0.000100")) << usage.out;
    relay_process->stop();
    std::string stored;
    // Only the SQLite backend keeps files in relay_dir; they must not be empty, so the search
    // really covers stored data. For PostgreSQL only the log and the admin output are searched.
    if (GetParam() == "sqlite") {
        for (const auto& e : std::filesystem::directory_iterator(relay_dir.path()))
            if (e.is_regular_file()) stored += read_file(e.path()).value_or("");
        EXPECT_FALSE(stored.empty());
    }
    const std::string seen = stored + relay_process->log() + usage.out + usage.err;
    // Each code and the key must appear nowhere in the stored data, the log or the admin output;
    // the message names no secret.
    for (const std::string& secret : {admin_code, member_code, beta_code, RELAY_UPSTREAM_KEY})
        EXPECT_FALSE(contains(seen, secret)) << "a code or the key is stored or logged in the clear";
}

// Runs every test once per backend, and GetParam() names the backend.
INSTANTIATE_RELAY_BACKENDS(RelayChatTest);

}  // namespace
