/*
 * Implements RelayStore on one SQLite connection. Calls within this process are serialized by mu_,
 * while BEGIN IMMEDIATE and the busy timeout order writes against other connections to the same
 * file. Stmt wraps each prepared statement and turns every SQLite error into RelayStoreError, and
 * Transaction rolls back whatever is not committed. relay_days holds one row per code and UTC day
 * with booked and reserved nanodollars, the count of finished calls, and the current rate minute
 * with its request count; in this file only admit and settle write it. Team lists are kept as one
 * JSON text on the team row.
 */
#include "relay/sqlite_store.h"

#include <sqlite3.h>

#include <utility>

namespace relay {
namespace {

// Tables are created only when missing, so an existing file keeps its data. minute starts at -1,
// which never equals a real minute, so the first request of a day opens a new rate window.
const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS relay_teams(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  cap_nanos INTEGER NOT NULL,
  lists TEXT,
  lists_updated REAL,
  created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS relay_codes(
  id INTEGER PRIMARY KEY,
  team_id INTEGER NOT NULL REFERENCES relay_teams(id),
  holder TEXT NOT NULL,
  admin INTEGER NOT NULL,
  hash TEXT NOT NULL UNIQUE,
  disabled INTEGER NOT NULL DEFAULT 0,
  created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS relay_days(
  code_id INTEGER NOT NULL REFERENCES relay_codes(id),
  day TEXT NOT NULL,
  booked_nanos INTEGER NOT NULL DEFAULT 0,
  reserved_nanos INTEGER NOT NULL DEFAULT 0,
  calls INTEGER NOT NULL DEFAULT 0,
  minute INTEGER NOT NULL DEFAULT -1,
  minute_count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(code_id, day));
)sql";

// The column order is what code_row reads (0 to 6). The trailing space lets a WHERE clause be
// appended directly.
const char* const CODE_COLUMNS =
    "SELECT c.id, c.team_id, t.name, c.holder, c.admin, c.disabled, t.cap_nanos "
    "FROM relay_codes c JOIN relay_teams t ON t.id = c.team_id ";

// One prepared statement; values are always bound, never spliced into the SQL.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) fail();
    }
    // Finalized on every exit, including when a later step or bind throws.
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, int64_t v) { return check(sqlite3_bind_int64(st_, i, v)); }
    Stmt& bind(int i, double v) { return check(sqlite3_bind_double(st_, i, v)); }
    Stmt& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string may be a temporary. The
        // explicit length keeps embedded NUL bytes.
        return check(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    Stmt& bind_null(int i) { return check(sqlite3_bind_null(st_, i)); }

    // Returns true for each row and false once the statement is done. Any other result throws, for
    // example a duplicate team name hitting the UNIQUE constraint.
    bool step() {
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail();
    }
    // Steps through every row, which drives a write statement to completion.
    void run() {
        while (step()) {
        }
    }
    int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    double real(int col) const { return sqlite3_column_double(st_, col); }
    bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
    std::string text(int col) const {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        // Uses the byte count so the text may contain NULs; a NULL column gives an empty string.
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
    }

private:
    Stmt& check(int rc) {
        if (rc != SQLITE_OK) fail();
        return *this;
    }
    [[noreturn]] void fail() const { throw RelayStoreError(std::string("sqlite: ") + sqlite3_errmsg(db_)); }

    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // SQLite's own error text is preferred over the connection's message, and the buffer is
        // freed before throwing.
        std::string what = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw RelayStoreError("sqlite: " + what);
    }
}

// Rolls back unless committed, so a failure halfway leaves nothing behind.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so a read followed by an update in the same
    // transaction cannot interleave with another writer on the file. Waiting for that lock is
    // bounded by the busy timeout.
    explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        // Errors from ROLLBACK are ignored because a destructor must not throw.
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

// Expects the CODE_COLUMNS layout; members relies on the same first seven columns.
CodeRow code_row(const Stmt& s) {
    CodeRow c;
    c.id = s.integer(0);
    c.team_id = s.integer(1);
    c.team = s.text(2);
    c.holder = s.text(3);
    c.admin = s.integer(4) != 0;
    c.disabled = s.integer(5) != 0;
    c.cap = s.integer(6);
    return c;
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path) {
    // On failure the handle may still be allocated, so it is closed before throwing.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string what = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw RelayStoreError("cannot open " + path + ": " + what);
    }
    try {
        // Waits up to 10 seconds for locks held by other connections before a statement fails as
        // busy.
        sqlite3_busy_timeout(db_, 10000);
        // WAL lets readers continue during a write. Foreign keys are enforced only per connection,
        // so they are switched on here.
        exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
        Transaction tx(db_);
        exec(db_, SCHEMA);
        tx.commit();
    } catch (...) {
        // Closed here because no destructor runs for a constructor that throws.
        sqlite3_close(db_);
        throw;
    }
}

