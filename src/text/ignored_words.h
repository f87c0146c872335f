#pragma once
// `ignored-words.txt` in the data folder: words auto-learn must never learn again,
// one a line, added when the user deletes a learned word. Read anew at every
// lookup, so a word the window process adds counts at once. Any thread, either
// process.
#include <filesystem>
#include <string>

// The file in the data folder (which may not exist).
std::filesystem::path ignored_words_file();

// Whether a trimmed line of `file` equals `word` in any letter case. A missing or
// unreadable file lists nothing; line ends in CR LF, malformed UTF-8 and very
// long files are read as they come.
bool is_ignored_word(const std::string& word, const std::filesystem::path& file = ignored_words_file());

// Appends the trimmed word and a line feed, creating the file but not its folder.
// Failures are ignored: the list is a convenience, not a record.
void add_ignored_word(const std::string& word, const std::filesystem::path& file = ignored_words_file());
