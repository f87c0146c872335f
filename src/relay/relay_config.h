#pragma once
// The relay's configuration: a JSON file given with --config (or
// QUILLORA_RELAY_CONFIG) plus the environment. The upstream key may sit in the file
// only when no one but its owner can read it (mode 0600), or come from the
// environment (QUILLORA_RELAY_UPSTREAM_KEY); it is never written anywhere else.
// Loaded once on the main thread; read-only afterwards, so any thread may read it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/json.h"

namespace relay {

struct RelayConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a team's configuration may set; unset parts fall back to the relay's defaults.
struct TeamSettings {
    std::map<std::string, std::string> models;  // purpose -> model; "default" for other purposes
    std::optional<std::vector<std::string>> allowed_models;  // models a client may ask for
    std::string upstream_key;                                // the team's own key, when it has one
};

struct RelayConfig {
    std::string host = "127.0.0.1";
    int port = 8787;
    std::string database = "relay.db";
    // The chat-completions address; any compatible server will do.
    std::string upstream_url = "https://openrouter.ai/api/v1/chat/completions";
    std::string upstream_key;
    double upstream_timeout_s = 60.0;
    // Merged into every upstream request: asks OpenRouter to report the cost.
    Json upstream_extra = Json{{"usage", Json{{"include", true}}}, {"reasoning", Json{{"enabled", false}}}};
    // Price in dollars per thousand tokens, for estimates and for upstreams that
    // report tokens but no cost.
    double prompt_usd_per_1k = 0.0003;
    double completion_usd_per_1k = 0.0025;
    int64_t rate_per_minute = 30;  // chats per code and minute
    int max_tokens = 4000;         // larger requests are cut to this
    TeamSettings defaults;
    std::map<std::string, TeamSettings> teams;
    Json version;  // {latest, notes, url}
    std::string tls_cert, tls_key;
    int threads = 32;

    // The model for `purpose` in `team`, the client's `requested` one when the team allows it.
    std::string model_for(const std::string& team, const std::string& purpose,
                          const std::optional<std::string>& requested) const;
    // The key the team's chats go upstream with.
    const std::string& key_for(const std::string& team) const;
};

// Defaults, then the file (when given), then the environment. Throws
// RelayConfigError with a message naming the file and the key at fault.
RelayConfig load_relay_config(const std::optional<std::filesystem::path>& file);

}  // namespace relay
