// Dictionary, snippets and notes: uniqueness without regard to ASCII case, the
// conflict rules of add_word and save_snippet, use counts and ordering.
#include <gtest/gtest.h>

#include "data/store.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace {

class StoreLists : public ::testing::Test {
protected:
    TempDir dir;
    double now = 1700000000.0;
    // The store reads the fixture's now on every call, so tests move creation and update times by
    // changing now.
    Store store{dir.path(), [this] { return now; }};

    // The dictionary entry with that exact phrase.
    Json word(const std::string& phrase) {
        // Compares the exact phrase with case-sensitive string equality. Returns a null Json when
        // there is no match, which callers test with is_null.
        for (const Json& e : store.dictionary())
            if (e["phrase"] == phrase) return e;
        return nullptr;
    }
};

struct Word {
    std::string phrase, replacement, source;
};

struct AddWordCase {
    const char* name;
    std::vector<Word> existing;
    Word added;
    bool result;
    std::vector<Word> after;  // the whole dictionary afterwards, in any order
};

TEST_F(StoreLists, AddWordInsertsOrResolvesTheConflictBySource) {
    // A 121-character ASCII phrase is refused, while 120 two-byte characters (240 bytes) are
    // accepted, so the limit counts characters, not bytes, and is 120.
    const std::string long_ascii(121, 'a');
    const std::string long_accented = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "\u00e9";  // 120 characters, 240 bytes
        return s;
    }();
    // Phrases and replacements are trimmed at the ends only; inner spaces stay. A manual add that
    // matches an existing phrase in any ASCII case returns true but changes only the replacement,
    // keeping the stored phrase spelling and source. An auto add never changes an existing entry
    // and returns false.
    const std::vector<AddWordCase> cases = {
        {"new entry, trimmed", {}, {"  Quillora \t", " Quill ora ", "manual"}, true, {{"Quillora", "Quill ora", "manual"}}},
        {"manual overwrites the replacement only",
         {{"kubernetes", "K8s", "auto"}}, {"Kubernetes", "k8s", "manual"}, true, {{"kubernetes", "k8s", "auto"}}},
        {"manual with the same replacement still counts", {{"kubernetes", "K8s", "manual"}}, {"KUBERNETES", "K8s", "manual"},
         true, {{"kubernetes", "K8s", "manual"}}},
        {"the learner never touches an existing entry",
         {{"kubernetes", "K8s", "manual"}}, {"Kubernetes", "", "auto"}, false, {{"kubernetes", "K8s", "manual"}}},
        {"the learner adds a new one", {}, {"Kubernetes", "", "auto"}, true, {{"Kubernetes", "", "auto"}}},
        {"blank phrase", {}, {" \n ", "x", "manual"}, false, {}},
        {"121 characters", {}, {long_ascii, "", "manual"}, false, {}},
        {"120 characters of two bytes each", {}, {long_accented, "", "manual"}, true, {{long_accented, "", "manual"}}},
        // NOCASE folds only A to Z: these are two entries.
        {"non-ASCII letters keep their case", {{"\u00e4rger", "", "auto"}}, {"\u00c4rger", "", "auto"}, true,
         {{"\u00e4rger", "", "auto"}, {"\u00c4rger", "", "auto"}}},
        {"quotes are data", {}, {"it's\"; DROP TABLE dictionary; --", "x", "manual"}, true,
         {{"it's\"; DROP TABLE dictionary; --", "x", "manual"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the dictionary between cases through the public delete call.
        for (const Json& e : store.dictionary()) store.delete_word(e["id"]);
        for (const auto& w : c.existing) ASSERT_TRUE(store.add_word(w.phrase, w.replacement, w.source));
        // Stars the first entry so that the checks below prove an existing star survives add_word.
        // When the dictionary is empty, id 0 is passed, meaning there is nothing to star.
        store.star_word(store.dictionary().empty() ? 0 : store.dictionary()[0]["id"].get<int64_t>(), true);
        Json before = store.dictionary();
        // Advancing the clock means a creation time rewritten by add_word would no longer match
        // the one recorded before.
        now += 10;

        EXPECT_EQ(store.add_word(c.added.phrase, c.added.replacement, c.added.source), c.result);

        Json after = store.dictionary();
        ASSERT_EQ(after.size(), c.after.size());
        for (const auto& w : c.after) {
            Json e = word(w.phrase);
            ASSERT_FALSE(e.is_null()) << w.phrase;
            EXPECT_EQ(e["replacement"], w.replacement);
            EXPECT_EQ(e["source"], w.source);
        }
        // An entry that existed keeps its star, creation time and use count.
        for (const Json& old : before) {
            Json e = word(old["phrase"]);
            EXPECT_EQ(e["starred"], old["starred"]);
            EXPECT_EQ(e["created"], old["created"]);
            EXPECT_EQ(e["used"], old["used"]);
        }
    }
}

// Starred entries come first, then the newest by creation time.
TEST_F(StoreLists, DictionaryListsStarredFirstThenNewestWithItsRecordKeys) {
    ASSERT_TRUE(store.add_word("old"));
    now += 1;
    ASSERT_TRUE(store.add_word("starred old", "S"));
    now += 1;
    ASSERT_TRUE(store.add_word("new", "", "auto"));
    store.star_word(word("starred old")["id"], true);
    Json list = store.dictionary();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["phrase"], "starred old");
    EXPECT_EQ(list[1]["phrase"], "new");
    EXPECT_EQ(list[2]["phrase"], "old");
    std::vector<std::string> keys;
    for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "phrase", "replacement", "source", "starred", "created", "used"}));
    EXPECT_EQ(list[0]["starred"], true);
    EXPECT_EQ(list[1]["starred"], false);
    // created is the clock value at add time, and used starts at 0.
    EXPECT_EQ(list[1]["created"], now);
    EXPECT_EQ(list[1]["used"], 0);

    // Unstarring drops the entry back into newest-first order.
    store.star_word(list[0]["id"], false);
    EXPECT_EQ(store.dictionary()[0]["phrase"], "new");
    store.delete_word(list[1]["id"]);
    EXPECT_TRUE(word("new").is_null());
}

