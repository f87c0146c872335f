// Replies of the relay and of OpenRouter, served over loopback HTTP with any status
// and body, through every call of the AI client and the team-list refresh. A reply
// is outside input: whatever it holds ends as a result or an error code.
#include <memory>
#include <mutex>
#include <string>

#include "app/update_check.h"
#include "data/settings.h"
#include "fuzz_support.h"
#include "support/http_server.h"
#include "text/ai_client.h"
#include "text/team_cache.h"

namespace {

std::mutex reply_mu;
HttpResponse reply;

HttpResponse current_reply(const HttpRequest&) {
    std::lock_guard<std::mutex> lock(reply_mu);
    return reply;
}

// The server keeps every request and connection thread until it stops, so a fresh
// one takes over now and then.
LoopbackHttpServer& server() {
    static std::unique_ptr<LoopbackHttpServer> s;
    static int uses = 0;
    if (!s || ++uses % 500 == 0) {
        s.reset();
        s = std::make_unique<LoopbackHttpServer>(current_reply);
        Json cfg = default_config();
        cfg["relay_url"] = s->url();
        cfg["openrouter_url"] = s->url();
        save_config(cfg);
    }
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    (void)fuzz_home();
    static const int statuses[] = {200, 200, 200, 401, 404, 429, 500, 502};
    {
        std::lock_guard<std::mutex> lock(reply_mu);
        reply = HttpResponse::json(statuses[data[0] % 8], std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    }
    server();
    const bool team_mode = data[1] & 1;
    ScopedEnv code{"QUILLORA_TEAM_CODE", team_mode ? std::optional<std::string>("fuzz-code") : std::nullopt};
    ScopedEnv key{"OPENROUTER_API_KEY", "fuzz-key"};
    const Json messages = Json::array({{{"role", "user"}, {"content", "hello"}}});
    switch ((data[1] >> 1) % 6) {
        case 0: {
            const ai::Result r = ai::chat(messages, "polish", 200, 0.1, 5.0);
            FUZZ_CHECK(r.text.has_value() != r.error.has_value());
            break;
        }
        case 1:
            FUZZ_CHECK(ai::me().is_object());
            break;
        case 2:
            if (auto lists = ai::team_lists()) (void)lists->dump();
            break;
        case 3:
            if (auto v = ai::latest_version()) (void)ai::newer(latest_of(*v));
            break;
        case 4:
            (void)ai::save_team_lists(Json::array(), Json::array());
            break;
        default:
            try {
                if (auto fresh = team::refresh()) {
                    const Json team = team::cached();
                    FUZZ_CHECK(team["dictionary"].is_array() && team["snippets"].is_array());
                }
            } catch (const std::runtime_error&) {
                // Only a failed write of team.json may throw; the folder is private and writable.
                FUZZ_CHECK(false);
            }
    }
    return 0;
}
