// Scratchpad notes.
#include <string>

#include "data/store.h"
#include "data/store_db.h"
#include "data/store_records.h"
#include "data/store_operation.h"

using namespace store_detail;

// Pinned notes come first, then the most recently edited.
Json Store::notes() const {
    return read_records(folder_, *preparation_,
                        std::string("SELECT ") + NOTE_COLUMNS + " FROM notes ORDER BY pinned DESC, updated DESC, id DESC",
                        note_record);
}

// id 0 inserts a note and returns its new rowid; any other id overwrites that note's body and
// updated time and is returned as given, even when no row matched.
int64_t Store::save_note(std::string_view body, int64_t id) const {
    // One timestamp for both created and updated, so a new note starts with the two equal.
    const double now_s = now();
    Connection conn = open_store(folder_, *preparation_);
    Transaction tx(conn, Transaction::write);
    if (id != 0) {
        conn.prepare("UPDATE notes SET body = ?, updated = ? WHERE id = ?").bind(1, body).bind(2, now_s).bind(3, id).run();
    } else {
        conn.prepare("INSERT INTO notes (body, created, updated) VALUES (?, ?, ?)")
            .bind(1, body).bind(2, now_s).bind(3, now_s).run();
        id = conn.last_insert_rowid();
    }
    tx.commit();
    return id;
}

void Store::pin_note(int64_t id, bool pinned) const {
    // Pinning is not an edit: `updated` stays.
    write_one(folder_, *preparation_, "UPDATE notes SET pinned = ? WHERE id = ?", {pinned ? 1 : 0, id});
}

void Store::delete_note(int64_t id) const {
    write_one(folder_, *preparation_, "DELETE FROM notes WHERE id = ?", {id});
}