// update_word trims both values and sets source to manual, even on an entry the learner created.
TEST_F(StoreLists, UpdateWordMakesTheEntryTheUsersAndReportsCollisions) {
    ASSERT_TRUE(store.add_word("teh", "the", "auto"));
    ASSERT_TRUE(store.add_word("Quillora"));
    const int64_t id = word("teh")["id"];
    store.update_word(id, "  adn ", "  and ");
    Json e = word("adn");
    EXPECT_EQ(e["id"], id);
    EXPECT_EQ(e["replacement"], "and");
    EXPECT_EQ(e["source"], "manual");

    try {
        // QUILLORA matches an existing phrase case-insensitively, so the update hits the unique
        // constraint and throws.
        store.update_word(id, "QUILLORA", "x");
        FAIL() << "a colliding phrase must fail";
    } catch (const StoreError& err) {
        EXPECT_TRUE(err.is_unique_violation()) << err.what();
    }
    // The failed update leaves the earlier replacement in place.
    EXPECT_EQ(word("adn")["replacement"], "and");  // rolled back

    const std::string very_long(300, 'x');  // no length check when editing
    store.update_word(id, very_long, "");
    EXPECT_FALSE(word(very_long).is_null());
}

// Only A to Z fold: the uppercase accented form matches itself and its all-caps variant, but the
// lowercase accented form does not. Surrounding spaces are not trimmed, so " api " is not found.
TEST_F(StoreLists, HasWordComparesWithoutAsciiCaseAndWithoutTrimming) {
    ASSERT_TRUE(store.add_word("API"));
    ASSERT_TRUE(store.add_word("\u00c9mile"));
    const std::vector<std::pair<std::string, bool>> cases = {
        {"API", true},  {"api", true},      {"aPi", true},         {" api ", false}, {"apis", false},
        {"", false},    {"\u00c9mile", true}, {"\u00e9mile", false}, {"\u00c9MILE", true}, {"' OR 1=1 --", false},
    };
    for (const auto& [phrase, found] : cases) EXPECT_EQ(store.has_word(phrase), found) << phrase;
}

