// Two real processes, each with two threads, writing and reading one store file at
// the same time: nothing is lost, nothing is counted twice, and no busy error reaches
// a caller. Both processes start on a file they have to prepare.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "support/sqlite_file.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

struct Scenario {
    const char* name;
    bool legacy_file;  // starts from a file with the six original columns
    int iterations;    // per thread; each iteration is six to nine store operations
};

class StoreConcurrency : public ::testing::TestWithParam<Scenario> {};

constexpr int THREADS = 2;
const std::vector<std::string> TAGS = {"A", "B"};

TEST_P(StoreConcurrency, TwoProcessesLoseNothingAndSeeNoBusyErrors) {
    const Scenario& sc = GetParam();
    TempDir dir;
    if (sc.legacy_file) {
        SqliteFile old(dir / "history.db");
        old.exec("CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, ts REAL NOT NULL, "
                 "text TEXT NOT NULL, app TEXT DEFAULT '', duration REAL DEFAULT 0, words INTEGER DEFAULT 0);"
                 "INSERT INTO dictations (ts, text, words) VALUES (1, 'from before', 2);");
    }
    const std::string worker = QUILLORA_BINARY_DIR "/tests/store_worker";
    ProcessOptions options;
    options.timeout = std::chrono::seconds(240);
    std::vector<ProcessResult> results(TAGS.size());
    std::vector<std::thread> runners;
    for (size_t p = 0; p < TAGS.size(); ++p) {
        runners.emplace_back([&, p] {
            results[p] = run_process({worker, dir.path().string(), TAGS[p], std::to_string(sc.iterations),
                                      std::to_string(THREADS)},
                                     options);
        });
    }
    for (auto& r : runners) r.join();
    for (size_t p = 0; p < TAGS.size(); ++p) {
        EXPECT_FALSE(results[p].timed_out) << TAGS[p];
        EXPECT_EQ(results[p].exit_code, 0) << TAGS[p] << ": " << results[p].err;
    }

    SqliteFile db(dir / "history.db");
    // Every add of every thread is there exactly once, with its update.
    std::map<std::string, std::set<int>> seen;
    int rows = 0;
    for (const auto& row : db.rows("SELECT text, polish_ms, status FROM dictations WHERE text != 'from before'")) {
        ++rows;
        const auto space = row[0].rfind(' ');
        const int i = std::stoi(row[0].substr(space + 1));
        seen[row[0].substr(0, space)].insert(i);
        EXPECT_EQ(row[1], i % 3 == 0 ? std::to_string(i) : "0") << row[0];
        EXPECT_EQ(row[2], "ok");
    }
    const int per_label = sc.iterations;
    EXPECT_EQ(rows, static_cast<int>(TAGS.size()) * THREADS * per_label);
    for (const auto& tag : TAGS)
        for (int t = 0; t < THREADS; ++t) {
            const std::string label = tag + "." + std::to_string(t);
            EXPECT_EQ(seen[label].size(), static_cast<size_t>(per_label)) << label;
        }
    if (sc.legacy_file)
        EXPECT_EQ(db.value("SELECT mode || '/' || status FROM dictations WHERE text = 'from before'"), "dictate/ok");

    // Every use was counted once; racing inserts of one phrase made one entry.
    const int total = static_cast<int>(TAGS.size()) * THREADS * per_label;
    EXPECT_EQ(db.value("SELECT used FROM dictionary WHERE phrase = 'counter'"), std::to_string(total));
    EXPECT_EQ(db.value("SELECT count(*) FROM dictionary"), std::to_string(1 + std::min(per_label, 40)));
    EXPECT_EQ(db.value("SELECT count(*) FROM notes"),
              std::to_string(static_cast<int>(TAGS.size()) * THREADS * ((per_label + 9) / 10)));
    EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
}

INSTANTIATE_TEST_SUITE_P(Files, StoreConcurrency,
                         ::testing::Values(Scenario{"new_file", false, 600}, Scenario{"older_file", true, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
