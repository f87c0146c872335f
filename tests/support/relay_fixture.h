#pragma once
// Tests of the program against a real quillora-relay process: the data folder and
// loopback servers of AiServersTest, with `openrouter` playing the relay's upstream
// (OpenRouter's chat-completions interface) and relay_url pointing at the relay.
// The parameter picks the relay's storage: "sqlite" (a file) or "postgres" (a fresh
// database in the throw-away cluster; skipped when the server programs are missing).
// Used from the test's own thread; the servers answer on theirs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/secrets.h"
#include "support/ai_servers.h"
#include "support/postgres_cluster.h"
#include "support/relay_process.h"
#include "util/json.h"

// The upstream key the relay holds; it must never reach a client, a log or the database.
inline const std::string RELAY_UPSTREAM_KEY = "sk-or-v1-relay-upstream-6c1d0e";

// An OpenRouter chat-completions answer with `content` and the usage record.
inline HttpResponse upstream_reply(const std::string& content, const Json& usage = Json::object()) {
    Json body = {{"id", "gen-1"},
                 {"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}}}})}};
    if (!usage.empty()) body["usage"] = usage;
    return HttpResponse::json(200, body.dump());
}

class RelayFixture : public AiServersTest, public ::testing::WithParamInterface<std::string> {
protected:
    TempDir relay_dir;
    std::string database;
    std::unique_ptr<RelayProcess> relay_process;
    int relays_started = 0;

    void SetUp() override {
        if (GetParam() == "postgres") {
            auto& pg = PostgresCluster::shared();
            if (!pg.installed()) GTEST_SKIP() << pg.why();
            ASSERT_TRUE(pg.available()) << pg.why();
            database = pg.new_database();
        } else {
            database = (relay_dir / "relay.db").string();
        }
    }

    // The configuration the tests start from; `extra` keys replace its own.
    Json relay_config(const Json& extra = Json::object()) const {
        Json c = {{"upstream_url", openrouter.url() + "/api/v1/chat/completions"},
                  {"upstream_key", RELAY_UPSTREAM_KEY},
                  {"upstream_timeout_s", 1.5},
                  {"models", Json{{"polish", "m/polish"}, {"command", "m/command"}, {"default", "m/default"}}},
                  {"allowed_models", Json::array({"m/allowed"})},
                  {"prompt_usd_per_1k", 0.001},
                  {"completion_usd_per_1k", 0.002},
                  {"rate_per_minute", 1000},
                  {"version", Json{{"latest", "0.4.0"}, {"notes", "Faster clean-up."}, {"url", "https://x.invalid/q.zip"}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
        return c;
    }

    // A relay on the test's database (a second call adds another instance on the same
    // database); the program's relay_url points at the newest one.
    RelayProcess& start_relay(const Json& config) {
        auto folder = relay_dir.path() / ("relay" + std::to_string(++relays_started));
        relay_process = std::make_unique<RelayProcess>(folder, config, database);
        write_config(relay_process->url(), openrouter.url());
        return *relay_process;
    }
    std::unique_ptr<RelayProcess> another_relay(const Json& config) {
        auto folder = relay_dir.path() / ("relay" + std::to_string(++relays_started));
        return std::make_unique<RelayProcess>(folder, config, database);
    }

    void use_code(const std::string& code) { save_secret("team_code", code); }
    void upstream_answers(const HttpResponse& r) { openrouter_answers(r); }
};

#define INSTANTIATE_RELAY_BACKENDS(suite)                                                       \
    INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::Values("sqlite", "postgres"),         \
                             [](const auto& info) { return std::string(info.param); })
