// Usage figures on crafted rows, with the time zone and "now" fixed.
#include <gtest/gtest.h>

#include "data/store.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace {

// Seconds in 24 hours. It is only used for fixed offsets in tests set to UTC0, where no day is 23
// or 25 hours long.
constexpr double DAY = 86400.0;
// POSIX TZ rules. CET is UTC+1 with summer time from the last Sunday of March to the last Sunday
// of October (2024-03-31 and 2024-10-27). US_EASTERN is UTC-5 with summer time from the second
// Sunday of March to the first Sunday of November.
const char* const CET = "CET-1CEST,M3.5.0,M10.5.0/3";
const char* const US_EASTERN = "EST5EDT,M3.2.0,M11.1.0";

// Builds text of exactly n space-separated words: 3 gives "w w w" and 0 gives "".
std::string words_text(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " w" : "w");
    return s;
}

class StoreStats : public ::testing::Test {
protected:
    TempDir dir;
    double now = 0;
    // The store reads the time through this lambda, so a test moves "now" by assigning the field.
    // Declaring dir before store matters, because dir.path() must already exist when store is
    // built.
    Store store{dir.path(), [this] { return now; }};

    // A dictation of `words` words stored at `ts`; "now" is put back afterwards.
    void add_at(double ts, int words, const std::string& app = "", double seconds = 0,
                const std::string& status = "ok") {
        // add stamps each row with the clock's value at that moment, which is why now is swapped
        // in and then put back. An ASSERT_TRUE failure inside this void helper returns only from
        // the helper, not from the test.
        const double saved = now;
        now = ts;
        ASSERT_TRUE(store.add(words_text(words), app, seconds, {{"status", status}}));
        now = saved;
    }
};

TEST_F(StoreStats, EmptyStoreGivesZerosAndFourteenEmptyDaysEndingToday) {
    ScopedTimeZone tz("UTC0");
    now = local_timestamp(2024, 3, 9, 16, 0);
    // With no rows at all, every figure must still be present.
    Json s = store.stats();
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    // Key order is compared too, so the stats object must keep its keys in insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"words", "wpm", "streak", "count", "week", "today", "saved_min",
                                              "top_apps", "daily"}));
    for (const char* k : {"words", "wpm", "streak", "count", "week", "today", "saved_min"}) {
        // Each zero must be an integer, not 0.0.
        EXPECT_TRUE(s[k].is_number_integer()) << k;
        EXPECT_EQ(s[k], 0) << k;
    }
    EXPECT_EQ(s["top_apps"], Json::array());
    ASSERT_EQ(s["daily"].size(), 14u);
    // Fourteen days ending on 2024-03-09 begin on 2024-02-25. Index 4 is therefore the leap day
    // 2024-02-29, which a 28-day February would skip.
    EXPECT_EQ(s["daily"][0], (Json{{"day", "2024-02-25"}, {"words", 0}}));
    EXPECT_EQ(s["daily"][4]["day"], "2024-02-29");
    EXPECT_EQ(s["daily"][13], (Json{{"day", "2024-03-09"}, {"words", 0}}));
}

struct SpeedCase {
    const char* name;
    std::vector<std::pair<int, double>> rows;  // words, seconds of "ok" rows
    std::vector<std::pair<int, double>> undelivered;  // rows with status "cancelled" / "empty"
    int64_t words, count, wpm, saved_min;
};

