// Team and AI access, the administrators' calls, and updates. The relay calls
// block the worker for up to their time limits.
#include "data/requests.h"
#include "data/secrets.h"
#include "data/settings.h"
#include "data/version.h"
#include "text/ai_client.h"
#include "text/team_cache.h"
#include "util/utf8.h"
#include "window/api.h"

namespace {

// Seconds the admin users relay call may take.
constexpr double kAdminTimeout = 8.0;

// The "error" member as text: a string as is, any other non-null value in its JSON form (403 gives
// "403"); "" means no error.
std::string error_of(const Json& answer) {
    if (!answer.is_object()) return "";
    auto it = answer.find("error");
    if (it == answer.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// The value only when it is a string, so a number or an object from the server falls back instead
// of reaching the page.
Json text_or(const Json& record, const char* key, Json fallback) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return fallback;
    return *it;
}

}  // namespace

// local_only skips ai::me(), which asks the relay; boot passes true so start-up does not wait on
// the network.
Json Api::team_status(bool local_only) {
    const auto code = team_code();
    Json out = Json::object();
    out["mode"] = ai::mode();
    out["code_set"] = code.has_value();
    out["key_set"] = openrouter_key().has_value();
    out["relay"] = load_config()["relay_url"];
    out["me"] = nullptr;
    if (!local_only && code) out["me"] = ai::me();
    return out;
}

Json Api::set_team_code(const std::string& code_text) {
    // The code is checked with the server before anything is saved: a wrong code and an
    // unreachable server each get their own message and save nothing.
    const std::string code = utf8_trim(code_text);
    if (code.empty()) return Json{{"ok", false}, {"error", "Enter the code Querlin gave you."}};
    Json answer = ai::me(code);
    const std::string error = error_of(answer);
    if (error == ai::BAD_CODE)
        return Json{{"ok", false}, {"error", "That code isn't right. Check it and try again."}};
    if (!error.empty())
        return Json{{"ok", false},
                    {"error", "Couldn't reach the Quillora server. Check your internet and try again."}};
    // The secret is saved before the agent's request is written and before the local refresh,
    // whose failure leaves the call successful.
    save_secret("team_code", code);
    write_request("refresh-team");
    try {
        team::refresh();
    } catch (const std::exception&) {
        // The agent fetches them too, on the request just written.
    }
    return Json{{"ok", true}, {"me", answer}};
}

void Api::clear_team_code() { save_secret("team_code", ""); }

Json Api::set_own_key(const std::string& key) {
    const std::string trimmed = utf8_trim(key);
    save_secret("openrouter_key", trimmed);
    return Json{{"ok", true}, {"key_set", !trimmed.empty()}};
}

Json Api::team_lists() {
    // An empty refresh falls back to the lists cached before.
    if (auto fresh = team::refresh()) return *fresh;
    return team::cached();
}

Json Api::save_team_lists(const Json& dictionary, const Json& snippets) {
    // A null list from the page is saved as an empty array.
    return team::save(dictionary.is_null() ? Json::array() : dictionary,
                      snippets.is_null() ? Json::array() : snippets);
}

Json Api::admin_users() {
    ai::Reply reply = ai::_relay("/v1/admin/users", "GET", std::nullopt, kAdminTimeout);
    // A 200 without a JSON body yields null; any other status comes back as {"error": status}.
    if (reply.status == 200) return reply.json ? *reply.json : Json(nullptr);
    return Json{{"error", reply.status}};
}

Json Api::version() {
    const auto latest = ai::latest_version();
    // A missing or non-object answer counts as an empty record, so every field takes its fallback.
    const Json record = latest && latest->is_object() ? *latest : Json::object();
    const Json latest_text = text_or(record, "latest", nullptr);
    Json out = Json::object();
    out["current"] = PROGRAM_VERSION;
    out["latest"] = latest_text;
    // newer stays false when no latest version came back as text.
    out["newer"] = latest_text.is_string() && ai::newer(latest_text.get<std::string>());
    out["notes"] = text_or(record, "notes", "");
    out["url"] = text_or(record, "url", "");
    return out;
}

Json Api::install_update() {
    const auto latest = ai::latest_version();
    const Json record = latest && latest->is_object() ? *latest : Json::object();
    const Json url = text_or(record, "url", "");
    const Json latest_text = text_or(record, "latest", "");
    // Both fallbacks are "", so get_ref and get always see text; the update is requested only with
    // a non-empty URL and a newer version, and the agent installs it.
    if (url.get_ref<const std::string&>().empty() || !ai::newer(latest_text.get<std::string>()))
        return Json{{"ok", false}, {"error", "You're on the latest version."}};
    write_request("update");
    return Json{{"ok", true}};
}
