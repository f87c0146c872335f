#pragma once
// What auto-learn learns from a pasted text and the field it ended up in: the
// words the user replaced by a similar spelling that looks like a term (a name,
// a brand, an identifier), never an ordinary word, address, path, number or file
// name. Pure functions over their arguments; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// Ordinary words of the language: lines of a word-list file that start with a
// lower-case letter, trimmed. A word is common when its lower-cased form is listed.
class CommonWords {
public:
    // An empty list.
    CommonWords() = default;
    // The list of `file`; empty when it cannot be read.
    static CommonWords load(const std::filesystem::path& file);
    // The system word list (SYSTEM_WORD_LIST), loaded on first use and kept for
    // the life of the process.
    static const CommonWords& system();

    bool contains(const std::string& word) const;
    size_t size() const { return words_.size(); }

private:
    std::unordered_set<std::string> words_;
};

inline constexpr const char* SYSTEM_WORD_LIST = "/usr/share/dict/words";

// The runs of word characters, apostrophes (' and ’), full stops and hyphens,
// left to right.
std::vector<std::string> learn_tokens(const std::string& text);

// Whether `word` looks like a term. `prev` is the token before it (nullopt at the
// start of the text): a capitalised word right after a sentence ends is only a
// term when it is long and not a common word.
bool looks_like_term(const std::string& word, const std::optional<std::string>& prev,
                     const CommonWords& common = CommonWords::system());

// The spellings to learn: in the part of `field` where `pasted` is still
// recognisable, replacements of one or two pasted words by one or two similar
// words that look like terms, in the order found. A two-word correction keeps
// its space.
std::vector<std::string> corrections(const std::string& pasted, const std::string& field,
                                     const CommonWords& common = CommonWords::system());
