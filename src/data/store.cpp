/*
 * Classifies SQLite result codes for StoreError and sets up a Store's folder, clock and the shared
 * preparation for its history.db.
 */
#include "data/store.h"

#include <sqlite3.h>

#include "data/paths.h"
#include "data/store_schema.h"
#include "util/clock.h"

StoreError::StoreError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

bool StoreError::is_unique_violation() const {
    return code_ == SQLITE_CONSTRAINT_UNIQUE || code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// Masking to the low byte reduces an extended code such as SQLITE_BUSY_SNAPSHOT to its primary
// code, so every busy or locked variant counts.
bool StoreError::is_busy() const { return (code_ & 0xFF) == SQLITE_BUSY || (code_ & 0xFF) == SQLITE_LOCKED; }

Store::Store() : Store(data_dir()) {}

Store::Store(std::filesystem::path folder, WallClock wall_clock)
    : folder_(std::move(folder)),
      wall_clock_(std::move(wall_clock)),
      preparation_(store_detail::preparation_for(folder_ / "history.db")) {}

// An empty WallClock falls back to wall_time().
double Store::now() const { return wall_clock_ ? wall_clock_() : wall_time(); }
