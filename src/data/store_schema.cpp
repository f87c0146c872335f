#include "data/store_schema.h"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace store_detail {

const std::array<OptionalColumn, 9> OPTIONAL_COLUMNS{{
    {"raw", "TEXT DEFAULT ''"},
    {"mode", "TEXT DEFAULT 'dictate'"},
    {"category", "TEXT DEFAULT ''"},
    {"bundle", "TEXT DEFAULT ''"},
    {"language", "TEXT DEFAULT ''"},
    {"audio", "TEXT DEFAULT ''"},
    {"status", "TEXT DEFAULT 'ok'"},
    {"transcribe_ms", "INTEGER DEFAULT 0"},
    {"polish_ms", "INTEGER DEFAULT 0"},
}};

namespace {

// Earlier versions created the table with these six columns only.
constexpr const char* CREATE_DICTATIONS =
    "CREATE TABLE IF NOT EXISTS dictations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "ts REAL NOT NULL, "
    "text TEXT NOT NULL, "
    "app TEXT DEFAULT '', "
    "duration REAL DEFAULT 0, "
    "words INTEGER DEFAULT 0)";

constexpr const char* CREATE_INDEX = "CREATE INDEX IF NOT EXISTS dictations_ts ON dictations(ts)";

constexpr const char* CREATE_LISTS =
    "CREATE TABLE IF NOT EXISTS dictionary ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "phrase TEXT NOT NULL UNIQUE COLLATE NOCASE, "
    "replacement TEXT DEFAULT '', "
    "source TEXT DEFAULT 'manual', "
    "starred INTEGER DEFAULT 0, "
    "created REAL NOT NULL, "
    "used INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS snippets ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "\"trigger\" TEXT NOT NULL UNIQUE COLLATE NOCASE, "
    "text TEXT NOT NULL, "
    "created REAL NOT NULL, "
    "used INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS notes ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "body TEXT DEFAULT '', "
    "created REAL NOT NULL, "
    "updated REAL NOT NULL, "
    "pinned INTEGER DEFAULT 0)";

void add_missing_columns(Connection& conn) {
    std::set<std::string> present;
    {
        Statement st = conn.prepare("SELECT name FROM pragma_table_info('dictations')");
        while (st.step()) present.insert(st.column_text(0));
    }
    for (const auto& col : OPTIONAL_COLUMNS) {
        if (present.count(col.name)) continue;
        // Names and declarations are the constants above, never caller input.
        std::string sql = std::string("ALTER TABLE dictations ADD COLUMN ") + col.name + " " + col.declaration;
        try {
            conn.exec(sql.c_str());
        } catch (const StoreError& e) {
            // The other process may have added it in between.
            if (std::string(e.what()).find("duplicate column") == std::string::npos) throw;
        }
    }
}

void prepare_file(Connection& conn) {
    // Readers and a writer in the two processes work on the file at once.
    {
        Statement st = conn.prepare("PRAGMA journal_mode=WAL");
        st.run();
    }
    Transaction tx(conn, Transaction::write);
    conn.exec(CREATE_DICTATIONS);
    add_missing_columns(conn);
    conn.exec(CREATE_INDEX);
    conn.exec(CREATE_LISTS);
    tx.commit();
}

}  // namespace

std::shared_ptr<Preparation> preparation_for(const fs::path& file) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<Preparation>> registry;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec) key = fs::absolute(file, ec).lexically_normal();
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[key.string()];
    if (slot) return slot;
    for (auto& [name, prep] : registry) {
        if (!prep) continue;
        std::unique_lock prep_lock(prep->mutex, std::try_to_lock);
        if (!prep_lock.owns_lock() || fs::exists(prep->file, ec)) continue;  // in use
        prep->keeper.reset();
        prep->done.store(false, std::memory_order_release);
    }
    slot = std::make_shared<Preparation>();
    slot->file = key;
    return slot;
}

void prepare_once(Connection& conn, Preparation& preparation) {
    if (preparation.done.load(std::memory_order_acquire)) return;
    std::lock_guard lock(preparation.mutex);
    if (preparation.done.load(std::memory_order_relaxed)) return;
    // Two processes setting up a new file at once: both read it, both want it to
    // themselves to switch it to WAL, and SQLite refuses one of them at once rather
    // than wait into a deadlock. The refused one waits here and tries again.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        try {
            prepare_file(conn);
            break;
        } catch (const StoreError& e) {
            if (!e.is_busy() || std::chrono::steady_clock::now() >= give_up) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!preparation.keeper) {
        Connection keeper(preparation.file);
        keeper.exec("SELECT 1 FROM sqlite_master LIMIT 1");  // maps the log's index
        preparation.keeper.emplace(std::move(keeper));
    }
    preparation.done.store(true, std::memory_order_release);
}

}  // namespace store_detail
