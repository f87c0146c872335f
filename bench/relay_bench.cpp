// The relay's cost per chat: one chat sent straight to a fake upstream on loopback
// against the same chat sent through a real quillora-relay to that upstream (median
// and 95th percentile of each and of the difference), and chats per second with
// several clients at once, on SQLite and on PostgreSQL (a throw-away cluster; one
// relay and two relays sharing it). Prints figures, asserts nothing.
//   build/bench/relay_bench [chats] [seconds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "support/postgres_cluster.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"
#include "util/http.h"
#include "util/json.h"

namespace {

using Clock = std::chrono::steady_clock;

// One request body, serialised once and sent by every chat, so the direct and relayed runs post
// identical bytes.
const std::string BODY = Json{{"purpose", "polish"},
                              {"messages", Json::array({Json{{"role", "system"}, {"content", "Clean up."}},
                                                        Json{{"role", "user"}, {"content", "um so the build is green"}}})},
                              {"max_tokens", 200},
                              {"temperature", 0.1}}
                             .dump();

// Counts as a success only when the transport worked and the reply is 200; any other status is a
// failure. The bearer is "sk-bench" for the upstream and a relay code for a relay.
bool post(const std::string& url, const std::string& code) {
    HttpOptions o;
    o.method = "POST";
    o.url = url;
    o.timeout_s = 30;
    o.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + code}};
    o.body = BODY;
    HttpResult r = http_request(o);
    return r.transport_ok && r.status == 200;
}

struct Figures {
    double median = 0, p95 = 0;
};

// Median at rank n/2 and p95 at n*95/100, clamped to the last index: with 300 samples these are
// indices 150 and 285. Without samples both stay 0.
Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {};
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// Makes n + 5 sequential chats and keeps only the last n. A failed chat is reported but its time
// is still kept.
std::vector<double> timed(const std::string& url, const std::string& code, int n) {
    std::vector<double> ms;
    for (int i = 0; i < n + 5; ++i) {
        auto t0 = Clock::now();
        bool ok = post(url, code);
        double d = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!ok) std::fprintf(stderr, "a chat failed\n");
        if (i >= 5) ms.push_back(d);  // the first few warm up connections and caches
    }
    return ms;
}

// Each client thread posts back to back until `stop`; client i uses `urls[i % size]` and `codes[i
// % size]`, so with two relays and eight codes client 3 goes to relay 1 with code 3. The rate
// counts only successful chats over the wall time up to the end of the joins.
double throughput(const std::vector<std::string>& urls, const std::vector<std::string>& codes, int clients,
                  double seconds) {
    std::atomic<long> done{0}, failed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    auto t0 = Clock::now();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            while (!stop) (post(urls[i % urls.size()], codes[i % codes.size()]) ? done : failed)++;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (failed) std::fprintf(stderr, "%ld chats failed\n", failed.load());
    return static_cast<double>(done) / s;
}

// Starts one relay per database entry; when an entry is repeated, those relays share one database.
void run(const char* name, const std::vector<std::string>& databases, const std::string& upstream_url,
         const std::vector<double>& direct, int chats, double seconds) {
    TempDir dir;
    // The very high per-minute rate keeps the relay's limit out of the figures.
    Json config = {{"upstream_url", upstream_url},
                   {"upstream_key", "sk-bench"},
                   {"rate_per_minute", 100000000},
                   {"threads", 32}};
    std::vector<std::unique_ptr<RelayProcess>> relays;
    std::vector<std::string> urls;
    for (size_t i = 0; i < databases.size(); ++i) {
        relays.push_back(std::make_unique<RelayProcess>(dir / ("r" + std::to_string(i)), config, databases[i]));
        urls.push_back(relays.back()->url() + "/v1/chat");
    }
    // The team and its codes are created through the first relay only; a second relay sees them
    // only through the database they share.
    relays[0]->add_team("bench", 1e9);
    std::vector<std::string> codes;
    for (int i = 0; i < 8; ++i) codes.push_back(relays[0]->add_code("bench", "holder" + std::to_string(i)));

    std::vector<double> via = timed(urls[0], codes[0], chats);
    std::vector<double> overhead;
    // Pairs the i-th relayed chat with the i-th direct chat, so the figures describe the per-pair
    // differences rather than the difference of the medians.
    for (size_t i = 0; i < via.size() && i < direct.size(); ++i) overhead.push_back(via[i] - direct[i]);
    Figures v = figures(via), o = figures(overhead);
    std::printf("%-28s  via relay %6.2f / %6.2f ms   overhead %6.2f / %6.2f ms (median / p95)\n", name, v.median,
                v.p95, o.median, o.p95);
    // Eight codes serve both client counts, so with 32 clients each code is used by four threads.
    for (int clients : {8, 32})
        std::printf("%-28s  %2d clients: %7.0f chats/s\n", name, clients, throughput(urls, codes, clients, seconds));
}

}  // namespace

int main(int argc, char** argv) {
    const int chats = argc > 1 ? std::atoi(argv[1]) : 300;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const std::string reply =
        Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", "So the build is green."}}}}})},
             {"usage", Json{{"prompt_tokens", 20}, {"completion_tokens", 8}, {"cost", 0.00002}}}}
            .dump();
    // The fake upstream returns the same reply to any request.
    LoopbackHttpServer upstream([&](const HttpRequest&) { return HttpResponse::json(200, reply); });
    const std::string upstream_url = upstream.url() + "/api/v1/chat/completions";

    // The direct baseline is measured once and reused for every database case.
    std::vector<double> direct = timed(upstream_url, "sk-bench", chats);
    Figures d = figures(direct);
    std::printf("%-28s  direct    %6.2f / %6.2f ms\n", "fake upstream", d.median, d.p95);

    TempDir dir;
    run("SQLite", {(dir / "relay.db").string()}, upstream_url, direct, chats, seconds);
    PostgresCluster& pg = PostgresCluster::shared();
    // Without a cluster, only the SQLite figures are printed and the program still exits with 0.
    if (!pg.available()) {
        std::printf("PostgreSQL skipped: %s\n", pg.why().c_str());
        return 0;
    }
    const std::string db = pg.new_database();
    run("PostgreSQL, one relay", {db}, upstream_url, direct, chats, seconds);
    const std::string db2 = pg.new_database();
    // Both relays are given the same new database.
    run("PostgreSQL, two relays", {db2, db2}, upstream_url, direct, chats, seconds);
    return 0;
}
