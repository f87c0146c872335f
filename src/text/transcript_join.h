#pragma once
// Joins the transcripts of consecutive stretches of one recording into the text a
// single transcription of the whole would give: one space between stretches, none
// before closing punctuation and none where Chinese or Japanese text meets, since
// those scripts do not separate words. Pure text; any thread.
#include <string>
#include <vector>

// `parts` in spoken order; empty and blank parts are skipped, each part is trimmed.
std::string join_transcripts(const std::vector<std::string>& parts);

// Whether a character belongs to a script written without spaces between words
// (Han, kana, their punctuation and full-width forms).
bool written_without_spaces(char32_t cp);
