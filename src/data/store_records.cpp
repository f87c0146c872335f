/*
 * Holds the select lists and the readers that turn each row into a JSON record by column position,
 * so each list and its reader must keep the same order. Missing values become empty text, zero or
 * a default. History records also get a local day and a 12-hour time derived from ts.
 */
#include "data/store_records.h"

#include <cmath>
#include <cstdio>

namespace store_detail {

// history_entry reads positions 0 to 14 of this list, so a column added here needs a matching read
// there.
const char* const HISTORY_COLUMNS =
    "id, ts, text, app, duration, words, raw, mode, category, bundle, language, audio, status, "
    "transcribe_ms, polish_ms";
const char* const DICTIONARY_COLUMNS = "id, phrase, replacement, source, starred, created, used";
// trigger is quoted because TRIGGER is an SQL keyword.
const char* const SNIPPET_COLUMNS = "id, \"trigger\", text, created, used";
const char* const NOTE_COLUMNS = "id, body, created, updated, pinned";
const char* const COUNTED = "status IN ('ok', 'raw')";

namespace {

// Text of a column, `fallback` when it is null or empty.
std::string text_or(const Statement& row, int column, const char* fallback = "") {
    std::string s = row.column_text(column);
    return s.empty() ? std::string(fallback) : s;
}

// A number as stored (integer or real), 0 when null or not a number.
Json number_or_zero(const Statement& row, int column) {
    Json v = row.column_json(column);
    // Integer or real is kept as stored, so a fractional duration stays fractional; text and null
    // both become 0.
    return v.is_number() ? v : Json(0);
}

}  // namespace

std::optional<std::tm> local_tm(double ts) {
    // Beyond this a time_t conversion overflows or the year has more than four digits.
    if (!std::isfinite(ts) || std::fabs(ts) > 253402300799.0) return std::nullopt;
    // floor, not truncation, so -0.5 maps to -1, the second it falls in.
    std::time_t t = static_cast<std::time_t>(std::floor(ts));
    std::tm tm{};
    // The reentrant form fills the local `tm`, so concurrent operations do not share one static
    // result.
    if (!::localtime_r(&t, &tm)) return std::nullopt;
    return tm;
}

std::string day_text(const std::tm& tm) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string time_text_12h(const std::tm& tm) {
    // For example, tm_hour 0 gives 12 am, 12 gives 12 pm and 13 gives 1 pm.
    int hour = tm.tm_hour % 12;
    if (hour == 0) hour = 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d %s", hour, tm.tm_min, tm.tm_hour < 12 ? "am" : "pm");
    return buf;
}

Json history_entry(const Statement& row) {
    Json e = Json::object();
    e["id"] = row.column_int(0);
    const double ts = row.column_double(1);
    e["ts"] = ts;
    auto tm = local_tm(ts);
    // A ts the C library cannot represent leaves day and time empty instead of failing the read.
    e["day"] = tm ? day_text(*tm) : "";
    e["time"] = tm ? time_text_12h(*tm) : "";
    e["text"] = row.column_text(2);
    e["app"] = row.column_text(3);
    e["duration"] = number_or_zero(row, 4);
    e["words"] = number_or_zero(row, 5);
    e["raw"] = row.column_text(6);
    // A stored '' or NULL mode reads as "dictate", and status below reads as "ok" the same way.
    e["mode"] = text_or(row, 7, "dictate");
    e["category"] = row.column_text(8);
    e["bundle"] = row.column_text(9);
    e["language"] = row.column_text(10);
    e["audio"] = row.column_text(11);
    e["status"] = text_or(row, 12, "ok");
    e["transcribe_ms"] = number_or_zero(row, 13);
    e["polish_ms"] = number_or_zero(row, 14);
    return e;
}

Json dictionary_entry(const Statement& row) {
    Json e = Json::object();
    e["id"] = row.column_int(0);
    e["phrase"] = row.column_text(1);
    e["replacement"] = row.column_text(2);
    e["source"] = text_or(row, 3, "manual");
    // Any nonzero stored value reads as true.
    e["starred"] = row.column_int(4) != 0;
    e["created"] = row.column_double(5);
    e["used"] = number_or_zero(row, 6);
    return e;
}

Json snippet_record(const Statement& row) {
    Json e = Json::object();
    e["id"] = row.column_int(0);
    e["trigger"] = row.column_text(1);
    e["text"] = row.column_text(2);
    e["created"] = row.column_double(3);
    e["used"] = number_or_zero(row, 4);
    return e;
}

Json note_record(const Statement& row) {
    Json e = Json::object();
    e["id"] = row.column_int(0);
    e["body"] = row.column_text(1);
    e["created"] = row.column_double(2);
    e["updated"] = row.column_double(3);
    e["pinned"] = row.column_int(4) != 0;
    return e;
}

}  // namespace store_detail
