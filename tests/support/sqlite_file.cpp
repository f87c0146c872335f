/*
 * Holds one SQLite connection for tests and turns every failure into std::runtime_error; rows
 * steps one query into text cells, and column and value only reduce its result, so they share its
 * errors and its "NULL" cells.
 */
#include "support/sqlite_file.h"

#include <sqlite3.h>

#include <stdexcept>

SqliteFile::SqliteFile(const std::filesystem::path& file) {
    // A failed open can still leave a handle, which is closed before throwing; no handle at all
    // means allocation failed.
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + file.string() + ": " + msg);
    }
    // Waits up to 5000 ms on a lock held by another connection before reporting busy.
    sqlite3_busy_timeout(db_, 5000);
}

SqliteFile::~SqliteFile() { sqlite3_close(db_); }

void SqliteFile::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw std::runtime_error(msg + " in: " + sql);
    }
}

std::vector<std::vector<std::string>> SqliteFile::rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    // With no tail pointer only the first statement of sql is prepared; any text after it is not
    // run.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            // The length from sqlite3_column_bytes keeps embedded zero bytes that the C string
            // would cut off.
            row.emplace_back(t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(st, i))) : "NULL");
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    // The statement is already finalized, so a step error leaves nothing open.
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    return out;
}

std::vector<std::string> SqliteFile::column(const std::string& sql) {
    std::vector<std::string> out;
    for (auto& row : rows(sql)) out.push_back(row.empty() ? "" : row[0]);
    return out;
}

std::string SqliteFile::value(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
}
