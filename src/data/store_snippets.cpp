// Snippets: spoken triggers and the texts they expand to.
#include <string>

#include "data/store.h"
#include "data/store_db.h"
#include "data/store_records.h"
#include "data/store_operation.h"
#include "util/utf8.h"

using namespace store_detail;

namespace {

// Every run of white space as one space (the trigger is trimmed first).
std::string collapse_spaces(std::string_view s) {
    std::string out;
    bool in_space = false;
    for (size_t pos = 0; pos < s.size();) {
        const size_t start = pos;
        if (is_unicode_space(utf8_next(s, pos))) {
            if (!in_space) out += ' ';
            in_space = true;
        } else {
            out.append(s.substr(start, pos - start));
            in_space = false;
        }
    }
    return out;
}

}  // namespace

Json Store::snippets() const {
    return read_records(folder_, *preparation_,
                        std::string("SELECT ") + SNIPPET_COLUMNS + " FROM snippets ORDER BY created DESC, id DESC",
                        snippet_record);
}

bool Store::save_snippet(std::string_view trigger, std::string_view text, int64_t id) const {
    const std::string t = collapse_spaces(utf8_trim(trigger));
    if (t.empty() || utf8_trim(text).empty()) return false;

    Connection conn = open_store(folder_, *preparation_);
    Transaction tx(conn, Transaction::write);
    if (id != 0) {
        Statement st = conn.prepare("UPDATE snippets SET \"trigger\" = ?, text = ? WHERE id = ?");
        st.bind(1, std::string_view(t)).bind(2, text).bind(3, id).run();
    } else {
        // A trigger that exists in any ASCII letter case keeps its spelling, creation
        // time and use count and takes the new text.
        Statement st = conn.prepare(
            "INSERT INTO snippets (\"trigger\", text, created) VALUES (?, ?, ?) "
            "ON CONFLICT (\"trigger\") DO UPDATE SET text = excluded.text");
        st.bind(1, std::string_view(t)).bind(2, text).bind(3, now()).run();
    }
    tx.commit();
    return true;
}

void Store::delete_snippet(int64_t id) const {
    write_one(folder_, *preparation_, "DELETE FROM snippets WHERE id = ?", {id});
}
