// Dictations in the store: what add keeps, update, reading back, deleting with the
// audio files, the last text and retention with real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fcntl.h>

#include "data/store.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace fs = std::filesystem;

namespace {

// Seconds per day, used to age rows and files in the retention test.
constexpr double DAY = 86400.0;

class StoreHistory : public ::testing::Test {
protected:
    TempDir dir;
    ScopedTimeZone zone{"UTC0"};
    double now = 1710000000.0;  // 2024-03-09 16:00:00 UTC
    // store is declared last so that dir already exists when it is built. The lambda reads now on
    // every call, so assigning now later moves the store's clock without rebuilding it.
    Store store{dir.path(), [this] { return now; }};

    // Counts rows through a separate connection to history.db, bypassing Store, so the result
    // reflects what the store actually wrote to the file.
    int64_t row_count() { return std::stoll(SqliteFile(dir / "history.db").value("SELECT count(*) FROM dictations")); }

    // A file in the audio folder with the given modification time.
    fs::path audio_file(const std::string& name, double mtime) {
        // The file holds only a four-byte header stub; the tests look only at its presence and
        // age, never its contents.
        fs::path p = store.audio_dir() / name;
        write_text(p, "RIFF");
        timespec times[2];
        // Access and modification times are both set to whole seconds, so any fraction in mtime is
        // dropped.
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(mtime);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        return p;
    }
};

struct AddCase {
    const char* name;
    std::string text;
    Json fields;
    bool stored;
    std::string stored_text;
    int words;
};

TEST_F(StoreHistory, AddKeepsTrimmedTextAndDropsBlankOnesUnlessCancelledOrEmpty) {
    // A row is kept when its trimmed text is non-empty, or when the status is cancelled or empty
    // even with no text. A null status behaves like no status. In the SQL-looking text, five
    // space-separated runs give five words. In the Unicode case, the non-breaking space splits
    // héllo from wörld inside the kept text, and the three-character run after the space counts as
    // the third word.
    const std::vector<AddCase> cases = {
        {"plain", "  hello world \n", Json::object(), true, "hello world", 2},
        {"blank ok", "   ", {{"status", "ok"}}, false, "", 0},
        {"empty, no status", "", Json::object(), false, "", 0},
        {"blank raw", "\t\n", {{"status", "raw"}}, false, "", 0},
        {"null status", "", {{"status", nullptr}}, false, "", 0},
        {"cancelled", "", {{"status", "cancelled"}}, true, "", 0},
        {"empty status", " \t ", {{"status", "empty"}}, true, "", 0},
        {"cancelled with text", " said it ", {{"status", "cancelled"}}, true, "said it", 2},
        // Unicode white space trims and separates words; non-breaking space included.
        {"unicode", "\u3000 h\u00e9llo\u00a0w\u00f6rld \u65e5\u672c\u8a9e\u2003\n", Json::object(), true,
         "h\u00e9llo\u00a0w\u00f6rld \u65e5\u672c\u8a9e", 3},
        {"sql text", "it's'); DROP TABLE dictations; --", Json::object(), true, "it's'); DROP TABLE dictations; --", 5},
    };
    // All cases share one store, so the expected count is cumulative; checking it after every case
    // exposes a case that wrongly inserts, or fails to insert, immediately.
    int64_t expected_rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments are text, app, duration and extra fields. The returned optional is empty
        // exactly when nothing was stored.
        auto id = store.add(c.text, "", 0, c.fields);
        EXPECT_EQ(id.has_value(), c.stored);
        if (c.stored) {
            ++expected_rows;
            auto e = store.get(*id);
            ASSERT_TRUE(e);
            EXPECT_EQ((*e)["text"], c.stored_text);
            EXPECT_EQ((*e)["words"], c.words);
        }
        EXPECT_EQ(row_count(), expected_rows);
    }
}

