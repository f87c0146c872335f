#pragma once
// The only road to a language model and to the relay. Two ways out: with a team code
// everything goes to the relay (which holds the provider's key and the daily cap);
// without one but with the user's own OpenRouter key, chat goes straight there.
// Nothing here throws on a network problem: a dictation must come back when the
// network does not, so every failure becomes a status or an error code.
#include <cstdint>
#include <optional>
#include <string>

#include "data/version.h"
#include "util/json.h"

namespace ai {

// Error codes the HUD and the window have texts for. A relay 429 may pass on other
// codes it chose; `me` and `save_team_lists` also give "http_<status>".
inline constexpr const char* NO_AI = "no_ai";
inline constexpr const char* NETWORK = "network";
inline constexpr const char* BAD_CODE = "bad_code";
inline constexpr const char* DAILY_LIMIT = "daily_limit";
inline constexpr const char* RATE_LIMITED = "rate_limited";
inline constexpr const char* UPSTREAM = "upstream";
// Set by the dictation pipeline when a reply fails its acceptance test.
inline constexpr const char* REJECTED = "rejected";

// Outcome of one chat call.
struct Result {
    std::optional<std::string> text;   // the reply, trimmed; absent when the call failed
    std::optional<std::string> error;  // one of the codes above, or a relay's own 429 code
    std::string detail;                // status number, relay error text, "empty reply", ...
    int64_t ms = 0;                    // start of the call to the answer; 0 when nothing was sent
    double usd = 0.0;                  // cost the relay reported
    bool ok() const { return text.has_value() && !error.has_value(); }
};

// Status 0 stands for a transport failure (no connection, time-out, a 2xx body
// that is not JSON); `json` is absent for an empty or unparsable body.
struct Reply {
    long status = 0;
    std::optional<Json> json;
};

// "team" with a team code, else "key" with an OpenRouter key, else "none". Both are
// looked up anew, so a code saved by the window counts at the next request.
std::string mode();

// `messages` is a list of {role, content} records. `model` empty or absent lets the
// relay choose, or picks the `openrouter_model` setting in key mode.
Result chat(const Json& messages, const std::string& purpose = "polish", int max_tokens = 1200,
            double temperature = 0.2, double timeout_s = 15.0,
            const std::optional<std::string>& model = std::nullopt);

// The relay's record about `code` (the stored code when absent), or {"error": code}
// with "network", "bad_code" or "http_<status>".
Json me(const std::optional<std::string>& code = std::nullopt);

// The team's shared dictionary and snippets as the relay sends them; none on any failure.
std::optional<Json> team_lists();

// Replaces the team lists on the relay (administrators only):
// {"ok": true, ...the relay's fields} or {"ok": false, "error": code}.
Json save_team_lists(const Json& dictionary, const Json& snippets);

// {latest, notes, url} from the relay, or none. Sent without the team code.
std::optional<Json> latest_version();

// Whether version text `latest` is above `current`, comparing dot-separated whole
// numbers; a text with any other piece counts as version 0.
bool newer(const std::string& latest, const std::string& current = PROGRAM_VERSION);

// One request to the relay at `relay_url` + `path`, authorised with `code` (the
// stored team code when absent). Used inside this client and by the window's
// pass-through calls (the administrators' user list).
Reply _relay(const std::string& path, const std::string& method = "GET",
             const std::optional<Json>& body = std::nullopt, double timeout_s = 10.0,
             const std::optional<std::string>& code = std::nullopt);

}  // namespace ai
