// The relay's side of the wire: what clients send it (chat requests, team lists,
// the bearer header) and what the chat-completions upstream answers, served over
// loopback HTTP with any status and body. Bad input becomes a 400 detail or a
// failed answer; nothing crashes.
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "fuzz_support.h"
#include "relay/relay_config.h"
#include "relay/request_checks.h"
#include "relay/upstream.h"
#include "support/http_server.h"

namespace {

std::mutex reply_mu;
HttpResponse reply;

// The server keeps every request and connection thread until it stops, so a fresh
// one takes over now and then.
const std::string& upstream_url() {
    static std::unique_ptr<LoopbackHttpServer> s;
    static std::string url;
    static int uses = 0;
    if (!s || ++uses % 500 == 0) {
        s.reset();
        s = std::make_unique<LoopbackHttpServer>([](const HttpRequest&) {
            std::lock_guard<std::mutex> lock(reply_mu);
            return reply;
        });
        url = s->url() + "/api/v1/chat/completions";
    }
    return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            const int limit = 1 + data[0] / 4 * 100;
            auto checked = relay::check_chat_request(body, limit);
            if (auto* chat = std::get_if<relay::ChatRequest>(&checked)) {
                FUZZ_CHECK(chat->messages.is_array() && !chat->messages.empty());
                FUZZ_CHECK(chat->max_tokens <= limit);
                (void)chat->messages.dump();
            }
            break;
        }
        case 1: {
            auto checked = relay::check_lists_request(body);
            if (auto* lists = std::get_if<relay::ListsRequest>(&checked)) {
                FUZZ_CHECK(lists->dictionary.is_array() && lists->snippets.is_array());
                (void)lists->dictionary.dump();
            }
            break;
        }
        case 2:
            if (auto code = relay::bearer_code(body)) FUZZ_CHECK(code->find_first_of("\r\n") == std::string::npos);
            break;
        default: {
            static const int statuses[] = {200, 200, 200, 400, 401, 402, 429, 500, 502, 503};
            {
                std::lock_guard<std::mutex> lock(reply_mu);
                reply = HttpResponse::json(statuses[data[0] / 4 % 10], body);
            }
            relay::RelayConfig config;
            config.upstream_url = upstream_url();
            config.upstream_timeout_s = 5.0;
            relay::ChatCall call;
            call.model = "fuzz/model";
            call.messages = Json::array({{{"role", "user"}, {"content", "hello"}}});
            call.max_tokens = 100;
            call.key = "fuzz-key";
            const relay::UpstreamAnswer answer = relay::call_upstream(config, call);
            FUZZ_CHECK(answer.cost >= 0);
            FUZZ_CHECK(answer.log.find("fuzz-key") == std::string::npos);
        }
    }
    return 0;
}