TEST_F(StoreHistory, EntryCarriesEveryFieldInOrderWithDefaultsForWhatWasNotGiven) {
    // bogus is not a known field and is ignored. words and ts are known entry keys, but add
    // ignores them here: words is recounted from the text and ts comes from the clock.
    auto full = store.add("Dear team", "Mail", 3.25,
                          {{"raw", "dear team"},
                           {"mode", "handsfree"},
                           {"category", "email"},
                           {"bundle", "org.mail"},
                           {"language", "en"},
                           {"audio", nullptr},
                           {"status", "raw"},
                           {"transcribe_ms", 412},
                           {"polish_ms", 88},
                           {"bogus", "ignored"},
                           {"words", 99},
                           {"ts", 5}});
    ASSERT_TRUE(full);
    Json e = *store.get(*full);
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "ts", "day", "time", "text", "app", "duration", "words", "raw",
                                              "mode", "category", "bundle", "language", "audio", "status",
                                              "transcribe_ms", "polish_ms"}));
    EXPECT_EQ(e["id"], *full);
    // ts comes from the store's clock, not from the ts value of 5 passed in the fields.
    EXPECT_EQ(e["ts"], now);
    EXPECT_EQ(e["day"], "2024-03-09");
    // 1710000000 mod 86400 is 57600 seconds, or 16:00 in the fixture's UTC zone, shown on a
    // twelve-hour clock as 4:00 pm.
    EXPECT_EQ(e["time"], "4:00 pm");
    EXPECT_EQ(e["text"], "Dear team");
    EXPECT_EQ(e["app"], "Mail");
    EXPECT_EQ(e["duration"], 3.25);
    // Two words counted from "Dear team"; the 99 passed in the fields is ignored.
    EXPECT_EQ(e["words"], 2);
    EXPECT_EQ(e["raw"], "dear team");
    EXPECT_EQ(e["mode"], "handsfree");
    EXPECT_EQ(e["category"], "email");
    EXPECT_EQ(e["bundle"], "org.mail");
    EXPECT_EQ(e["language"], "en");
    EXPECT_EQ(e["audio"], "");
    EXPECT_EQ(e["status"], "raw");
    EXPECT_EQ(e["transcribe_ms"], 412);
    EXPECT_EQ(e["polish_ms"], 88);
    // A null audio is stored as an empty string, not as SQL NULL: quote() renders an empty string
    // as '' and a null as NULL.
    EXPECT_EQ(SqliteFile(dir / "history.db").value("SELECT quote(audio) FROM dictations"), "''");

    // Only text is given, so every other field must come back with its default.
    Json d = *store.get(*store.add("x"));
    EXPECT_EQ(d["mode"], "dictate");
    EXPECT_EQ(d["status"], "ok");
    EXPECT_EQ(d["raw"], "");
    EXPECT_EQ(d["app"], "");
    EXPECT_EQ(d["duration"], 0.0);
    EXPECT_EQ(d["transcribe_ms"], 0);
    EXPECT_EQ(SqliteFile(dir / "history.db").value("SELECT quote(app) FROM dictations WHERE text = 'x'"), "''");
    // An unknown id returns an empty result rather than throwing.
    EXPECT_FALSE(store.get(9999));
}

TEST_F(StoreHistory, UpdateSetsKnownFieldsRecountsWordsAndRollsBackOnFailure) {
    int64_t id = *store.add("one", "Mail", 1.0, {{"status", "cancelled"}});
    // Only known fields change. A new text recounts words, 1 becoming 3 here. app, which is not in
    // the update, keeps its value, and bogus is ignored.
    store.update(id, {{"text", "one two three"}, {"status", "ok"}, {"duration", 4}, {"audio", "/a.wav"}, {"bogus", 1}});
    Json e = *store.get(id);
    EXPECT_EQ(e["text"], "one two three");
    EXPECT_EQ(e["words"], 3);
    EXPECT_EQ(e["status"], "ok");
    EXPECT_EQ(e["duration"], 4.0);
    EXPECT_EQ(e["audio"], "/a.wav");
    EXPECT_EQ(e["app"], "Mail");

    // id and words are not updatable, so an update holding only these keys changes nothing at all.
    store.update(id, {{"bogus", "x"}, {"id", 77}, {"words", 50}});  // nothing recognised
    EXPECT_EQ(*store.get(id), e);
    // A null is written as given, but get substitutes defaults when reading: dictate for mode and
    // ok for status.
    store.update(id, {{"mode", nullptr}, {"status", nullptr}});  // stored as given, read with defaults
    EXPECT_EQ((*store.get(id))["mode"], "dictate");
    EXPECT_EQ((*store.get(id))["status"], "ok");

    // A failing statement reaches the caller and changes nothing.
    EXPECT_THROW(store.update(id, {{"app", "Code"}, {"text", nullptr}}), StoreError);
    EXPECT_EQ((*store.get(id))["app"], "Mail");
    // An array value for raw is also refused with StoreError.
    EXPECT_THROW(store.update(id, {{"raw", Json::array({1, 2})}}), StoreError);
}