SqliteStore::~SqliteStore() { sqlite3_close(db_); }

int64_t SqliteStore::add_team(const std::string& name, Nanos cap, double now) {
    std::lock_guard lock(mu_);
    Stmt s(db_, "INSERT INTO relay_teams(name, cap_nanos, created) VALUES(?, ?, ?)");
    s.bind(1, name).bind(2, cap).bind(3, now).run();
    // Read under mu_, so no other insert on this connection can come between the insert and
    // reading its id.
    return sqlite3_last_insert_rowid(db_);
}

std::optional<TeamRow> SqliteStore::team(const std::string& name) {
    std::lock_guard lock(mu_);
    Stmt s(db_, "SELECT id, name, cap_nanos FROM relay_teams WHERE name = ?");
    s.bind(1, name);
    if (!s.step()) return std::nullopt;
    return TeamRow{s.integer(0), s.text(1), s.integer(2)};
}

std::vector<TeamRow> SqliteStore::teams() {
    std::lock_guard lock(mu_);
    Stmt s(db_, "SELECT id, name, cap_nanos FROM relay_teams ORDER BY name");
    std::vector<TeamRow> out;
    while (s.step()) out.push_back(TeamRow{s.integer(0), s.text(1), s.integer(2)});
    return out;
}

int64_t SqliteStore::add_code(const NewCode& code) {
    std::lock_guard lock(mu_);
    Stmt s(db_, "INSERT INTO relay_codes(team_id, holder, admin, hash, created) VALUES(?, ?, ?, ?, ?)");
    s.bind(1, code.team_id).bind(2, code.holder).bind(3, int64_t{code.admin}).bind(4, code.hash).bind(5, code.created);
    s.run();
    return sqlite3_last_insert_rowid(db_);
}

bool SqliteStore::disable_code(int64_t id) {
    std::lock_guard lock(mu_);
    Stmt s(db_, "UPDATE relay_codes SET disabled = 1 WHERE id = ?");
    s.bind(1, id).run();
    // SQLite counts a matched row as changed even when it was already disabled, so only an unknown
    // id gives false.
    return sqlite3_changes(db_) > 0;
}

std::optional<CodeRow> SqliteStore::code_by_hash(const std::string& hash) {
    std::lock_guard lock(mu_);
    // The WHERE clause is appended to the shared select; the hash itself is still bound.
    Stmt s(db_, (std::string(CODE_COLUMNS) + "WHERE c.hash = ?").c_str());
    s.bind(1, hash);
    if (!s.step()) return std::nullopt;
    return code_row(s);
}

std::optional<CodeRow> SqliteStore::code_by_id(int64_t id) {
    std::lock_guard lock(mu_);
    Stmt s(db_, (std::string(CODE_COLUMNS) + "WHERE c.id = ?").c_str());
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return code_row(s);
}

Admission SqliteStore::admit(const AdmitRequest& r) {
    std::lock_guard lock(mu_);
    Transaction tx(db_);
    // Makes sure today's row exists so the conditional update below has a row to test; an existing
    // row is left as it is.
    Stmt(db_, "INSERT INTO relay_days(code_id, day) VALUES(?, ?) ON CONFLICT DO NOTHING")
        .bind(1, r.code_id)
        .bind(2, r.day)
        .run();
    // One statement both checks and counts. The cap check compares use before this estimate: cap
    // 1000, booked 600, reserved 300 and estimate 400 is admitted and brings the total to 1300, so
    // the next request is refused. With a rate of 3 in minute 100 the count goes 1, 2, 3 and the
    // fourth request is refused; the first request in minute 101 resets the count to 1.
    Stmt up(db_,
            "UPDATE relay_days SET reserved_nanos = reserved_nanos + ?3,"
            " minute_count = CASE WHEN minute = ?4 THEN minute_count + 1 ELSE 1 END, minute = ?4"
            " WHERE code_id = ?1 AND day = ?2 AND booked_nanos + reserved_nanos < ?5"
            " AND (minute <> ?4 OR minute_count < ?6) RETURNING 1");
    up.bind(1, r.code_id).bind(2, r.day).bind(3, r.estimate).bind(4, r.minute).bind(5, r.cap).bind(6, r.rate_per_minute);
    // RETURNING yields a row only when the WHERE clause matched, so a row means admitted.
    bool admitted = up.step();
    Admission verdict = Admission::admitted;
    if (admitted) {
        // Steps the statement to its end so it is finished before the COMMIT.
        up.run();
    } else {
        // Reached when the update matched nothing. Reaching the cap is reported ahead of the rate
        // limit when both hold, and the read sees the same row the update tested.
        Stmt why(db_, "SELECT booked_nanos + reserved_nanos >= ?3 FROM relay_days WHERE code_id = ?1 AND day = ?2");
        why.bind(1, r.code_id).bind(2, r.day).bind(3, r.cap);
        verdict = why.step() && why.integer(0) != 0 ? Admission::daily_limit : Admission::rate_limited;
    }
    // Refusals are committed too, which keeps the day row the insert may have created.
    tx.commit();
    return verdict;
}

