#pragma once
#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

// Direct access to an SQLite file for tests: build old layouts, look behind an API.
// Throws std::runtime_error with SQLite's message on any failure.
class SqliteFile {
public:
    explicit SqliteFile(const std::filesystem::path& file);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Runs one or more statements without results.
    void exec(const std::string& sql);
    // Every row of one query, each value as text ("NULL" for a null).
    std::vector<std::vector<std::string>> rows(const std::string& sql);
    // First column of every row.
    std::vector<std::string> column(const std::string& sql);
    // First value of the first row ("" when there is no row).
    std::string value(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
};
