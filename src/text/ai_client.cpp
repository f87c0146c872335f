/*
 * Sends chats and team requests either through the relay or straight to OpenRouter, and turns
 * every outcome into a Result, a Reply or a small JSON object instead of an exception. All traffic
 * passes through _request, which refuses remote addresses that are not https. _request also
 * performs the exchange and maps a transport failure or an unreadable 2xx body to status 0. _relay
 * adds the relay_url base and the team code as a bearer token. chat picks its route at each call,
 * the stored team code first and then the key, and settings are read again for each request.
 * version_numbers and newer compare release texts for the update check.
 */
#include "text/ai_client.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "data/logs.h"
#include "data/secrets.h"
#include "data/settings.h"
#include "util/clock.h"
#include "util/http.h"
#include "util/text.h"

namespace ai {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Used when neither the call nor the openrouter_model setting names a model.
const char* const DEFAULT_OPENROUTER_MODEL = "google/gemini-2.5-flash";

std::string setting_text(const Json& settings, const char* key) {
    auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Strips every trailing slash, so appending a path that starts with '/' never doubles it; "base//"
// becomes "base".
std::string without_trailing_slashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Re-read at every request so a hand edit counts without a restart.
std::string relay_base() { return without_trailing_slashes(setting_text(load_config(), "relay_url")); }

// One exchange. `label` names it in the log; it never holds a secret, and neither
// does libcurl's error text, so the log stays free of codes and keys.
Reply _request(const std::string& label, const std::string& method, const std::string& url,
               const std::optional<Json>& body, const Headers& extra, double timeout_s) {
    // The team code and the key travel as bearer tokens: never over plain HTTP to
    // another machine. A local stand-in server on this machine is fine.
    if (!url_is_https_or_loopback(url)) {
        log_recorder("ai: " + label + " not sent: the address must be https (plain http only to this machine)");
        // An empty Reply has status 0, which callers read as a network failure.
        return {};
    }
    HttpOptions o;
    o.method = method;
    o.url = url;
    o.timeout_s = timeout_s;
    o.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string("Quillora/") + PROGRAM_VERSION}};
    o.headers.insert(o.headers.end(), extra.begin(), extra.end());
    if (body) o.body = dump_json(*body, -1);

    HttpResult r = http_request(o);
    if (!r.transport_ok) {
        log_recorder("ai: " + label + " failed: " + r.error);
        return {};
    }
    Reply reply;
    reply.status = r.status;
    // An empty body keeps the real status with no json, so an empty 401 still reads as a rejected
    // code.
    if (r.body.empty()) return reply;
    Json parsed = parse_json_or_discarded(r.body);
    // Only a 2xx body must parse; an error body that is not JSON keeps its status and simply has
    // no json.
    if (r.status >= 200 && r.status < 300) {
        // A success we cannot read is as good as no answer.
        if (parsed.is_discarded()) {
            log_recorder("ai: " + label + " failed: status " + std::to_string(r.status) + " with a reply that is not JSON");
            return {};
        }
        reply.json = std::move(parsed);
    } else if (!parsed.is_discarded()) {
        reply.json = std::move(parsed);
    }
    return reply;
}

// The reply's `error` field as text; empty when the reply has none.
std::string error_field(const std::optional<Json>& reply) {
    if (!reply || !reply->is_object()) return "";
    auto it = reply->find("error");
    if (it == reply->end() || it->is_null()) return "";
    // A non-string error, such as an object, is passed on as compact JSON text.
    return it->is_string() ? it->get<std::string>() : dump_json(*it, -1);
}

bool is_object(const Reply& r) { return r.json && r.json->is_object(); }

double reported_usd(const Json& reply) {
    auto usage = reply.find("usage");
    if (usage == reply.end() || !usage->is_object()) return 0.0;
    auto usd = usage->find("usd");
    // A missing or non-numeric usage.usd reads as 0, so Result.usd is 0 when the relay reports no
    // cost.
    return usd != usage->end() && usd->is_number() ? usd->get<double>() : 0.0;
}

