/*
 * Builds the chat-completions request for one relayed chat, sends it through the shared HTTP
 * helper, and turns the reply into an UpstreamAnswer. That answer carries the text, a short and a
 * full failure reason, token counts and a booked cost. booked_cost tries three sources in turn:
 * the upstream's reported cost, then the token counts at the configured prices, then a fallback
 * passed in by the caller. call_upstream chooses that fallback by outcome. A readable answer falls
 * back to the estimate and every failure falls back to zero, so a failure is charged only at what
 * the upstream itself reports.
 */
#include "relay/upstream.h"

#include <cmath>

#include "data/version.h"
#include "util/http.h"

namespace relay {
namespace {

Nanos price(double tokens, double usd_per_1k) { return usd_to_nanos(tokens * usd_per_1k / 1000.0); }

int64_t count_of(const Json& usage, const char* key) {
    auto it = usage.find(key);
    // A missing, non-numeric or negative count reads as 0, and a fractional count is truncated, so
    // 12.9 becomes 12.
    return it != usage.end() && it->is_number() && it->get<double>() >= 0 ? static_cast<int64_t>(it->get<double>()) : 0;
}

// The cost of a finished exchange: the upstream's own figure (OpenRouter's usage
// accounting) when it gives one, else the token counts at the configured price, else
// the estimate (an upstream that reports nothing is booked at the most it could cost).
Nanos booked_cost(const RelayConfig& config, const Json& reply, Nanos estimate, UpstreamAnswer& answer) {
    // usage is only looked up in an object; for anything else the comparison with reply.end()
    // below sends the call straight to the fallback.
    auto usage = reply.is_object() ? reply.find("usage") : reply.end();
    if (usage == reply.end() || !usage->is_object()) return estimate;
    // The counts are filled in before a cost is chosen, so they reach the answer whichever rule
    // books it.
    answer.prompt_tokens = count_of(*usage, "prompt_tokens");
    answer.completion_tokens = count_of(*usage, "completion_tokens");
    // A reported cost wins even when token counts are also present; a negative or non-numeric cost
    // is skipped and the next rule applies.
    if (auto cost = usage->find("cost"); cost != usage->end() && cost->is_number() && cost->get<double>() >= 0)
        return usd_to_nanos(cost->get<double>());
    // Prices the tokens when either key is present, even if its value was unreadable and counted
    // as 0; for example, prompt_tokens 1000 alone at 0.5 per 1k books 0.5 USD.
    if (usage->contains("prompt_tokens") || usage->contains("completion_tokens"))
        return price(static_cast<double>(answer.prompt_tokens), config.prompt_usd_per_1k) +
               price(static_cast<double>(answer.completion_tokens), config.completion_usd_per_1k);
    return estimate;
}

std::optional<std::string> content_of(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        return std::nullopt;
    auto message = (*choices)[0].find("message");
    if (message == (*choices)[0].end() || !message->is_object()) return std::nullopt;
    auto content = message->find("content");
    if (content == message->end()) return std::nullopt;
    // A null content is an empty reply rather than a missing message; content of any other
    // non-string type counts as no message.
    if (content->is_null()) return std::string();
    if (!content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

}  // namespace

Nanos estimate_cost(const RelayConfig& config, const Json& messages, int max_tokens) {
    size_t bytes = 0;
    for (const Json& m : messages)
        if (m.is_object() && m.contains("content") && m["content"].is_string())
            bytes += m["content"].get_ref<const std::string&>().size();
    // Counts one token per four bytes of string content, rounded up, plus eight per message; two
    // messages of 10 and 30 bytes give ceil(40/4) + 16 = 26. A message without string content adds
    // only its eight.
    double prompt_tokens = std::ceil(static_cast<double>(bytes) / 4.0) + 8.0 * static_cast<double>(messages.size());
    // The completion is priced as if the whole max_tokens were used.
    return price(prompt_tokens, config.prompt_usd_per_1k) + price(max_tokens, config.completion_usd_per_1k);
}

UpstreamAnswer call_upstream(const RelayConfig& config, const ChatCall& call) {
    UpstreamAnswer answer;
    const Nanos estimate = estimate_cost(config, call.messages, call.max_tokens);
    // The configured extra fields form the base, so the four fields written next override any
    // fields of the same name in it.
    Json body = config.upstream_extra.is_object() ? config.upstream_extra : Json::object();
    body["model"] = call.model;
    body["messages"] = call.messages;
    body["max_tokens"] = call.max_tokens;
    body["temperature"] = call.temperature;

    HttpOptions o;
    o.method = "POST";
    o.url = config.upstream_url;
    o.timeout_s = config.upstream_timeout_s;
    o.total_timeout_s = config.upstream_timeout_s;
    o.body = dump_json(body, -1);
    o.headers = {{"Content-Type", "application/json"},
                 {"User-Agent", std::string("quillora-relay/") + PROGRAM_VERSION},
                 {"X-Title", "Quillora"}};
    // With an empty key no Authorization header is sent at all.
    if (!call.key.empty()) o.headers.emplace_back("Authorization", "Bearer " + call.key);
    HttpResult r = http_request(o);
    if (!r.transport_ok) {
        // Nothing came back, so nothing is known to be charged.
        answer.detail = "upstream unreachable";
        // The transport error text goes only to the log; detail stays short for the client.
        answer.log = "upstream unreachable: " + r.error;
        return answer;
    }
    Json reply = parse_json_or_discarded(r.body);
    if (r.status != 200) {
        answer.detail = "upstream status " + std::to_string(r.status);
        // An error status is booked only at what its usage reports, with 0 as the fallback, so an
        // error without usage costs nothing.
        answer.cost = reply.is_object() && reply.contains("usage") ? booked_cost(config, reply, 0, answer) : 0;
        return answer;
    }
    // This test comes after the status check, so a non-JSON error body is reported by its status
    // instead.
    if (reply.is_discarded()) {
        answer.detail = "upstream reply is not JSON";
        return answer;
    }
    auto content = content_of(reply);
    if (!content) {
        // Booked only at what the upstream says it charged.
        answer.cost = booked_cost(config, reply, 0, answer);
        answer.detail = "upstream reply without a message";
        return answer;
    }
    // Only here is the estimate the fallback: a delivered answer that reports no usage is booked
    // at its maximum.
    answer.cost = booked_cost(config, reply, estimate, answer);
    answer.ok = true;
    answer.text = *content;
    return answer;
}

}  // namespace relay
