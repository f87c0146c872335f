#pragma once
// Regular expressions over UTF-8 text with Perl semantics (PCRE2): Unicode-aware
// \w \s \b and case-insensitive matching, look-behind, `$` only at the very end of
// the text. Every search runs under a work budget shared out over its start
// positions, so no pattern/input combination can run away; exceeding it raises
// RegexLimitError instead of hanging.
//
// Offsets in RegexMatch are byte offsets into the subject (always on code-point
// boundaries); convert with the util/utf8.h helpers where code points matter.
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A match ran into the backtracking/heap limit: the result is unknown.
class RegexLimitError : public RegexError {
public:
    using RegexError::RegexError;
};

struct RegexMatch {
    size_t start = 0;
    size_t end = 0;
    // Capture groups 1..n; nullopt for a group that did not take part.
    std::vector<std::optional<std::pair<size_t, size_t>>> groups;
};

class Regex {
public:
    enum Flags : unsigned { NONE = 0, CASELESS = 1 };

    // Throws RegexError for a pattern that does not compile.
    explicit Regex(std::string_view pattern, unsigned flags = NONE);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // A pattern that matches nothing at all.
    static Regex never();

    const std::string& pattern() const;

    // Leftmost match starting at or after byte offset `from`. Malformed UTF-8 in the
    // subject never matches and is never an error.
    std::optional<RegexMatch> search(std::string_view subject, size_t from = 0) const;
    bool contains(std::string_view subject) const { return search(subject).has_value(); }

    // Every non-overlapping match, left to right (Perl rules for empty matches).
    std::vector<RegexMatch> find_all(std::string_view subject) const;
    // The texts of find_all.
    std::vector<std::string> find_all_text(std::string_view subject) const;

    // Replaces every non-overlapping match with `replacement` inserted literally
    // (no group references or escapes). `count`, when given, receives the number of
    // matches replaced.
    std::string replace_all(std::string_view subject, std::string_view replacement, size_t* count = nullptr) const;

    // The pieces between matches (captures are not included).
    std::vector<std::string> split(std::string_view subject) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The text with every ASCII punctuation character escaped, so it matches itself
// literally inside a pattern.
std::string regex_escape(std::string_view text);