// choices[0].message.content when every step of that path is there and a text.
std::optional<std::string> openrouter_content(const Json& reply) {
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const Json& first = (*choices)[0];
    if (!first.is_object()) return std::nullopt;
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

Result chat_via_relay(const std::string& code, const Json& messages, const std::string& purpose, int max_tokens,
                      double temperature, double timeout_s, const std::optional<std::string>& model,
                      double start) {
    Json body = Json::object();
    body["purpose"] = purpose;
    body["messages"] = messages;
    body["max_tokens"] = max_tokens;
    body["temperature"] = temperature;
    // The model is sent only when chat passed a non-empty one; otherwise the relay chooses.
    if (model) body["model"] = *model;
    Reply r = _relay("/v1/chat", "POST", body, timeout_s, code);

    Result res;
    // start and now are in seconds; for example, 1.2345 s elapsed becomes 1234 ms after
    // truncation.
    res.ms = static_cast<int64_t>((system_clock().now() - start) * 1000.0);
    // A 200 without a text field falls through to the mapping below; 200 matches none of the named
    // statuses, so it reports upstream with the error text or "200" as detail.
    if (r.status == 200 && is_object(r) && r.json->contains("text")) {
        const Json& text = r.json->at("text");
        if (text.is_string()) {
            res.text = trim(text.get<std::string>());
        } else if (text.is_null()) {
            res.text = "";
        } else {
            res.error = UPSTREAM;
            res.detail = "empty reply";
            return res;
        }
        // A cost is read only on success, so every failed Result has usd 0.
        res.usd = reported_usd(*r.json);
        return res;
    }
    std::string err = error_field(r.json);
    if (r.status == 0) {
        res.error = NETWORK;
    } else if (r.status == 401) {
        res.error = BAD_CODE;
    } else if (r.status == 429) {
        // A code the relay chose replaces rate_limited when one is sent, and reaches the caller as
        // the error itself.
        res.error = err.empty() ? std::string(RATE_LIMITED) : err;
    } else {
        res.error = UPSTREAM;
        res.detail = err.empty() ? std::to_string(r.status) : err;
    }
    return res;
}

Result chat_via_openrouter(const std::string& key, const Json& messages, int max_tokens, double temperature,
                           double timeout_s, const std::optional<std::string>& model, double start) {
    Json settings = load_config();
    // An explicit model wins, then the openrouter_model setting, then the built-in default; an
    // empty setting counts as unset.
    std::string chosen = model ? *model : setting_text(settings, "openrouter_model");
    if (chosen.empty()) chosen = DEFAULT_OPENROUTER_MODEL;
    Json body = Json::object();
    body["model"] = chosen;
    body["messages"] = messages;
    body["max_tokens"] = max_tokens;
    body["temperature"] = temperature;
    body["reasoning"] = Json::object({{"enabled", false}});
    // The referer names the program's own relay, not whatever the user pointed relay_url at.
    Headers headers = {{"Authorization", "Bearer " + key},
                       {"HTTP-Referer", setting_text(default_config(), "relay_url")},
                       {"X-Title", "Quillora"}};
    const std::string path = "/api/v1/chat/completions";
    // The log label holds only the method and path, never the key from the headers.
    Reply r = _request("OpenRouter POST " + path, "POST",
                       without_trailing_slashes(setting_text(settings, "openrouter_url")) + path, body, headers,
                       timeout_s);

    Result res;
    res.ms = static_cast<int64_t>((system_clock().now() - start) * 1000.0);
    // Here a missing, null or non-string content is an "empty reply" failure, unlike the relay
    // route, where a null text is a success.
    if (r.status == 200 && is_object(r)) {
        if (auto content = openrouter_content(*r.json)) {
            res.text = trim(*content);
        } else {
            res.error = UPSTREAM;
            res.detail = "empty reply";
        }
    } else if (r.status == 0) {
        res.error = NETWORK;
    } else if (r.status == 401) {
        res.error = BAD_CODE;
        res.detail = "OpenRouter key rejected";
    } else {
        res.error = UPSTREAM;
        res.detail = std::to_string(r.status);
    }
    return res;
}

// Dot-separated whole numbers; any other piece makes the whole version [0].
std::vector<long long> version_numbers(const std::string& version) {
    std::vector<long long> out;
    for (const std::string& raw : split(version, '.')) {
        std::string piece = trim(raw);
        long long n = 0;
        const char* end = piece.data() + piece.size();
        auto [ptr, ec] = std::from_chars(piece.data(), end, n);
        // from_chars must consume the whole trimmed piece: "1.2.3" gives [1,2,3] and " 1. 2"
        // passes after trimming, while "1.2-beta" or "1..2" gives [0].
        if (piece.empty() || ec != std::errc() || ptr != end) return {0};
        out.push_back(n);
    }
    return out;
}

}  // namespace

