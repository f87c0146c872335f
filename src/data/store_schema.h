#pragma once
// The store's schema and its one-time preparation per process and file.
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "data/store_db.h"

namespace store_detail {

// The `dictations` columns added to files made before they existed, in order.
struct OptionalColumn {
    const char* name;
    const char* declaration;
};
extern const std::array<OptionalColumn, 9> OPTIONAL_COLUMNS;

// Whether a file was prepared in this process: set only after a preparation that
// went through, so a failed one is tried again by the next operation.
struct Preparation {
    std::filesystem::path file;
    std::atomic<bool> done{false};
    std::mutex mutex;  // guards the preparation and `keeper`
    // An idle connection held from the preparation on. It runs no statement; it only
    // keeps the write-ahead log's shared index alive, so that closing an operation's
    // connection never counts as the last close, which would checkpoint and delete
    // the log every time (tens of milliseconds per operation). Commits still
    // checkpoint the log whenever it grows past SQLite's threshold.
    std::optional<Connection> keeper;
};

// The process-wide record for the store file at `file` (one per file, so tests and
// tools that open several folders prepare each of them). Records of files that no
// longer exist are reset on the way, closing their keepers: a file made anew gets
// prepared anew.
std::shared_ptr<Preparation> preparation_for(const std::filesystem::path& file);

// Creates what is missing (write-ahead log, tables, the later columns, the index) the
// first time `conn`'s file is used in this process; concurrent first calls prepare once.
void prepare_once(Connection& conn, Preparation& preparation);

}  // namespace store_detail
