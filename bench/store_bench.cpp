// Store figures: the latency of `add` (one connection, one transaction, one commit
// each) and of `stats()` over 100 000 dictations, spread over two years and, for the
// worst case, all inside the last fortnight. Printed, not asserted.
//
//   store_bench [folder]   (default: a fresh temporary folder, removed afterwards)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data/store.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace {

using Seconds = std::chrono::duration<double>;

struct Summary {
    double median_ms, p95_ms, max_ms, mean_ms;
};

// Works on a sorted copy and picks the quantiles by rank floor(q * n), clamped to the last index:
// with 30 samples the median is index 15 and p95 is index 28.
Summary summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    return {at(0.5), at(0.95), ms.back(), sum / static_cast<double>(ms.size())};
}

// CPU time of the calling thread only, so time spent waiting for a core and work on other threads
// are left out.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall-clock and CPU time of each call. On a shared machine the wall clock includes
// waiting for a core; the CPU time is the work itself.
struct Timings {
    std::vector<double> wall_ms, cpu_ms;
};

void print(const char* what, const Timings& t) {
    const Summary w = summarise(t.wall_ms), c = summarise(t.cpu_ms);
    std::printf("%-42s n=%-4zu wall: median %7.2f  p95 %7.2f  max %7.2f ms | cpu: median %7.2f  p95 %7.2f ms\n", what,
                t.wall_ms.size(), w.median_ms, w.p95_ms, w.max_ms, c.median_ms, c.p95_ms);
}

// Calls `f(i)` for i from 0 to n-1. The CPU reading is taken before the wall clock starts and
// after it stops, so it brackets each call.
template <class F>
Timings time_calls(int n, F&& f) {
    Timings t;
    for (int i = 0; i < n; ++i) {
        const double c0 = thread_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        f(i);
        t.wall_ms.push_back(Seconds(std::chrono::steady_clock::now() - t0).count() * 1000.0);
        t.cpu_ms.push_back(thread_cpu_ms() - c0);
    }
    return t;
}

// Fills the table directly in one transaction: 100 000 calls to add would take
// minutes and measure nothing new.
void fill(const std::filesystem::path& file, int rows, double now, double span_s, unsigned seed) {
    // Writes through SQLite directly rather than through Store. The dictations table must already
    // exist, which is why every caller first runs `store.entries(1)`.
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // One transaction around all inserts, so the rows are committed once.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO dictations (ts, text, app, duration, words, raw, mode, status, transcribe_ms, "
                       "polish_ms) VALUES (?, ?, ?, ?, ?, ?, 'dictate', ?, 350, 600)",
                       -1, &st, nullptr);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> age(0, span_s);
    // Status values 0-2 map to cancelled, empty and raw, and 3-19 to "ok", so about 17 rows in 20
    // are "ok". The app index picks one of the 12 names, the last of which is empty.
    std::uniform_int_distribution<int> words(1, 80), app(0, 11), status(0, 19);
    const char* apps[] = {"Mail", "Slack", "Code", "Terminal", "Firefox", "Notion",
                          "Messages", "Zoom", "Teams", "Discord", "Linear", ""};
    const char* statuses[] = {"cancelled", "empty", "raw"};
    const std::string text = "the quick brown fox jumps over the lazy dog and keeps on running";
    for (int i = 0; i < rows; ++i) {
        const int w = words(rng);
        const int s = status(rng);
        // Timestamps are spread evenly over [now - span, now].
        sqlite3_bind_double(st, 1, now - age(rng));
        sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, apps[app(rng)], -1, SQLITE_STATIC);
        // Duration follows the word count: 80 words give 36 s.
        sqlite3_bind_double(st, 4, w * 0.45);
        sqlite3_bind_int(st, 5, w);
        sqlite3_bind_text(st, 6, text.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, s < 3 ? statuses[s] : "ok", -1, SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Fixed order: open the store, let it create the file, fill it with 100 000 rows (seed 7), warm
// the cache, time 30 calls, then run one more call to print what the stats hold.
void stats_case(const char* what, const std::filesystem::path& folder, double span_s) {
    const double now = wall_time();
    Store store(folder);
    store.entries(1);  // prepares the file
    fill(folder / "history.db", 100000, now, span_s, 7);
    store.stats();  // warm the page cache, as a window that is open would have it
    print(what, time_calls(30, [&](int) { store.stats(); }));
    Json s = store.stats();
    // Prints a few of the computed stats as a check on the data; the top app is shown as "-" when
    // the list is empty.
    std::printf("    count %lld, words %lld, streak %lld, top app %s\n", static_cast<long long>(s["count"].get<int64_t>()),
                static_cast<long long>(s["words"].get<int64_t>()), static_cast<long long>(s["streak"].get<int64_t>()),
                s["top_apps"].empty() ? "-" : s["top_apps"][0]["app"].get<std::string>().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    TempDir tmp;
    // The temporary folder is made even when a folder is given, and it is then left unused.
    const std::filesystem::path base = argc > 1 ? std::filesystem::path(argv[1]) : tmp.path();
    std::printf("store benchmark in %s (targets: add under 5 ms, stats() under 50 ms)\n", base.c_str());

    {
        // Each case uses its own subfolder, so every Store has its own history.db.
        Store store(base / "add");
        store.entries(1);
        print("add, empty file", time_calls(500, [&](int i) {
                  store.add("the quick brown fox number " + std::to_string(i), "Mail", 2.5,
                            {{"raw", "the quick brown fox"}, {"status", "ok"}, {"transcribe_ms", 300}});
              }));
    }
    {
        Store store(base / "add-full");
        store.entries(1);
        // Two years of rows with seed 3, so `add`, `last_text` and `entries` are timed against a
        // full table.
        fill(base / "add-full" / "history.db", 100000, wall_time(), 2 * 365 * 86400.0, 3);
        print("add, 100 000 rows",
              time_calls(300, [&](int i) { store.add("dictation " + std::to_string(i), "Slack", 1.5); }));
        print("last_text, 100 000 rows", time_calls(300, [&](int) { store.last_text(); }));
        print("entries(800), 100 000 rows", time_calls(30, [&](int) { store.entries(800); }));
    }
    stats_case("stats(), 100 000 rows over two years", base / "stats-2y", 2 * 365 * 86400.0);
    // The same 100 000 rows packed into the last 14 days, the worst case for `stats()`.
    stats_case("stats(), 100 000 rows in the last 14 days", base / "stats-14d", 14 * 86400.0);
    return 0;
}
