#pragma once
// Checks of what clients send the relay: the chat request, the team lists and the
// bearer header. Pure functions, callable from any thread. A failed check gives the
// text the client sees under `detail` in a 400 reply.
#include <optional>
#include <string>
#include <variant>

#include "util/json.h"

namespace relay {

struct ChatRequest {
    std::string purpose = "polish";
    Json messages;  // a non-empty list of {role, content}, other keys dropped
    int max_tokens = 1200;
    double temperature = 0.2;
    std::optional<std::string> model;
};

struct BadInput {
    std::string detail;
};

// `limit_tokens` caps max_tokens (a larger request is cut, not refused).
std::variant<ChatRequest, BadInput> check_chat_request(const std::string& body, int limit_tokens);

struct ListsRequest {
    Json dictionary;  // [{phrase, replacement}], other keys dropped
    Json snippets;    // [{trigger, text}]
};

std::variant<ListsRequest, BadInput> check_lists_request(const std::string& body);

// The code of an "Authorization: Bearer <code>" value; none for anything else.
std::optional<std::string> bearer_code(const std::string& header);

}  // namespace relay
