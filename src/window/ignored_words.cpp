/*
 * Appends a trimmed word as one line to ignored-words.txt in the data folder.
 */
#include "window/ignored_words.h"

#include <cstdio>
#include <string>

#include "data/paths.h"
#include "util/utf8.h"

void ignore_word(std::string_view word) {
    const std::string line = utf8_trim(word) + "\n";
    // "e" is a glibc mode flag that sets close-on-exec on the file.
    std::FILE* f = std::fopen((data_dir() / "ignored-words.txt").c_str(), "ae");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}
