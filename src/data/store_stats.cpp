// Usage figures for the window: totals, speed, streak, top applications and the last
// fourteen days. Calendar days are local days in the process's time zone.
#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "data/store.h"
#include "data/store_db.h"
#include "data/store_records.h"
#include "data/store_operation.h"

using namespace store_detail;

namespace {

constexpr double TOP_APPS_WINDOW_S = 2592000.0;  // 30 days
constexpr size_t TOP_APPS = 5;
constexpr int DAILY_DAYS = 14;
constexpr double TYPING_WPM = 40.0;
// Days the one pass over the table sorts rows into; a streak longer than that is
// followed further back through the ts index.
constexpr int MAPPED_DAYS_MAX = 1100;

// Nearest integer, an exact half going to the even neighbour.
int64_t round_half_even(double x) {
    double f = std::floor(x);
    const double d = x - f;
    if (d > 0.5 || (d == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
    return static_cast<int64_t>(f);
}

// The local calendar day `days_back` days before `today` at `hour`, normalised by
// mktime (so the 0th of March is the last of February), as broken-down time and as
// seconds since 1970.
double local_time_of_day(const std::tm& today, int days_back, int hour, std::tm* out = nullptr) {
    std::tm t{};
    t.tm_year = today.tm_year;
    t.tm_mon = today.tm_mon;
    t.tm_mday = today.tm_mday - days_back;
    t.tm_hour = hour;
    t.tm_isdst = -1;  // the zone's rules decide, across daylight-saving changes
    const double s = static_cast<double>(std::mktime(&t));
    if (out) *out = t;
    return s;
}

double local_midnight(const std::tm& today, int days_back) { return local_time_of_day(today, days_back, 0); }

// Local days from `days` days ago to today, oldest first: starts[i] is the midnight
// that begins day i, starts[days] the one that ends today.
struct DayMap {
    std::vector<double> starts;

    DayMap(const std::tm& today, int days) : starts(static_cast<size_t>(days) + 1) {
        for (int i = 0; i <= days; ++i) starts[static_cast<size_t>(i)] = local_midnight(today, days - 1 - i);
    }
    int days() const { return static_cast<int>(starts.size()) - 1; }
    // The day holding `ts`, or -1 outside the map.
    int day_of(double ts) const {
        if (ts < starts.front() || ts >= starts.back()) return -1;
        return static_cast<int>(std::upper_bound(starts.begin(), starts.end(), ts) - starts.begin()) - 1;
    }
};

}  // namespace

Json Store::stats() const {
    const double now_s = now();
    const std::time_t now_t = static_cast<std::time_t>(std::floor(now_s));
    std::tm today{};
    ::localtime_r(&now_t, &today);
    const double today_start = local_midnight(today, 0);
    const double week_start = local_midnight(today, (today.tm_wday + 6) % 7);  // this week's Monday
    const double apps_since = now_s - TOP_APPS_WINDOW_S;

    int64_t words = 0, count = 0, week = 0, today_words = 0, streak = 0;
    double seconds = 0;
    std::map<std::string, int64_t> app_words;
    std::array<int64_t, DAILY_DAYS> daily{};

    Connection conn = open_store(folder_, *preparation_);
    Transaction tx(conn, Transaction::read);

    // Map as many days as the history holds (at least the fortnight shown, at most
    // MAPPED_DAYS_MAX), so that one pass also answers the streak.
    int mapped = DAILY_DAYS;
    {
        Statement oldest = conn.prepare("SELECT min(ts) FROM dictations");
        if (oldest.step() && !oldest.is_null(0)) {
            const double span = std::ceil((today_start - oldest.column_double(0)) / 86400.0) + 2;
            if (span > mapped) mapped = span >= MAPPED_DAYS_MAX ? MAPPED_DAYS_MAX : static_cast<int>(span);
        }
    }
    const DayMap map(today, mapped);
    std::vector<char> has_rows(static_cast<size_t>(mapped), 0);
    const int first_daily = mapped - DAILY_DAYS;

    {
        // One pass in table order: reading each row once costs the same however the
        // rows are spread over time.
        Statement st = conn.prepare(std::string("SELECT ts, words, duration, app FROM dictations WHERE ") + COUNTED);
        while (st.step()) {
            const double ts = st.column_double(0);
            const int64_t w = st.column_int(1);
            words += w;
            ++count;
            seconds += st.column_double(2);
            if (ts >= week_start) week += w;
            if (ts >= today_start) today_words += w;
            if (ts >= apps_since) {
                std::string app = st.column_text(3);
                if (!app.empty()) app_words[std::move(app)] += w;
            }
            const int day = map.day_of(ts);
            if (day >= 0) {
                has_rows[static_cast<size_t>(day)] = 1;
                if (day >= first_daily) daily[static_cast<size_t>(day - first_daily)] += w;
            }
        }
    }
    {
        // Today, or else yesterday, and the days before it without a gap. A day
        // without rows yet does not break a streak that ran until yesterday.
        auto mapped_day = [&](int days_back) { return has_rows[static_cast<size_t>(mapped - 1 - days_back)] != 0; };
        int back = 1;
        if (mapped_day(0)) streak = 1;
        while (back < mapped && mapped_day(back)) {
            ++streak;
            ++back;
        }
        if (back == mapped) {
            Statement probe = conn.prepare(std::string(
                "SELECT EXISTS (SELECT 1 FROM dictations WHERE ts >= ? AND ts < ? AND ") + COUNTED + ")");
            for (;; ++back, ++streak) {
                probe.reset();
                probe.bind(1, local_midnight(today, back)).bind(2, local_midnight(today, back - 1));
                if (!probe.step() || probe.column_int(0) == 0) break;
            }
        }
    }
    tx.commit();

    // Highest first; equal sums keep the order of the application names.
    std::vector<std::pair<std::string, int64_t>> ranked(app_words.begin(), app_words.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Json top_apps = Json::array();
    for (size_t i = 0; i < ranked.size() && i < TOP_APPS; ++i) {
        Json app = Json::object();
        app["app"] = ranked[i].first;
        app["words"] = ranked[i].second;
        top_apps.push_back(std::move(app));
    }
    Json days = Json::array();
    for (int i = 0; i < DAILY_DAYS; ++i) {
        std::tm day{};
        local_time_of_day(today, DAILY_DAYS - 1 - i, 12, &day);
        Json d = Json::object();
        d["day"] = day_text(day);
        d["words"] = daily[static_cast<size_t>(i)];
        days.push_back(std::move(d));
    }

    const double minutes = seconds / 60.0;
    Json s = Json::object();
    s["words"] = words;
    s["wpm"] = seconds > 2.0 ? round_half_even(static_cast<double>(words) / minutes) : 0;
    s["streak"] = streak;
    s["count"] = count;
    s["week"] = week;
    s["today"] = today_words;
    s["saved_min"] = std::max<int64_t>(0, round_half_even(static_cast<double>(words) / TYPING_WPM - minutes));
    s["top_apps"] = std::move(top_apps);
    s["daily"] = std::move(days);
    return s;
}
