#pragma once
// Unicode text as UTF-8 std::string. Lengths and positions of user-visible text
// count code points, never bytes. Every function here accepts malformed input:
// an invalid byte counts as one code point (U+FFFD) and never stops a loop.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr char32_t REPLACEMENT_CHAR = 0xFFFD;

// Decodes the code point at byte offset pos and advances pos past it. A malformed
// or truncated sequence, an overlong form or a surrogate yields REPLACEMENT_CHAR and
// advances by one byte. pos must be < s.size().
char32_t utf8_next(std::string_view s, size_t& pos);

// Appends the UTF-8 form of cp (REPLACEMENT_CHAR for surrogates and out-of-range).
void utf8_append(std::string& out, char32_t cp);
std::string utf8_encode(char32_t cp);

bool utf8_valid(std::string_view s);
// The text with every malformed byte replaced by U+FFFD; valid text comes back as is.
std::string utf8_repair(std::string_view s);

size_t utf8_length(std::string_view s);
// Code points [start, start + count), clamped to the text.
std::string utf8_substr(std::string_view s, size_t start, size_t count = std::string_view::npos);
std::string utf8_first(std::string_view s, size_t n);
std::string utf8_last(std::string_view s, size_t n);
std::optional<char32_t> utf8_first_char(std::string_view s);
std::optional<char32_t> utf8_last_char(std::string_view s);

// White space as Unicode defines it: the Z categories plus the C0 separators and
// U+0085 (tab, line feed, carriage return, ...).
bool is_unicode_space(char32_t cp);
// A letter or a number of any script.
bool is_letter_or_digit(char32_t cp);

// Trimming and word counting with Unicode white space.
std::string utf8_trim(std::string_view s);
std::string utf8_trim_end(std::string_view s);
// Words are runs of non-white-space characters.
size_t utf8_word_count(std::string_view s);

// Full Unicode lower-casing, independent of the process locale (a Turkish locale
// must not turn "I" into dotless i): one-to-many mappings such as U+0130 and the
// final form of Greek sigma included.
std::string utf8_lower(std::string_view s);