struct ClockCase {
    const char* zone;
    int year, month, day, hour, minute;  // UTC
    const char* local_day;
    const char* local_time;
};

TEST_F(StoreHistory, EntryShowsLocalDayAndTwelveHourTime) {
    // A TZ offset is west-positive. -5:30 is five and a half hours ahead of UTC, so 18:35 UTC
    // becomes 00:05 on the next day. 3 is three hours behind, so 02:30 UTC becomes 23:30 on the
    // previous day. The CET rule is on summer time in July, two hours ahead, so 10:15 UTC becomes
    // 12:15 pm. Midnight shows as 12 am, noon as 12 pm, and hours have no leading zero.
    const std::vector<ClockCase> cases = {
        {"UTC0", 2024, 3, 9, 0, 5, "2024-03-09", "12:05 am"},
        {"UTC0", 2024, 3, 9, 0, 0, "2024-03-09", "12:00 am"},
        {"UTC0", 2024, 3, 9, 9, 7, "2024-03-09", "9:07 am"},
        {"UTC0", 2024, 3, 9, 11, 59, "2024-03-09", "11:59 am"},
        {"UTC0", 2024, 3, 9, 12, 0, "2024-03-09", "12:00 pm"},
        {"UTC0", 2024, 3, 9, 12, 30, "2024-03-09", "12:30 pm"},
        {"UTC0", 2024, 3, 9, 23, 59, "2024-03-09", "11:59 pm"},
        // The process's zone decides the date and the hour.
        {"<+0530>-5:30", 2024, 3, 8, 18, 35, "2024-03-09", "12:05 am"},
        {"<-03>3", 2024, 3, 9, 2, 30, "2024-03-08", "11:30 pm"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2024, 7, 1, 10, 15, "2024-07-01", "12:15 pm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.local_time);
        // Replaces the fixture's UTC zone for this iteration only.
        ScopedTimeZone tz(c.zone);
        std::tm utc{};
        utc.tm_year = c.year - 1900;
        utc.tm_mon = c.month - 1;
        utc.tm_mday = c.day;
        utc.tm_hour = c.hour;
        utc.tm_min = c.minute;
        // timegm reads the broken-down time as UTC whatever the current zone is, so only the
        // formatting in add depends on tz.
        now = static_cast<double>(::timegm(&utc)) + 0.75;  // a fraction never rounds the minute up
        Json e = *store.get(*store.add("t"));
        EXPECT_EQ(e["day"], c.local_day);
        EXPECT_EQ(e["time"], c.local_time);
    }
}

TEST_F(StoreHistory, EntriesAreNewestFirstWithLimitAndAudioPresence) {
    // The file's mtime is set before the clock is moved.
    fs::path kept = audio_file("1.wav", now);
    now = 1000;
    int64_t oldest = *store.add("oldest", "", 0, {{"audio", kept.string()}});
    now = 3000;
    int64_t newest = *store.add("newest", "", 0, {{"audio", (dir / "audio" / "gone.wav").string()}});
    // Insertion order differs from timestamp order, so entries must sort by ts, not by id.
    now = 2000;  // stored later, but older
    int64_t middle = *store.add("middle");

    Json all = store.entries();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["id"], newest);
    EXPECT_EQ(all[1]["id"], middle);
    EXPECT_EQ(all[2]["id"], oldest);
    EXPECT_FALSE(all[0]["has_audio"]);  // path set, file missing
    EXPECT_FALSE(all[1]["has_audio"]);  // no path
    EXPECT_TRUE(all[2]["has_audio"]);
    // has_audio is appended after all stored fields, as the last key of each entry.
    EXPECT_EQ(std::prev(all[0].end()).key(), "has_audio");

    // With a limit, the newest entries are taken first.
    Json one = store.entries(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["id"], newest);
}

