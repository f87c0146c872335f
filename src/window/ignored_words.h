#pragma once
// ignored-words.txt in the data folder: words auto-learn never learns again,
// one per line. The window appends to it when the user deletes a learned word.
// Any thread.
#include <string_view>

// Appends the trimmed word and a line end, creating the file; a failure (such as
// a missing data folder) is ignored: the word may simply be learned again.
void ignore_word(std::string_view word);
