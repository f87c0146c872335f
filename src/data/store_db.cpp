/*
 * Wraps the SQLite C API for the store: Connection owns one database handle, Statement one
 * prepared statement tied to its connection, and Transaction a BEGIN that is rolled back unless
 * commit() completes. Failures become StoreError with SQLite's extended result code and message.
 */
#include "data/store_db.h"

#include <sqlite3.h>

namespace store_detail {

namespace {
constexpr int BUSY_TIMEOUT_MS = 5000;
}

Connection::Connection(const std::filesystem::path& file) {
    int rc = sqlite3_open_v2(file.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The open may return a handle even when it fails, so its message and extended code are read
    // before closing it; without a handle only the result code is known.
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw StoreError(code, msg + " (" + file.string() + ")");
    }
    // Extended codes let StoreError tell SQLITE_CONSTRAINT_UNIQUE and SQLITE_CONSTRAINT_PRIMARYKEY
    // apart from other constraint failures.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    // With the write-ahead log this never damages the file: a power cut (not a crash
    // of the program) may lose the last commits. A sync on every commit would hold the
    // write lock for milliseconds and make the other process wait that long.
    try {
        exec("PRAGMA synchronous = NORMAL");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle is closed here before
        // the error propagates.
        sqlite3_close_v2(db_);
        throw;
    }
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw StoreError(sqlite3_extended_errcode(db_), msg);
    }
}

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Passing the length means the view need not end in a NUL; with no tail pointer only the first
    // statement in the text is compiled.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    return Statement(*this, stmt);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

void Connection::fail(int rc) const {
    int code = sqlite3_extended_errcode(db_);
    // An extended code of 0 falls back to the result code passed in.
    throw StoreError(code ? code : rc, sqlite3_errmsg(db_));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, int64_t value) {
    if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) conn_->fail(rc);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) conn_->fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // An empty view may have no data pointer, which SQLite would store as NULL.
    const char* data = value.data() ? value.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after binding.
    int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) conn_->fail(rc);
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) conn_->fail(rc);
    return *this;
}

Statement& Statement::bind(int index, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return bind_null(index);
    case Json::value_t::boolean: return bind(index, static_cast<int64_t>(value.get<bool>() ? 1 : 0));
    case Json::value_t::number_integer: return bind(index, value.get<int64_t>());
    case Json::value_t::number_unsigned: {
        auto u = value.get<uint64_t>();
        // A value above INT64_MAX, e.g. 2^64-1, cannot be an INTEGER and is stored as REAL
        // instead.
        if (u > static_cast<uint64_t>(INT64_MAX)) return bind(index, static_cast<double>(u));
        return bind(index, static_cast<int64_t>(u));
    }
    case Json::value_t::number_float: return bind(index, value.get<double>());
    case Json::value_t::string: return bind(index, std::string_view(value.get_ref<const std::string&>()));
    // Arrays, objects and any other remaining type have no column form and throw with
    // SQLITE_MISMATCH.
    default: throw StoreError(SQLITE_MISMATCH, std::string("cannot store a value of type ") + value.type_name());
    }
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    conn_->fail(rc);
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    // Clearing the bindings as well means a rerun with fewer bind calls sees NULL rather than the
    // previous values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p) return {};
    // The byte count is read after sqlite3_column_text so it measures the text just produced, and
    // embedded NUL bytes are kept.
    return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

Json Statement::column_json(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return column_int(column);
    case SQLITE_FLOAT: return column_double(column);
    case SQLITE_NULL: return nullptr;
    default: return column_text(column);
    }
}

Transaction::Transaction(Connection& conn, Kind kind) : conn_(conn) {
    // BEGIN IMMEDIATE takes the write lock at once, so waiting on the other process happens under
    // the busy timeout at the start rather than as a failure when a read lock must later be
    // upgraded.
    conn_.exec(kind == write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    // open_ is cleared only after COMMIT succeeds, so if COMMIT throws, the transaction is rolled
    // back here.
    if (!open_) return;
    try {
        conn_.exec("ROLLBACK");
    } catch (const StoreError&) {
        // SQLite may already have rolled back on its own (after an I/O error); the
        // connection closes next either way.
    }
}

void Transaction::commit() {
    conn_.exec("COMMIT");
    open_ = false;
}

}  // namespace store_detail