// last_text skips cancelled and empty rows even when they hold text, and counts raw rows as
// delivered. With nothing left it returns an empty string.
TEST_F(StoreHistory, LastTextIsTheNewestDeliveredNonEmptyText) {
    struct Row {
        std::string text;
        const char* status;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;  // oldest first
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"none", {}, ""},
        {"newest ok", {{"first", "ok"}, {"second", "ok"}}, "second"},
        {"raw counts", {{"first", "ok"}, {"unpolished", "raw"}}, "unpolished"},
        {"skips cancelled and empty", {{"kept", "raw"}, {"", "empty"}, {"typed", "cancelled"}, {"", "cancelled"}}, "kept"},
        {"only undelivered", {{"", "empty"}, {"words", "cancelled"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty history in the shared store.
        store.delete_all();
        for (const auto& r : c.rows) {
            // Each row gets a ts one second later, so the last row added is the newest.
            now += 1;
            store.add(r.text, "", 0, {{"status", r.status}});
        }
        EXPECT_EQ(store.last_text(), c.expected);
    }
}

TEST_F(StoreHistory, DeleteRemovesTheRowAndItsAudioOnly) {
    fs::path mine = audio_file("100.wav", now);
    fs::path other = audio_file("200.wav", now);
    int64_t a = *store.add("a", "", 0, {{"audio", mine.string()}});
    int64_t b = *store.add("b", "", 0, {{"audio", other.string()}});
    // This path is set, but no file was created for it.
    int64_t c = *store.add("c", "", 0, {{"audio", (dir / "audio" / "missing.wav").string()}});

    // Deleting a row removes the file its audio path names and no other file.
    store.delete_entry(a);
    EXPECT_FALSE(store.get(a));
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other));
    store.delete_entry(c);  // its file is already gone: no failure
    // An unknown id is a silent no-op.
    store.delete_entry(424242);
    EXPECT_TRUE(store.get(b));
    EXPECT_EQ(row_count(), 1);
}

