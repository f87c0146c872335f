// The user's dictionary, and the use counts of dictionary entries and snippets.
#include <algorithm>
#include <string>

#include "data/store.h"
#include "data/store_db.h"
#include "data/store_records.h"
#include "data/store_operation.h"
#include "util/utf8.h"

using namespace store_detail;

namespace {
constexpr size_t MAX_PHRASE_CHARS = 120;
}

Json Store::dictionary() const {
    return read_records(folder_, *preparation_,
                        std::string("SELECT ") + DICTIONARY_COLUMNS +
                            " FROM dictionary ORDER BY starred DESC, created DESC, id DESC",
                        dictionary_entry);
}

namespace {

// The same phrase in any ASCII letter case is the same entry (the column's NOCASE
// collation): the user's own entry overwrites its replacement, the learner's never
// touches an existing one.
constexpr const char* UPSERT_WORD =
    "INSERT INTO dictionary (phrase, replacement, source, created) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (phrase) DO UPDATE SET replacement = excluded.replacement WHERE ?3 = 'manual'";

// Rows per transaction of add_words: short enough that the other process's writers
// never wait long for the lock.
constexpr size_t WORDS_PER_TRANSACTION = 1000;

// One add_word inside an open write transaction; whether the row was accepted.
bool upsert_word(Connection& conn, std::string_view phrase, std::string_view replacement, std::string_view source,
                 double now) {
    const std::string p = utf8_trim(phrase);
    const std::string r = utf8_trim(replacement);
    if (p.empty() || utf8_length(p) > MAX_PHRASE_CHARS) return false;
    Statement st = conn.prepare(UPSERT_WORD);
    st.bind(1, std::string_view(p)).bind(2, std::string_view(r)).bind(3, source).bind(4, now);
    st.run();
    return conn.changes() > 0;
}

}  // namespace

bool Store::add_word(std::string_view phrase, std::string_view replacement, std::string_view source) const {
    const std::string p = utf8_trim(phrase);
    if (p.empty() || utf8_length(p) > MAX_PHRASE_CHARS) return false;
    Connection conn = open_store(folder_, *preparation_);
    Transaction tx(conn, Transaction::write);
    const bool changed = upsert_word(conn, phrase, replacement, source, now());
    tx.commit();
    return changed;
}

int64_t Store::add_words(const std::vector<std::pair<std::string, std::string>>& words,
                         std::string_view source) const {
    int64_t accepted = 0;
    for (size_t start = 0; start < words.size(); start += WORDS_PER_TRANSACTION) {
        Connection conn = open_store(folder_, *preparation_);
        Transaction tx(conn, Transaction::write);
        const double t = now();
        int64_t in_batch = 0;
        for (size_t i = start; i < std::min(words.size(), start + WORDS_PER_TRANSACTION); ++i)
            if (upsert_word(conn, words[i].first, words[i].second, source, t)) ++in_batch;
        tx.commit();
        accepted += in_batch;
    }
    return accepted;
}

void Store::update_word(int64_t id, std::string_view phrase, std::string_view replacement) const {
    write_one(folder_, *preparation_, "UPDATE dictionary SET phrase = ?, replacement = ?, source = 'manual' WHERE id = ?",
              {utf8_trim(phrase), utf8_trim(replacement), id});
}

void Store::star_word(int64_t id, bool starred) const {
    write_one(folder_, *preparation_, "UPDATE dictionary SET starred = ? WHERE id = ?", {starred ? 1 : 0, id});
}

void Store::delete_word(int64_t id) const {
    write_one(folder_, *preparation_, "DELETE FROM dictionary WHERE id = ?", {id});
}

bool Store::has_word(std::string_view phrase) const {
    Connection conn = open_store(folder_, *preparation_);
    Transaction tx(conn, Transaction::read);
    Statement st = conn.prepare("SELECT EXISTS (SELECT 1 FROM dictionary WHERE phrase = ?)");
    st.bind(1, phrase);
    const bool found = st.step() && st.column_int(0) != 0;
    tx.commit();
    return found;
}

void Store::mark_used(std::string_view table, const std::vector<int64_t>& ids) const {
    // The table name cannot be a bound parameter: pick one of two fixed statements
    // rather than putting the caller's text into SQL.
    const char* sql = nullptr;
    if (table == "dictionary")
        sql = "UPDATE dictionary SET used = COALESCE(used, 0) + 1 WHERE id = ?";
    else if (table == "snippets")
        sql = "UPDATE snippets SET used = COALESCE(used, 0) + 1 WHERE id = ?";
    if (!sql || ids.empty()) return;

    Connection conn = open_store(folder_, *preparation_);
    Transaction tx(conn, Transaction::write);
    Statement st = conn.prepare(sql);
    for (int64_t id : ids) {
        st.reset();
        st.bind(1, id).run();
    }
    tx.commit();
}