std::string mode() {
    // The code is checked first, so a stored code means team even when a key is stored as well.
    if (team_code()) return "team";
    if (openrouter_key()) return "key";
    return "none";
}

Result chat(const Json& messages, const std::string& purpose, int max_tokens, double temperature, double timeout_s,
            const std::optional<std::string>& model) {
    const double start = system_clock().now();
    std::optional<std::string> chosen_model;
    // An empty model text is treated like no model.
    if (model && !model->empty()) chosen_model = model;
    // With a code the relay gets every chat, even when a key is also set.
    if (auto code = team_code())
        return chat_via_relay(*code, messages, purpose, max_tokens, temperature, timeout_s, chosen_model, start);
    if (auto key = openrouter_key())
        return chat_via_openrouter(*key, messages, max_tokens, temperature, timeout_s, chosen_model, start);
    Result res;
    res.error = NO_AI;
    return res;
}

Json me(const std::optional<std::string>& code) {
    Reply r = _relay("/v1/me", "GET", std::nullopt, 8.0, code);
    if (r.status == 200 && is_object(r)) return *r.json;
    Json out = Json::object();
    // Status 0 covers a transport failure and an unreadable 2xx body; a 200 whose body is not an
    // object ends up as http_200.
    if (r.status == 0)
        out["error"] = NETWORK;
    else if (r.status == 401)
        out["error"] = BAD_CODE;
    else
        out["error"] = "http_" + std::to_string(r.status);
    return out;
}

std::optional<Json> team_lists() {
    // No code argument is passed, so the request always carries the stored team code.
    Reply r = _relay("/v1/team", "GET", std::nullopt, 8.0);
    if (r.status == 200 && is_object(r)) return *r.json;
    return std::nullopt;
}

Json save_team_lists(const Json& dictionary, const Json& snippets) {
    Json body = Json::object();
    body["dictionary"] = dictionary;
    body["snippets"] = snippets;
    Reply r = _relay("/v1/team", "PUT", body, 10.0);
    Json out = Json::object();
    if (r.status == 200 && is_object(r)) {
        out["ok"] = true;
        // These are copied after ok is set, so an ok field sent by the relay overrides it.
        for (auto it = r.json->begin(); it != r.json->end(); ++it) out[it.key()] = it.value();
        return out;
    }
    std::string err = error_field(r.json);
    out["ok"] = false;
    // Falls back to http_<status>, for example http_0 after a transport failure.
    out["error"] = err.empty() ? "http_" + std::to_string(r.status) : err;
    return out;
}

std::optional<Json> latest_version() {
    const std::string path = "/v1/version";
    // Goes through _request directly rather than _relay, so no Authorization header is sent.
    Reply r = _request("relay GET " + path, "GET", relay_base() + path, std::nullopt, {}, 6.0);
    if (r.status == 200 && is_object(r)) return *r.json;
    return std::nullopt;
}

// For example, latest "1.10" against current "1.9" compares [1,10] with [1,9] and is newer;
// "1.2.0" is newer than "1.2", but "1.2" is not newer than "1.2.0". An unparsable latest, [0], is
// never newer than a current version that starts at 1 or above.
bool newer(const std::string& latest, const std::string& current) {
    std::vector<long long> a = version_numbers(latest);
    std::vector<long long> b = version_numbers(current);
    // A list that is a prefix of the other is the smaller, as lexicographic order has it.
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

Reply _relay(const std::string& path, const std::string& method, const std::optional<Json>& body, double timeout_s,
             const std::optional<std::string>& code) {
    Headers headers;
    // With no code stored at all the header is left out; the relay refuses with 401.
    if (auto c = code ? code : team_code()) headers.emplace_back("Authorization", "Bearer " + *c);
    return _request("relay " + method + " " + path, method, relay_base() + path, body, headers, timeout_s);
}

}  // namespace ai
