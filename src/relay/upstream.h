#pragma once
// One chat forwarded to the chat-completions upstream (OpenRouter or a compatible
// server) and the cost it is booked at. Blocks the calling server thread for up to
// the configured time limit; any thread may call it.
#include <optional>
#include <string>

#include "relay/relay_config.h"
#include "relay/relay_store.h"
#include "util/json.h"

namespace relay {

struct ChatCall {
    std::string model;
    Json messages;  // validated list of {role, content}
    int max_tokens = 0;
    double temperature = 0.2;
    std::string key;  // the team's upstream key; never logged
};

struct UpstreamAnswer {
    bool ok = false;
    std::string text;    // the model's reply when ok
    std::string detail;  // why not, short, for the client's `detail`
    std::string log;     // why not, in full, for the relay's log; never holds the key
    Nanos cost = 0;      // what the chat is booked at (also after a failure that was charged)
    int64_t prompt_tokens = 0, completion_tokens = 0;
};

// What a chat may cost at most: the prompt's length in tokens (about four bytes
// each) and `max_tokens` of completion, at the configured price.
Nanos estimate_cost(const RelayConfig& config, const Json& messages, int max_tokens);

UpstreamAnswer call_upstream(const RelayConfig& config, const ChatCall& call);

}  // namespace relay
