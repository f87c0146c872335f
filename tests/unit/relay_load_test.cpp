// Caps and rate limits under 200 concurrent chats from several codes, against real
// relay processes (two instances sharing the database on PostgreSQL): every chat is
// answered, the booked total is the sum of the replies' costs, nothing stays
// reserved, and no code spends past its cap by more than one chat's estimate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/relay_fixture.h"
#include "util/clock.h"
#include "util/http.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
    long status = 0;
    std::string error;
    double usd = 0;
    std::string code;
};

Outcome post_chat(const std::string& base, const std::string& code) {
    HttpOptions o;
    o.method = "POST";
    o.url = base + "/v1/chat";
    o.timeout_s = 60;
    o.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + code}};
    o.body = Json{{"purpose", "polish"},
                  {"messages", Json::array({Json{{"role", "user"}, {"content", "a short dictation to clean"}}})},
                  {"max_tokens", 100},
                  {"temperature", 0.1}}
                 .dump();
    HttpResult r = http_request(o);
    Outcome out;
    out.status = r.transport_ok ? r.status : 0;
    out.code = code;
    Json j = parse_json_or_discarded(r.body);
    if (j.is_object() && j.contains("error") && j["error"].is_string()) out.error = j["error"];
    if (out.status == 200) out.usd = j["usage"]["usd"].get<double>();
    return out;
}

// Every chat at once, each on its own thread, spread over the relays.
std::vector<Outcome> burst(const std::vector<std::string>& relays, const std::vector<std::string>& codes, int chats) {
    std::vector<Outcome> out(static_cast<size_t>(chats));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < chats; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go) std::this_thread::yield();
            out[static_cast<size_t>(i)] = post_chat(relays[i % relays.size()], codes[i % codes.size()]);
        });
    }
    while (ready < chats) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    return out;
}

class RelayLoadTest : public RelayFixture {
protected:
    std::vector<std::unique_ptr<RelayProcess>> relays;
    std::vector<std::string> urls;
    std::atomic<int> upstream_calls{0};

    // One relay on SQLite; two sharing the database on PostgreSQL.
    void start_relays(const Json& config) {
        relays.clear();
        urls.clear();
        const int n = GetParam() == "postgres" ? 2 : 1;
        for (int i = 0; i < n; ++i) {
            relays.push_back(another_relay(config));
            urls.push_back(relays.back()->url());
        }
        // Costs vary from reply to reply, each below the chat's estimate.
        openrouter.set_handler([this](const HttpRequest&) {
            int k = ++upstream_calls;
            HttpResponse r = upstream_reply("Clean text.", Json{{"cost", 0.00004 * (1 + k % 5)}});
            r.delay = 5ms;
            return r;
        });
    }
};

TEST_P(RelayLoadTest, TheCapHoldsUnderTwoHundredConcurrentChatsAndEveryCentIsBooked) {
    start_relays(relay_config());
    RelayProcess& admin = *relays[0];
    const double cap = 0.004;
    admin.add_team("load", cap);
    std::vector<std::string> codes;
    for (int i = 0; i < 4; ++i) codes.push_back(admin.add_code("load", "holder" + std::to_string(i), i == 0));

    std::vector<Outcome> outcomes = burst(urls, codes, 200);

    std::map<std::string, double> replied;
    int ok = 0, capped = 0;
    for (const Outcome& o : outcomes) {
        if (o.status == 200) {
            ++ok;
            replied[o.code] += o.usd;
        } else if (o.status == 429 && o.error == "daily_limit") {
            ++capped;
        } else {
            ADD_FAILURE() << "status " << o.status << " error " << o.error;
        }
    }
    EXPECT_EQ(ok + capped, 200);
    EXPECT_GT(capped, 0) << "the burst was meant to exceed the caps";
    EXPECT_EQ(upstream_calls.load(), ok);

    HttpOptions o;
    o.url = urls.back() + "/v1/admin/users";
    o.headers = {{"Authorization", "Bearer " + codes[0]}};
    HttpResult r = http_request(o);
    ASSERT_EQ(r.status, 200);
    Json users = Json::parse(r.body)["users"];
    ASSERT_EQ(users.size(), 4u);
    // The estimate of one chat: 100 completion tokens and the prompt, at the test's
    // prices. A chat is admitted only while booked plus reserved is below the cap, and
    // every reply costs less than its estimate, so no code ends a full estimate past it.
    const double estimate = 100 * 0.002 / 1000 + 40 * 0.001 / 1000;
    int64_t calls = 0;
    for (size_t i = 0; i < users.size(); ++i) {
        SCOPED_TRACE(users[i]["holder"].get<std::string>());
        const double used = users[i]["used_usd"];
        EXPECT_NEAR(used, replied[codes[i]], 1e-9);
        EXPECT_EQ(users[i]["reserved_usd"], 0.0);
        EXPECT_LT(used, cap + estimate);
        calls += users[i]["calls"].get<int64_t>();
    }
    EXPECT_EQ(calls, ok);
}

TEST_P(RelayLoadTest, TheMinuteLimitHoldsUnderConcurrentChats) {
    start_relays(relay_config(Json{{"rate_per_minute", 25}}));
    relays[0]->add_team("rate", 100.0);
    const std::string code = relays[0]->add_code("rate", "Eve");
    // Should the wall clock's minute turn during the burst the window restarts, and the
    // burst is tried again with a fresh code.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto minute = static_cast<int64_t>(wall_time() / 60);
        std::vector<Outcome> outcomes =
            burst(urls, {attempt == 0 ? code : relays[0]->add_code("rate", "Fay")}, 80);
        if (static_cast<int64_t>(wall_time() / 60) != minute) continue;
        int ok = 0, limited = 0;
        for (const Outcome& o : outcomes) {
            if (o.status == 200) ++ok;
            else if (o.status == 429 && o.error == "rate_limited") ++limited;
            else ADD_FAILURE() << "status " << o.status << " error " << o.error;
        }
        EXPECT_EQ(ok, 25);
        EXPECT_EQ(limited, 55);
        break;
    }
}

INSTANTIATE_RELAY_BACKENDS(RelayLoadTest);

}  // namespace