// ids and the expected used counts refer to the rows in insertion order, positions 1 to 3.
struct MarkCase {
    const char* name;
    std::string table;
    std::vector<int> ids;  // positions 1..3 of the rows made below
    std::vector<int> dictionary_used, snippets_used;
};

// mark_used accepts only the exact names dictionary and snippets. Any other name, including notes
// and a different case, changes nothing. An id listed twice is counted twice, and an unknown id is
// skipped without stopping the others.
TEST_F(StoreLists, MarkUsedCountsEachListedIdInTheNamedTableOnly) {
    const std::vector<MarkCase> cases = {
        {"repeated id", "dictionary", {3, 3}, {0, 0, 2}, {0, 0, 0}},
        {"snippets", "snippets", {1, 2}, {0, 0, 0}, {1, 1, 0}},
        {"another table", "notes", {1}, {0, 0, 0}, {0, 0, 0}},
        {"names are exact", "Dictionary", {1}, {0, 0, 0}, {0, 0, 0}},
        {"no SQL through the name", "dictionary SET used = 99; --", {1}, {0, 0, 0}, {0, 0, 0}},
        {"empty list", "dictionary", {}, {0, 0, 0}, {0, 0, 0}},
        {"unknown id", "dictionary", {999, 2}, {0, 1, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case means each table's ids start fresh, so ids 1 to 3 match the rows
        // made below.
        TempDir fresh;  // ids 1..3 in each table
        Store s(fresh.path());
        for (const char* p : {"one", "two", "three"}) {
            ASSERT_TRUE(s.add_word(p));
            ASSERT_TRUE(s.save_snippet(p, "text"));
        }
        s.save_note("note");
        std::vector<int64_t> ids(c.ids.begin(), c.ids.end());
        s.mark_used(c.table, ids);
        SqliteFile db(fresh / "history.db");
        auto as_ints = [](const std::vector<std::string>& v) {
            std::vector<int> out;
            for (const auto& x : v) out.push_back(std::stoi(x));
            return out;
        };
        // Reads the counts directly from the file, ordered by id, to match the expected position
        // order.
        EXPECT_EQ(as_ints(db.column("SELECT used FROM dictionary ORDER BY id")), c.dictionary_used);
        EXPECT_EQ(as_ints(db.column("SELECT used FROM snippets ORDER BY id")), c.snippets_used);
        // Marking never touches notes, even when notes is the table named.
        EXPECT_EQ(s.notes().size(), 1u);
    }
}

// Trigger whitespace is trimmed and inner runs collapse to a single space. The text is stored as
// given.
TEST_F(StoreLists, SaveSnippetNormalisesTheTriggerAndReplacesByTrigger) {
    ASSERT_TRUE(store.save_snippet("  my   address\t", "12 Main St"));
    Json list = store.snippets();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["trigger"], "my address");
    const Json first = list[0];
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "trigger", "text", "created", "used"}));

    store.mark_used("snippets", {first["id"].get<int64_t>()});
    now += 60;
    // With no id, a trigger that normalises and case-folds to an existing one updates that row.
    // The id, the stored trigger spelling, the created time and the use count stay; only the text
    // changes.
    ASSERT_TRUE(store.save_snippet("My \n Address", "  34 High St\n"));  // no id: same trigger
    list = store.snippets();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], first["id"]);
    EXPECT_EQ(list[0]["trigger"], "my address");
    EXPECT_EQ(list[0]["text"], "  34 High St\n");  // stored as given
    EXPECT_EQ(list[0]["created"], first["created"]);
    EXPECT_EQ(list[0]["used"], 1);

    // Unicode white space counts too.
    ASSERT_TRUE(store.save_snippet("\u3000sign\u00a0\u00a0off ", "Best"));
    // The leading ideographic space goes, and the two non-breaking spaces collapse to one ordinary
    // space.
    EXPECT_EQ(store.snippets()[0]["trigger"], "sign off");
    // Snippets list newest created first.
    EXPECT_EQ(store.snippets()[1]["trigger"], "my address");  // newest first
}