// delete_all removes every .wav regular file directly in the audio folder, referenced or not.
// Non-.wav files, a folder whose name ends in .wav, and .wav files outside the audio folder stay.
// The dictionary, snippets and notes are untouched.
TEST_F(StoreHistory, DeleteAllEmptiesDictationsAndTheirWavFilesButNothingElse) {
    fs::path wav = audio_file("1.wav", now);
    fs::path unreferenced = audio_file("2.wav", now);
    write_text(dir / "audio" / "readme.txt", "keep");
    fs::create_directories(dir / "audio" / "folder.wav");
    write_text(dir / "elsewhere.wav", "keep");
    int64_t last = *store.add("a", "", 0, {{"audio", wav.string()}});
    store.add("b");
    ASSERT_TRUE(store.add_word("Quillora"));
    ASSERT_TRUE(store.save_snippet("sig", "Best, Q"));
    store.save_note("note");

    store.delete_all();
    EXPECT_EQ(row_count(), 0);
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_FALSE(fs::exists(unreferenced));
    EXPECT_TRUE(fs::exists(dir / "audio" / "readme.txt"));
    EXPECT_TRUE(fs::exists(dir / "audio" / "folder.wav"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere.wav"));
    EXPECT_EQ(store.dictionary().size(), 1u);
    EXPECT_EQ(store.snippets().size(), 1u);
    EXPECT_EQ(store.notes().size(), 1u);
    // The next id is higher than any used before the wipe, so deleted ids are never handed out
    // again.
    EXPECT_GT(*store.add("c"), last);  // ids are never reused
}

struct PurgeCase {
    int64_t history_days, keep_audio_days;
    std::vector<std::string> rows;        // texts of the rows left, oldest first
    std::vector<std::string> with_audio;  // texts of the rows that still have a path
    std::vector<std::string> files;       // files left in the audio folder, sorted
};

TEST_F(StoreHistory, PurgeAppliesRetentionToRowsAudioAndOrphans) {
    // Read together, the cases show the rules. history_days of zero or below keeps every row;
    // otherwise rows older than that many days go. Audio older than keep_audio_days loses its path
    // and its file, and orphan .wav files follow the same age limit. With keep_audio_days of zero
    // or below, every referenced file goes and a two-day orphan goes, but a one-hour orphan stays.
    // readme.txt is never touched. In the last case, 10d.wav outlives its deleted row because, at
    // ten days, it is within the 30-day audio limit.
    const std::vector<PurgeCase> cases = {
        {0, 7, {"40d", "20d", "10d", "3d", "1h"}, {"3d", "1h"},
         {"3d.wav", "1h.wav", "orphan-1h.wav", "orphan-2d.wav", "readme.txt"}},
        {30, 0, {"20d", "10d", "3d", "1h"}, {}, {"orphan-1h.wav", "readme.txt"}},
        {30, 7, {"20d", "10d", "3d", "1h"}, {"3d", "1h"},
         {"3d.wav", "1h.wav", "orphan-1h.wav", "orphan-2d.wav", "readme.txt"}},
        {0, 0, {"40d", "20d", "10d", "3d", "1h"}, {}, {"orphan-1h.wav", "readme.txt"}},
        {-3, -2, {"40d", "20d", "10d", "3d", "1h"}, {}, {"orphan-1h.wav", "readme.txt"}},
        {5, 30, {"3d", "1h"}, {"3d", "1h"}, {"3d.wav", "1h.wav", "orphan-1h.wav", "orphan-2d.wav", "orphan-8d.wav",
                                              "10d.wav", "readme.txt", "20d-unused.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("purge(" + std::to_string(c.history_days) + ", " + std::to_string(c.keep_audio_days) + ")");
        store.delete_all();
        // The audio folder is cleared too, so leftovers from the previous case, readme.txt
        // included, do not carry over.
        fs::remove_all(store.audio_dir());
        // base holds the real "now" while the clock is moved back for each row, and is restored
        // after the loop.
        const double base = now;
        struct Row {
            const char* text;
            double age;
            bool audio;
            const char* status;
        };
        for (const Row& r : std::vector<Row>{{"40d", 40 * DAY, true, "ok"},
                                             {"20d", 20 * DAY, false, "ok"},
                                             {"10d", 10 * DAY, true, "raw"},
                                             {"3d", 3 * DAY, true, "ok"},
                                             {"1h", 3600, true, "cancelled"}}) {
            // A row's ts and its file's mtime are both set from the same age, so a row and its
            // audio age together.
            now = base - r.age;
            std::string path = r.audio ? audio_file(std::string(r.text) + ".wav", now).string() : "";
            store.add(r.text, "", 0, {{"audio", path}, {"status", r.status}});
        }
        now = base;
        audio_file("orphan-8d.wav", now - 8 * DAY);
        audio_file("orphan-2d.wav", now - 2 * DAY);
        audio_file("orphan-1h.wav", now - 3600);
        audio_file("20d-unused.wav", now - 20 * DAY + 60);  // for the 30-day case: younger than 30 days
        write_text(store.audio_dir() / "readme.txt", "old, but not audio");

        store.purge(c.history_days, c.keep_audio_days);

        std::vector<std::string> rows, with_audio;
        Json list = store.entries();
        // entries lists newest first; reverse iteration gives the oldest-first order the cases
        // use.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            rows.push_back((*it)["text"].get<std::string>());
            // An empty audio string means purge cleared the row's path.
            if ((*it)["audio"] != "") with_audio.push_back((*it)["text"].get<std::string>());
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(with_audio, c.with_audio);
        std::vector<std::string> files;
        for (const auto& f : fs::directory_iterator(store.audio_dir())) files.push_back(f.path().filename().string());
        std::sort(files.begin(), files.end());
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
    }
}

}  // namespace
