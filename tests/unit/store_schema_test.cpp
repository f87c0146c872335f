// The store file's layout: what a new file gets, how an older file is brought up to
// date without losing rows, and that a failed preparation is tried again.
#include <gtest/gtest.h>

#include <thread>

#include "data/store.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace {

// Expected order of the dictations columns, compared as a whole, so a new column must go here in
// its place. The first six make up the oldest layout that the upgrade cases build, and the rest
// are what an upgrade adds, in this order.
const std::vector<std::string> ALL_COLUMNS = {"id",  "ts",     "text",     "app",    "duration",
                                              "words", "raw",  "mode",     "category", "bundle",
                                              "language", "audio", "status", "transcribe_ms", "polish_ms"};

std::vector<std::string> dictation_columns(SqliteFile& db) {
    return db.column("SELECT name FROM pragma_table_info('dictations')");
}

TEST(StoreSchema, NewFileHasEveryTableColumnAndTheIndex) {
    TempDir dir;
    const auto folder = dir / "not" / "yet";  // created by the first operation
    Store store(folder);
    // Reading entries from a folder that does not exist yet must create the folder and an empty
    // file instead of failing. The checks below then open that file directly.
    EXPECT_EQ(store.entries().size(), 0u);

    SqliteFile db(folder / "history.db");
    // sqlite_sequence is excluded because SQLite creates it on its own for AUTOINCREMENT tables,
    // so it says nothing about the store's schema.
    EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' "
                        "ORDER BY name"),
              (std::vector<std::string>{"dictations", "dictionary", "notes", "snippets"}));
    EXPECT_EQ(dictation_columns(db), ALL_COLUMNS);
    // Declared types and defaults, which older readers of the file rely on.
    EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('dictations') "
                      "WHERE cid >= 6"),
              (std::vector<std::vector<std::string>>{{"raw", "TEXT", "0", "''"},
                                                     {"mode", "TEXT", "0", "'dictate'"},
                                                     {"category", "TEXT", "0", "''"},
                                                     {"bundle", "TEXT", "0", "''"},
                                                     {"language", "TEXT", "0", "''"},
                                                     {"audio", "TEXT", "0", "''"},
                                                     {"status", "TEXT", "0", "'ok'"},
                                                     {"transcribe_ms", "INTEGER", "0", "0"},
                                                     {"polish_ms", "INTEGER", "0", "0"}}));
    // The ts index covers that single column and nothing else.
    EXPECT_EQ(db.column("SELECT name FROM pragma_index_info('dictations_ts')"), (std::vector<std::string>{"ts"}));
    // The WAL journal mode is stored in the database file itself. A separate connection reading
    // "wal" therefore shows the store switched the file, not only its own connection.
    EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.column("SELECT name FROM pragma_table_info('snippets')"),
              (std::vector<std::string>{"id", "trigger", "text", "created", "used"}));
    EXPECT_EQ(db.column("SELECT name FROM pragma_table_info('notes')"),
              (std::vector<std::string>{"id", "body", "created", "updated", "pinned"}));
}

TEST(StoreSchema, DefaultStoreLivesInTheDataFolder) {
    TempDir dir;
    // QUILLORA_HOME is set only for the scope of this test. The store built with no argument takes
    // its folder from it, and both the database and the audio folder sit directly inside that
    // folder.
    ScopedEnv home("QUILLORA_HOME", (dir / "home").string());
    Store store;
    EXPECT_EQ(store.file(), dir / "home" / "history.db");
    EXPECT_EQ(store.audio_dir(), dir / "home" / "audio");
    ASSERT_TRUE(store.add("hello"));
    EXPECT_EQ(SqliteFile(dir / "home" / "history.db").value("SELECT text FROM dictations"), "hello");
}

// One older dictations table with its rows, passed to the upgrade test as a parameter. The lambda
// at the end of INSTANTIATE_TEST_SUITE_P turns name into the test's suffix.
struct LegacyLayout {
    const char* name;
    const char* create;         // the older dictations table
    const char* insert;         // its rows
    const char* expected_mode;  // what the first row reads back with
};

class StoreUpgrade : public ::testing::TestWithParam<LegacyLayout> {};