// A trigger or text that is empty after Unicode whitespace trimming is refused, with or without an
// id.
TEST_F(StoreLists, SaveSnippetRefusesBlankTriggersAndTexts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "text"}, {" \t\n", "text"}, {"trigger", ""}, {"trigger", " \n\t "}, {"trigger", "\u3000\u2003"},
    };
    for (const auto& [trigger, text] : cases) {
        EXPECT_FALSE(store.save_snippet(trigger, text)) << "[" << trigger << "] [" << text << "]";
        EXPECT_FALSE(store.save_snippet(trigger, text, 1));
    }
    EXPECT_EQ(store.snippets().size(), 0u);
}

TEST_F(StoreLists, SaveSnippetWithIdEditsThatRowAndReportsCollisions) {
    ASSERT_TRUE(store.save_snippet("sig", "Best"));
    ASSERT_TRUE(store.save_snippet("addr", "Home"));
    // Newest first, so index 1 is the older snippet, sig.
    const int64_t sig = store.snippets()[1]["id"];
    ASSERT_TRUE(store.save_snippet(" Signature  line ", " Regards ", sig));
    Json list = store.snippets();
    EXPECT_EQ(list[1]["id"], sig);
    EXPECT_EQ(list[1]["trigger"], "Signature line");
    EXPECT_EQ(list[1]["text"], " Regards ");

    try {
        // ADDR matches the other row's trigger case-insensitively, so the edit hits the unique
        // constraint and throws.
        store.save_snippet("ADDR", "x", sig);
        FAIL() << "a colliding trigger must fail";
    } catch (const StoreError& err) {
        EXPECT_TRUE(err.is_unique_violation()) << err.what();
    }
    // The failed edit is rolled back, leaving the earlier trigger.
    EXPECT_EQ(store.snippets()[1]["trigger"], "Signature line");
    store.delete_snippet(sig);
    ASSERT_EQ(store.snippets().size(), 1u);
    EXPECT_EQ(store.snippets()[0]["trigger"], "addr");
}

// save_note without an id creates a note and returns its id. With an id it rewrites the body and
// the updated time but keeps the created time. Notes list pinned first, then most recently
// updated.
TEST_F(StoreLists, NotesSaveUpdatePinAndOrder) {
    const int64_t a = store.save_note("first");
    now += 10;
    const int64_t b = store.save_note("");  // empty body allowed
    EXPECT_NE(a, b);
    Json list = store.notes();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], b);
    std::vector<std::string> keys;
    for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "body", "created", "updated", "pinned"}));
    EXPECT_EQ(list[0]["body"], "");
    EXPECT_EQ(list[0]["pinned"], false);

    now += 10;
    EXPECT_EQ(store.save_note("first, edited", a), a);
    list = store.notes();
    EXPECT_EQ(list[0]["id"], a);  // most recently updated first
    EXPECT_EQ(list[0]["body"], "first, edited");
    EXPECT_EQ(list[0]["updated"], now);
    EXPECT_EQ(list[0]["created"], now - 20);

    now += 10;
    // Pinning changes the order but not the updated time.
    store.pin_note(b, true);
    list = store.notes();
    EXPECT_EQ(list[0]["id"], b);  // pinned first
    EXPECT_EQ(list[0]["pinned"], true);
    EXPECT_EQ(list[0]["updated"], now - 20);  // pinning is not an edit

    // An unknown id is returned unchanged, and no row is created.
    EXPECT_EQ(store.save_note("nowhere", 4242), 4242);  // no such note: nothing created
    EXPECT_EQ(store.notes().size(), 2u);
    store.delete_note(a);
    ASSERT_EQ(store.notes().size(), 1u);
    EXPECT_EQ(store.notes()[0]["id"], b);
}

}  // namespace
