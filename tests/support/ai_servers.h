#pragma once
// A private data folder whose settings send the relay's and OpenRouter's requests
// to two loopback servers, with no team code or key in the environment.
#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "util/json.h"

// The relay's answer to a chat: {"text": text}.
inline HttpResponse relay_reply(const std::string& text) {
    return HttpResponse::json(200, Json{{"text", text}}.dump());
}

class AiServersTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv home_env{"QUILLORA_HOME", home.path().string()};
    ScopedEnv code_env{"QUILLORA_TEAM_CODE", std::nullopt};
    ScopedEnv key_env{"OPENROUTER_API_KEY", std::nullopt};
    LoopbackHttpServer relay{nullptr};
    LoopbackHttpServer openrouter{nullptr};

    // config.json with both base addresses, then the keys of `extra`.
    void write_config(const std::string& relay_url, const std::string& openrouter_url,
                      const Json& extra = Json::object()) {
        Json cfg = Json::object();
        cfg["relay_url"] = relay_url;
        cfg["openrouter_url"] = openrouter_url;
        for (auto it = extra.begin(); it != extra.end(); ++it) cfg[it.key()] = it.value();
        write_text(home / "config.json", dump_json(cfg));
    }
    void relay_answers(const HttpResponse& r) {
        relay.set_handler([r](const HttpRequest&) { return r; });
    }
    void openrouter_answers(const HttpResponse& r) {
        openrouter.set_handler([r](const HttpRequest&) { return r; });
    }
};