void SqliteStore::settle(int64_t code_id, const std::string& day, Nanos estimate, Nanos cost) {
    std::lock_guard lock(mu_);
    // Releases exactly the estimate that admit reserved, never going below zero, books the real
    // cost, and counts the call even when that cost is 0.
    Stmt s(db_,
           "UPDATE relay_days SET reserved_nanos = MAX(reserved_nanos - ?3, 0), booked_nanos = booked_nanos + ?4,"
           " calls = calls + 1 WHERE code_id = ?1 AND day = ?2");
    s.bind(1, code_id).bind(2, day).bind(3, estimate).bind(4, cost).run();
}

DayUse SqliteStore::day_use(int64_t code_id, const std::string& day) {
    std::lock_guard lock(mu_);
    Stmt s(db_, "SELECT booked_nanos, reserved_nanos, calls FROM relay_days WHERE code_id = ? AND day = ?");
    s.bind(1, code_id).bind(2, day);
    // With no row for that day, all three values are zero.
    if (!s.step()) return {};
    return DayUse{s.integer(0), s.integer(1), s.integer(2)};
}

std::vector<MemberUse> SqliteStore::members(int64_t team_id, const std::string& day) {
    std::lock_guard lock(mu_);
    // The LEFT JOIN with COALESCE gives codes with no use that day zeros instead of leaving them
    // out; rows are ordered by code id.
    Stmt s(db_, (std::string("SELECT c.id, c.team_id, t.name, c.holder, c.admin, c.disabled, t.cap_nanos,"
                             " COALESCE(d.booked_nanos, 0), COALESCE(d.reserved_nanos, 0), COALESCE(d.calls, 0) "
                             "FROM relay_codes c JOIN relay_teams t ON t.id = c.team_id "
                             "LEFT JOIN relay_days d ON d.code_id = c.id AND d.day = ?2 "
                             "WHERE c.team_id = ?1 ORDER BY c.id"))
                    .c_str());
    s.bind(1, team_id).bind(2, day);
    std::vector<MemberUse> out;
    while (s.step()) out.push_back(MemberUse{code_row(s), DayUse{s.integer(7), s.integer(8), s.integer(9)}});
    return out;
}

TeamLists SqliteStore::lists(int64_t team_id) {
    std::lock_guard lock(mu_);
    Stmt s(db_, "SELECT lists, lists_updated FROM relay_teams WHERE id = ?");
    s.bind(1, team_id);
    TeamLists out;
    // An unknown team gives empty lists and no updated time.
    if (!s.step()) return out;
    if (!s.is_null(0)) {
        // Text that does not parse, or has no array under a key, leaves the empty default for that
        // list.
        Json j = parse_json_or_discarded(s.text(0));
        if (j.is_object()) {
            if (j.contains("dictionary") && j["dictionary"].is_array()) out.dictionary = j["dictionary"];
            if (j.contains("snippets") && j["snippets"].is_array()) out.snippets = j["snippets"];
        }
    }
    if (!s.is_null(1)) out.updated = s.real(1);
    return out;
}

void SqliteStore::set_lists(int64_t team_id, const Json& dictionary, const Json& snippets, double updated) {
    std::lock_guard lock(mu_);
    // Both lists are written together as one JSON text, replacing the previous pair.
    Json j = Json::object();
    j["dictionary"] = dictionary;
    j["snippets"] = snippets;
    Stmt s(db_, "UPDATE relay_teams SET lists = ?, lists_updated = ? WHERE id = ?");
    s.bind(1, dump_json(j, -1)).bind(2, updated).bind(3, team_id).run();
}

}  // namespace relay
