// Dictations: add, update, read and delete history entries.
#include <string>
#include <vector>

#include "data/store.h"
#include "data/store_db.h"
#include "data/store_records.h"
#include "data/store_operation.h"
#include "util/utf8.h"

namespace fs = std::filesystem;
using namespace store_detail;

namespace {

// Words of a value given for `text`: its own words when it is text.
int64_t words_of(const Json& value) {
    // The caller passes whatever JSON value sits under `text`, so its type is not fixed.
    if (value.is_string()) return static_cast<int64_t>(utf8_word_count(value.get_ref<const std::string&>()));
    if (value.is_null()) return 0;
    // Any other type is counted on its JSON serialization, so the stored count follows what dump()
    // prints.
    return static_cast<int64_t>(utf8_word_count(value.dump()));
}

// Errors such as an already missing file stay in `ec`, so a vanished recording never fails the
// caller.
void remove_file_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

// Returns the new rowid, or nothing when the trimmed text is empty, unless the status is
// "cancelled" or "empty"; those two are stored even with blank text.
std::optional<int64_t> Store::add(std::string_view text, std::string_view app, double duration,
                                  const Json& fields) const {
    const std::string trimmed = utf8_trim(text);
    const Json* status = fields.is_object() && fields.contains("status") ? &fields.at("status") : nullptr;
    const bool kept_blank = status && status->is_string() && (*status == "cancelled" || *status == "empty");
    if (trimmed.empty() && !kept_blank) return std::nullopt;

    // Column names come from the fixed list, only the values from the caller.
    std::string columns = "ts, text, app, duration, words";
    // Placeholders grow in step with `columns`: five fixed ones, then one for each optional column
    // found, so the bind indexes below line up.
    std::string marks = "?, ?, ?, ?, ?";
    std::vector<const Json*> values;
    if (fields.is_object()) {
        // Walking the fixed list rather than the caller's keys ignores unknown keys in `fields`,
        // so only known names reach the SQL.
        for (const auto& col : OPTIONAL_COLUMNS) {
            auto it = fields.find(col.name);
            if (it == fields.end()) continue;
            columns += std::string(", ") + col.name;
            marks += ", ?";
            values.push_back(&*it);
        }
    }

    Connection conn = open_store(folder_, *preparation_);
    Transaction tx(conn, Transaction::write);
    Statement st = conn.prepare("INSERT INTO dictations (" + columns + ") VALUES (" + marks + ")");
    // ts is always the current time, never taken from `fields`; text is stored trimmed, and words
    // is counted on that trimmed text.
    st.bind(1, now()).bind(2, std::string_view(trimmed)).bind(3, app).bind(4, duration);
    st.bind(5, static_cast<int64_t>(utf8_word_count(trimmed)));
    // Optional values follow the five fixed parameters, in the same order their names were
    // appended.
    int index = 6;
    for (const Json* v : values) {
        // A JSON null is stored as empty text rather than SQL NULL.
        if (v->is_null())
            st.bind(index++, std::string_view());
        else
            st.bind(index++, *v);
    }
    st.run();
    // Read before commit, on the same connection that ran the insert.
    const int64_t id = conn.last_insert_rowid();
    tx.commit();
    return id;
}

// A non-object, or one holding none of the settable names, returns without opening a connection.
void Store::update(int64_t id, const Json& fields) const {
    if (!fields.is_object()) return;
    std::vector<const char*> settable = {"text", "app", "duration"};
    for (const auto& col : OPTIONAL_COLUMNS) settable.push_back(col.name);
    // Only the fixed column names reach the SQL text, only the values come from the caller.
    std::string assignments;
    std::vector<const Json*> values;
    const Json* text = nullptr;
    for (const char* name : settable) {
        auto it = fields.find(name);
        if (it == fields.end()) continue;
        if (!assignments.empty()) assignments += ", ";
        assignments += std::string(name) + " = ?";
        values.push_back(&*it);
        if (std::string_view(name) == "text") text = &*it;
    }
    if (values.empty()) return;
    // words comes last, so its index follows every caller value; for example {"text":"a
    // b","app":"x"} gives "text = ?, app = ?, words = ?" with id bound at 4.
    if (text) assignments += ", words = ?";

    Connection conn = open_store(folder_, *preparation_);
    Transaction tx(conn, Transaction::write);
    Statement st = conn.prepare("UPDATE dictations SET " + assignments + " WHERE id = ?");
    int index = 1;
    // Unlike add, text is bound untrimmed and null becomes SQL NULL; an array or object makes the
    // whole update fail.
    for (const Json* v : values) st.bind(index++, *v);
    if (text) st.bind(index++, words_of(*text));
    st.bind(index, id);
    st.run();
    tx.commit();
}

// A missing id yields nothing; unlike entries(), the record carries no has_audio flag.
std::optional<Json> Store::get(int64_t id) const {
    Connection conn = open_store(folder_, *preparation_);
    Transaction tx(conn, Transaction::read);
    Statement st = conn.prepare(std::string("SELECT ") + HISTORY_COLUMNS + " FROM dictations WHERE id = ?");
    st.bind(1, id);
    std::optional<Json> entry;
    if (st.step()) entry = history_entry(st);
    tx.commit();
    return entry;
}

void Store::delete_entry(int64_t id) const {
    std::string audio;
    {
        Connection conn = open_store(folder_, *preparation_);
        Transaction tx(conn, Transaction::write);
        // The path is read in the same write transaction as the delete, so it belongs to exactly
        // the row removed.
        Statement read = conn.prepare("SELECT audio FROM dictations WHERE id = ?");
        read.bind(1, id);
        if (read.step()) audio = read.column_text(0);
        Statement del = conn.prepare("DELETE FROM dictations WHERE id = ?");
        del.bind(1, id).run();
        tx.commit();
    }
    // Only once the row is gone for good: a rolled-back delete keeps its audio.
    if (!audio.empty()) remove_file_quietly(audio);
}

// Deletes every row, then every .wav file in the audio folder, whether or not a row referred to
// it.
void Store::delete_all() const {
    {
        Connection conn = open_store(folder_, *preparation_);
        Transaction tx(conn, Transaction::write);
        conn.prepare("DELETE FROM dictations").run();
        tx.commit();
    }
    std::error_code ec;
    // Iteration stops quietly at the first directory error; directories whose names end in .wav
    // are skipped.
    for (fs::directory_iterator it(audio_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code kind;
        if (p.filename().string().ends_with(".wav") && !it->is_directory(kind)) remove_file_quietly(p);
    }
}

// Newest first, ties broken by id; `limit` is bound, never spliced into the SQL.
Json Store::entries(int64_t limit) const {
    Json list = read_records(folder_, *preparation_,
                             std::string("SELECT ") + HISTORY_COLUMNS +
                                 " FROM dictations ORDER BY ts DESC, id DESC LIMIT ?",
                             history_entry, {limit});
    for (Json& e : list) {
        // Always a string, because history_entry fills audio from column_text.
        const std::string& audio = e["audio"].get_ref<const std::string&>();
        std::error_code ec;
        // Checked on disk for each entry, so a row whose file was removed reports false.
        e["has_audio"] = !audio.empty() && fs::exists(audio, ec);
    }
    return list;
}

// Returns the newest delivered dictation with non-empty text, or "" when there is none.
std::string Store::last_text() const {
    Connection conn = open_store(folder_, *preparation_);
    Transaction tx(conn, Transaction::read);
    Statement st = conn.prepare(std::string("SELECT text FROM dictations WHERE ") + COUNTED +
                                " AND text != '' ORDER BY ts DESC, id DESC LIMIT 1");
    std::string text;
    if (st.step()) text = st.column_text(0);
    tx.commit();
    return text;
}
