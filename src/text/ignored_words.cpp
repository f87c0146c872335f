/*
 * Keeps the ignore list as a plain text file with one word a line. Lookups scan every line and
 * compare trimmed, lower-cased forms. Additions append one trimmed line, and no line is ever
 * rewritten or removed.
 */
#include "text/ignored_words.h"

#include <fstream>

#include "data/paths.h"
#include "util/utf8.h"

std::filesystem::path ignored_words_file() { return data_dir() / "ignored-words.txt"; }

bool is_ignored_word(const std::string& word, const std::filesystem::path& file) {
    const std::string wanted = utf8_lower(utf8_trim(word));
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line))
        if (utf8_lower(utf8_trim(line)) == wanted) return true;
    return false;
}

void add_ignored_word(const std::string& word, const std::filesystem::path& file) {
    const std::string trimmed = utf8_trim(word);
    // A blank word is never written, so the file gains no empty line.
    if (trimmed.empty()) return;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << trimmed << '\n';
}
