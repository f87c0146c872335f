#pragma once
// Rows turned into the records handed to callers, with their keys in the order the
// window page receives them, and the local-time texts shown with history entries.
#include <ctime>
#include <optional>
#include <string>

#include "data/store_db.h"
#include "util/json.h"

namespace store_detail {

// Select lists matching the readers below, column for column.
extern const char* const HISTORY_COLUMNS;
extern const char* const DICTIONARY_COLUMNS;
extern const char* const SNIPPET_COLUMNS;
extern const char* const NOTE_COLUMNS;

// SQL condition for the dictations that count in the usage figures and for the last
// text: the delivered ones.
extern const char* const COUNTED;

Json history_entry(const Statement& row);
Json dictionary_entry(const Statement& row);
Json snippet_record(const Statement& row);
Json note_record(const Statement& row);

// Local broken-down time of `ts` (seconds since 1970) in the process's time zone;
// nothing for a time the C library cannot represent.
std::optional<std::tm> local_tm(double ts);
// "2024-03-09": four-digit year, two-digit month and day.
std::string day_text(const std::tm& tm);
// "12:05 am", "9:07 am", "12:30 pm": 12-hour clock, hours 0 and 12 shown as 12.
std::string time_text_12h(const std::tm& tm);

}  // namespace store_detail