TEST_P(StoreUpgrade, OlderFileGainsTheMissingColumnsAndKeepsItsRows) {
    const LegacyLayout& layout = GetParam();
    TempDir dir;
    {
        SqliteFile old(dir / "history.db");
        old.exec(layout.create);
        old.exec(layout.insert);
    }
    // Opening the store over the old file must add the missing columns with their defaults instead
    // of rebuilding the table, which would lose the two rows.
    Store store(dir.path());
    Json rows = store.entries();
    ASSERT_EQ(rows.size(), 2u);
    // Entries come newest first, so the ts 2000 row is at index 0 and the ts 1000 row at index 1.
    const Json& first = rows[1];  // the older row
    EXPECT_EQ(first["text"], "hello world");
    EXPECT_EQ(first["app"], "Mail");
    EXPECT_EQ(first["duration"], 2.5);
    EXPECT_EQ(first["words"], 2);
    // The six-column file had no mode column, so its row reads back the column default 'dictate'.
    // The eight-column file keeps the 'handsfree' it stored.
    EXPECT_EQ(first["mode"], layout.expected_mode);
    EXPECT_EQ(first["status"], "ok");
    EXPECT_EQ(first["raw"], "");
    EXPECT_EQ(first["audio"], "");
    EXPECT_EQ(first["transcribe_ms"], 0);
    EXPECT_EQ(first["polish_ms"], 0);
    // has_audio is not one of the columns. It is false here because the row's audio reads as
    // empty.
    EXPECT_FALSE(first["has_audio"]);
    EXPECT_EQ(rows[0]["app"], "");  // a null app reads as empty

    SqliteFile db(dir / "history.db");
    EXPECT_EQ(dictation_columns(db), ALL_COLUMNS);
    // The upgrade creates the ts index as well, and exactly one of it.
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'dictations_ts'"), "1");

    // New rows and the other tables work on the upgraded file.
    ASSERT_TRUE(store.add("after upgrade", "Code", 1, {{"status", "raw"}}));
    // The upgraded file must also serve tables that the older layouts never created, not only the
    // dictations rows.
    EXPECT_TRUE(store.add_word("Quillora"));
    EXPECT_EQ(store.last_text(), "after upgrade");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StoreUpgrade,
    ::testing::Values(
        LegacyLayout{"six_columns",
                     "CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, ts REAL NOT NULL, "
                     "text TEXT NOT NULL, app TEXT DEFAULT '', duration REAL DEFAULT 0, words INTEGER DEFAULT 0)",
                     "INSERT INTO dictations (ts, text, app, duration, words) VALUES (1000, 'hello world', 'Mail', 2.5, 2);"
                     "INSERT INTO dictations (ts, text, app) VALUES (2000, 'later', NULL);",
                     "dictate"},
        // A file from a version in between: two of the later columns exist already.
        LegacyLayout{"eight_columns",
                     "CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, ts REAL NOT NULL, "
                     "text TEXT NOT NULL, app TEXT DEFAULT '', duration REAL DEFAULT 0, words INTEGER DEFAULT 0, "
                     "raw TEXT DEFAULT '', mode TEXT DEFAULT 'dictate')",
                     "INSERT INTO dictations (ts, text, app, duration, words, mode) "
                     "VALUES (1000, 'hello world', 'Mail', 2.5, 2, 'handsfree');"
                     "INSERT INTO dictations (ts, text, app) VALUES (2000, 'later', NULL);",
                     "handsfree"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreSchema, DamagedFileFailsTheCallAndPreparationIsTriedAgain) {
    TempDir dir;
    // 4096 bytes of 'x' do not form a SQLite header, so every attempt to prepare this file fails.
    write_text(dir / "history.db", std::string(4096, 'x'));
    Store store(dir.path());
    // Both calls throw StoreError instead of returning false or an empty list, and the failed
    // preparation is not recorded as done.
    EXPECT_THROW(store.add("lost?"), StoreError);
    EXPECT_THROW(store.entries(), StoreError);

    // Once the file is usable, the next operation prepares it.
    std::filesystem::remove(dir / "history.db");
    // With the damaged file removed, this add prepares a fresh file. If the first failure had been
    // remembered, this add would throw again.
    ASSERT_TRUE(store.add("kept"));
    EXPECT_EQ(store.last_text(), "kept");
}

// Each thread builds its own Store on the same file, so the first calls race to create the tables,
// columns and index. None may fail because another thread changed the schema in between.
TEST(StoreSchema, ConcurrentFirstCallsInOneProcessAllSucceed) {
    TempDir dir;
    constexpr int THREADS = 8, EACH = 20;
    std::vector<std::thread> threads;
    std::vector<std::string> errors(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            try {
                Store store(dir.path());  // a store object of its own, the same file
                // 8 threads times 20 adds give the 160 rows counted at the end.
                for (int i = 0; i < EACH; ++i) store.add("thread " + std::to_string(t));
            } catch (const std::exception& e) {
                errors[t] = e.what();
            }
        });
    }
    for (auto& th : threads) th.join();
    // Each slot holds the message of the exception its own thread caught, or stays empty. A
    // thread's index keeps the writes apart.
    for (const auto& e : errors) EXPECT_EQ(e, "");
    // The limit of 10000 is well above 160, so a limit on entries cannot cut the count.
    EXPECT_EQ(Store(dir.path()).entries(10000).size(), static_cast<size_t>(THREADS * EACH));
}

}  // namespace
