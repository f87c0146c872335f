#pragma once
// Thin RAII layer over one SQLite connection, used only inside the store. Every
// failure becomes a StoreError carrying SQLite's code and message.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "data/store.h"
#include "util/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store_detail {

class Statement;

// One connection, used only on the thread that opened it.
class Connection {
public:
    // Opens (creating when missing) the file with a 5 s busy timeout.
    explicit Connection(const std::filesystem::path& file);
    ~Connection();
    Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection& operator=(Connection&&) = delete;

    // Runs constant SQL without parameters (transaction control, schema).
    void exec(const char* sql);
    Statement prepare(std::string_view sql);
    int64_t last_insert_rowid() const;
    int changes() const;
    [[noreturn]] void fail(int rc) const;

private:
    sqlite3* db_ = nullptr;
};

// A prepared statement; values are always bound, never spliced into the SQL.
class Statement {
public:
    Statement(Connection& conn, sqlite3_stmt* stmt) : conn_(&conn), stmt_(stmt) {}
    ~Statement();
    Statement(Statement&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    // Parameters are numbered from 1.
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind_null(int index);
    // Strings, numbers and booleans as themselves, null as NULL; arrays and objects
    // cannot be stored and fail.
    Statement& bind(int index, const Json& value);

    // Advances to the next row; false when there is none.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    bool is_null(int column) const;
    int64_t column_int(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    // The stored value with its own type (integer, real, text, null).
    Json column_json(int column) const;

private:
    Connection* conn_;
    sqlite3_stmt* stmt_;
};

// One transaction per operation: committed by commit(), rolled back when left
// without it (a failure on the way).
class Transaction {
public:
    enum Kind { read, write };
    // A write transaction takes the write lock at once (BEGIN IMMEDIATE), so a
    // writer waits through the busy timeout instead of failing on a lock upgrade.
    Transaction(Connection& conn, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& conn_;
    bool open_ = true;
};

}  // namespace store_detail