// The expected values fit saved_min = words/40 minus spoken minutes, never below zero, and wpm =
// words per spoken minute, both rounded half to even. For example, 100 words in 60 s give 2.5 - 1
// = 1.5, which rounds to 2, and 5 words in 120 s give 2.5 wpm, which rounds to 2. Rows of 2 s are
// left out of the speed, so 10 words in 2 s give wpm 0. A row of 2.5 s is included, so 1 word in
// 2.5 s gives 24 wpm.
TEST_F(StoreStats, SpeedAndMinutesSavedRoundHalfToEven) {
    ScopedTimeZone tz("UTC0");
    now = local_timestamp(2024, 3, 9, 16, 0);
    const std::vector<SpeedCase> cases = {
        {"100 words a minute", {{100, 60}}, {}, 100, 1, 100, 2},             // 2.5 - 1 = 1.5 -> 2
        {"60 words a minute", {{60, 60}}, {}, 60, 1, 60, 0},                 // 0.5 -> 0
        {"140 words a minute", {{140, 60}}, {}, 140, 1, 140, 2},             // 2.5 -> 2
        {"180 words a minute", {{180, 60}}, {}, 180, 1, 180, 4},             // 3.5 -> 4
        {"wpm half down to even", {{5, 120}}, {}, 5, 1, 2, 0},               // 2.5 -> 2
        {"wpm half up to even", {{7, 120}}, {}, 7, 1, 4, 0},                 // 3.5 -> 4
        {"two seconds are too short", {{10, 2}}, {}, 10, 1, 0, 0},
        {"just over two seconds", {{1, 2.5}}, {}, 1, 1, 24, 0},
        {"slow talk saves nothing", {{10, 600}}, {}, 10, 1, 1, 0},            // 0.25 - 10 < 0
        {"sums over rows", {{50, 30}, {50, 30}}, {}, 100, 2, 100, 2},
        {"undelivered rows don't count", {{100, 60}}, {{500, 10}, {7, 300}}, 100, 1, 100, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty table, because the store and "now" carry over from one
        // case to the next.
        store.delete_all();
        // Delivered rows are placed an hour before now, so they fall inside every window the stats
        // use.
        for (auto [w, secs] : c.rows) add_at(now - 3600, w, "App", secs);
        // Undelivered rows alternate between "cancelled" and "empty", so both statuses are shown
        // to stay out of words, count, wpm and saved_min. In the last case, the 500 words in 10 s
        // would otherwise push wpm far above 100.
        bool cancelled = true;
        for (auto [w, secs] : c.undelivered) {
            add_at(now - 60, w, "App", secs, cancelled ? "cancelled" : "empty");
            cancelled = !cancelled;
        }
        Json s = store.stats();
        EXPECT_EQ(s["words"], c.words);
        EXPECT_EQ(s["count"], c.count);
        EXPECT_EQ(s["wpm"], c.wpm);
        EXPECT_EQ(s["saved_min"], c.saved_min);
    }
}

// A local wall-clock time. ts() converts it in whatever zone is current when it is called, so each
// case must set its zone first.
struct LocalTime {
    int year, month, day, hour, minute;
    double second;
    double ts() const { return local_timestamp(year, month, day, hour, minute, second); }
};

struct WeekCase {
    const char* name;
    const char* zone;
    LocalTime now;
    std::vector<std::pair<LocalTime, int>> rows;
    int64_t week, today;
};

// Trace of "wednesday": Monday 00:00 (5), Tuesday 23:59:59.9 (13) and Wednesday 00:00 (11) fall
// inside the week, giving 29. Sunday 23:59:59.5 (7) falls outside it. Only the 11 counts as today.
TEST_F(StoreStats, WeekStartsAtLocalMidnightOfMondayAndTodayAtLocalMidnight) {
    // A zone whose clocks go forward on a Wednesday (2024-03-13), inside a week.
    const char* const midweek_change = "XST-1XDT,M3.2.3,M11.1.3";
    // In the daylight-saving case the zone loses an hour on Wednesday, so Monday 00:00 to Friday
    // 00:00 spans only 95 hours. Stepping back 4 x 86400 s from Friday's midnight would land on
    // Monday 01:00 and drop the 5-word row at 00:30, giving week 2 instead of 7.
    const std::vector<WeekCase> cases = {
        {"wednesday", CET,
         {2024, 3, 13, 10, 0, 0},
         {{{2024, 3, 11, 0, 0, 0}, 5}, {{2024, 3, 10, 23, 59, 59.5}, 7}, {{2024, 3, 13, 0, 0, 0}, 11},
          {{2024, 3, 12, 23, 59, 59.9}, 13}},
         29, 11},
        {"monday is the first day", CET, {2024, 3, 11, 8, 0, 0},
         {{{2024, 3, 11, 0, 0, 0}, 5}, {{2024, 3, 10, 23, 59, 59}, 7}}, 5, 5},
        {"sunday is the last day", CET,
         {2024, 3, 17, 20, 0, 0},
         {{{2024, 3, 11, 0, 0, 0}, 5}, {{2024, 3, 10, 23, 59, 59}, 7}, {{2024, 3, 17, 1, 0, 0}, 3}},
         8, 3},
        // Monday's midnight is an hour further back than four days of 24 hours.
        {"week with a daylight-saving change", midweek_change,
         {2024, 3, 15, 12, 0, 0},
         {{{2024, 3, 10, 23, 30, 0}, 17}, {{2024, 3, 11, 0, 30, 0}, 5}, {{2024, 3, 15, 0, 30, 0}, 2}},
         7, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The zone is set before c.now.ts() and before the rows are converted, because LocalTime
        // reads the current zone.
        ScopedTimeZone tz(c.zone);
        store.delete_all();
        now = c.now.ts();
        for (const auto& [when, words] : c.rows) add_at(when.ts(), words);
        Json s = store.stats();
        EXPECT_EQ(s["week"], c.week);
        EXPECT_EQ(s["today"], c.today);
    }
}

struct StreakRow {
    int days_back, hour, minute;
    double second;
    const char* status;
};

struct StreakCase {
    const char* name;
    const char* zone;
    LocalTime now;
    std::vector<StreakRow> rows;
    int64_t streak;
};

// The expected values fit this rule: a streak counts back from today, or from yesterday when today
// has no delivered row. "raw" counts as delivered, while "cancelled" and "empty" do not. So in the
// undelivered case today is skipped, yesterday counts, and the empty row two days back ends the
// run at 1.
TEST_F(StoreStats, StreakCountsConsecutiveLocalDaysEndingTodayOrYesterday) {
    const LocalTime noon{2024, 3, 13, 12, 0, 0};
    // "<+13>-13" is UTC+13. The rows at 00:10 local on the 13th and 23:50 local on the 12th both
    // fall on 12 March in UTC, so only counting by local day gives a streak of 2.
    const std::vector<StreakCase> cases = {
        {"today and two before", CET, noon, {{0, 9, 0, 0, "ok"}, {1, 9, 0, 0, "raw"}, {2, 9, 0, 0, "ok"}}, 3},
        {"ended yesterday still shows", CET, noon, {{1, 9, 0, 0, "ok"}, {2, 9, 0, 0, "ok"}}, 2},
        {"a gap breaks it", CET, noon, {{0, 9, 0, 0, "ok"}, {2, 9, 0, 0, "ok"}}, 1},
        {"ended the day before yesterday", CET, noon, {{2, 9, 0, 0, "ok"}, {3, 9, 0, 0, "ok"}}, 0},
        {"nothing", CET, noon, {}, 0},
        {"only yesterday", CET, noon, {{1, 9, 0, 0, "ok"}}, 1},
        {"later today counts for today", CET, noon, {{0, 23, 59, 59, "ok"}}, 1},
        {"edges of local days", CET, noon, {{1, 23, 59, 59.9, "ok"}, {2, 0, 0, 0, "ok"}, {3, 23, 59, 59, "ok"}}, 3},
        {"undelivered days don't count", CET, noon,
         {{0, 9, 0, 0, "cancelled"}, {1, 9, 0, 0, "ok"}, {2, 9, 0, 0, "empty"}, {3, 9, 0, 0, "ok"}}, 1},
        {"over the spring change", CET, {2024, 4, 1, 12, 0, 0},
         {{0, 0, 30, 0, "ok"}, {1, 23, 30, 0, "ok"}, {2, 23, 30, 0, "ok"}, {3, 23, 30, 0, "ok"}}, 4},
        {"over the autumn change", CET, {2024, 10, 28, 12, 0, 0},
         {{0, 0, 15, 0, "ok"}, {1, 0, 30, 0, "ok"}, {2, 0, 30, 0, "ok"}}, 3},
        {"far from UTC", "<+13>-13", {2024, 3, 13, 0, 30, 0}, {{0, 0, 10, 0, "ok"}, {1, 23, 50, 0, "ok"}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTimeZone tz(c.zone);
        store.delete_all();
        now = c.now.ts();
        // Each row carries 3 words and 1 s, so only its day, time and status affect the streak.
        for (const auto& r : c.rows)
            add_at(local_timestamp(c.now.year, c.now.month, c.now.day - r.days_back, r.hour, r.minute, r.second), 3, "",
                   1, r.status);
        EXPECT_EQ(store.stats()["streak"], c.streak);
    }
}

// 1500 consecutive days at 21:00 are followed by a one-day gap and four older days. Expecting
// exactly 1500 shows the count reaches the start of a run several years long and stops at the gap.
TEST_F(StoreStats, StreakOfSeveralYearsIsFollowedToItsStart) {
    ScopedTimeZone tz(CET);
    now = local_timestamp(2024, 3, 13, 12, 0);
    // Reading entries makes the store create the file and its tables, so the raw inserts below
    // have a table to write to.
    store.entries(1);  // creates the file
    constexpr int DAYS = 1500;
    {
        SqliteFile db(dir / "history.db");
        // One transaction wraps all 1504 inserts, so they are not committed one by one.
        db.exec("BEGIN");
        // These rows are written without a status, so they take the column default 'ok' and count
        // as delivered.
        for (int back = 0; back < DAYS; ++back)
            db.exec("INSERT INTO dictations (ts, text, words) VALUES (" +
                    std::to_string(local_timestamp(2024, 3, 13 - back, 21, 0)) + ", 'a b', 2)");
        // A gap, then older days that must not count.
        for (int back = DAYS + 1; back < DAYS + 5; ++back)
            db.exec("INSERT INTO dictations (ts, text, words) VALUES (" +
                    std::to_string(local_timestamp(2024, 3, 13 - back, 9, 0)) + ", 'a b', 2)");
        db.exec("COMMIT");
    }
    EXPECT_EQ(store.stats()["streak"], DAYS);
}

// Trace of the expected list. The window includes its edge, so Gamma at exactly 30 days counts,
// while Delta one second earlier does not, despite its 20 words. Eta's cancelled 50 words are left
// out, leaving Eta at 3. The row with no app is left out. Epsilon, sixth with 1 word, is cut. The
// list is ordered by words, highest first.
TEST_F(StoreStats, TopAppsAreTheFiveBusiestOfTheLastThirtyDays) {
    ScopedTimeZone tz("UTC0");
    now = local_timestamp(2024, 3, 9, 16, 0);
    add_at(now - 1 * DAY, 10, "Alpha");
    add_at(now - 2 * DAY, 5, "Alpha");
    add_at(now - 3 * DAY, 12, "Beta");
    add_at(now - 30 * DAY, 4, "Gamma");      // exactly at the edge: in
    add_at(now - 30 * DAY - 1, 20, "Delta");  // just outside
    add_at(now - 4 * DAY, 3, "Eta");
    add_at(now - 4 * DAY, 50, "Eta", 0, "cancelled");
    add_at(now - 5 * DAY, 2, "Zeta");
    add_at(now - 6 * DAY, 1, "Epsilon");
    add_at(now - 1 * DAY, 100, "");  // no application
    // Each expected entry is built with "app" before "words", matching the key order of the
    // result.
    Json expected = Json::array();
    for (auto [app, words] : std::vector<std::pair<std::string, int>>{
             {"Alpha", 15}, {"Beta", 12}, {"Gamma", 4}, {"Eta", 3}, {"Zeta", 2}}) {
        Json a = Json::object();
        a["app"] = app;
        a["words"] = words;
        expected.push_back(a);
    }
    EXPECT_EQ(store.stats()["top_apps"], expected);
}

TEST_F(StoreStats, DailyHasFourteenLocalDaysOldestFirst) {
    ScopedTimeZone tz(US_EASTERN);  // clocks went forward on 2024-03-10
    now = local_timestamp(2024, 3, 12, 9, 0);
    add_at(local_timestamp(2024, 3, 12, 0, 0), 3);
    add_at(local_timestamp(2024, 3, 12, 8, 59), 4);
    // The cancelled 50 words stay out of the 12th, which sums to 3 + 4 = 7.
    add_at(local_timestamp(2024, 3, 12, 7, 0), 50, "", 0, "cancelled");
    add_at(local_timestamp(2024, 3, 11, 23, 59, 59.9), 5);
    // 10 March has only 23 hours in this zone. Its rows at 01:30 and 03:30 fall on either side of
    // the skipped hour and still add up on one day: 6 + 1 = 7.
    add_at(local_timestamp(2024, 3, 10, 1, 30), 6);
    add_at(local_timestamp(2024, 3, 10, 3, 30), 1);
    add_at(local_timestamp(2024, 3, 9, 23, 30), 2);
    add_at(local_timestamp(2024, 2, 29, 12, 0), 8);
    add_at(local_timestamp(2024, 2, 28, 0, 0), 9);             // thirteen days ago: the first day
    add_at(local_timestamp(2024, 2, 27, 23, 59, 59), 100);     // fourteen days ago: out
    add_at(local_timestamp(2024, 3, 13, 0, 30), 200);          // tomorrow: out
    Json expected = Json::array();
    const std::vector<std::pair<std::string, int>> days = {
        {"2024-02-28", 9}, {"2024-02-29", 8}, {"2024-03-01", 0}, {"2024-03-02", 0}, {"2024-03-03", 0},
        {"2024-03-04", 0}, {"2024-03-05", 0}, {"2024-03-06", 0}, {"2024-03-07", 0}, {"2024-03-08", 0},
        {"2024-03-09", 2}, {"2024-03-10", 7}, {"2024-03-11", 5}, {"2024-03-12", 7}};
    for (const auto& [day, words] : days) {
        Json d = Json::object();
        d["day"] = day;
        d["words"] = words;
        expected.push_back(d);
    }
    // The daily list starts on the 28th: the 9 words at its first instant count, and the 100 words
    // one second earlier do not.
    Json s = store.stats();
    EXPECT_EQ(s["daily"], expected);
    // The total counts every delivered row whatever its date, including the 100 and 200 outside
    // the fourteen days, but not the cancelled 50. That makes 338.
    EXPECT_EQ(s["words"], 3 + 4 + 5 + 6 + 1 + 2 + 8 + 9 + 100 + 200);
}

}  // namespace
