#pragma once
// Comma-separated text as people export it from spreadsheets: rows end at a line
// break (LF, CRLF or CR), cells at a comma; a cell that opens with a double quote
// may hold commas, line breaks and doubled quotes. A leading byte-order mark is
// dropped. Pure function; any thread.
#include <string>
#include <string_view>
#include <vector>

using CsvRow = std::vector<std::string>;

// Every row in order; a blank line is a row with no cells. Never fails: a quote
// left open runs to the end of the text.
std::vector<CsvRow> parse_csv(std::string_view text);
