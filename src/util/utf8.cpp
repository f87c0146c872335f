/*
 * Decodes, encodes and measures UTF-8 text, with glib supplying Unicode categories and lowercase
 * mappings. Every routine walks the text through utf8_next, which never fails: a malformed byte
 * becomes U+FFFD and advances exactly one byte, so each loop makes progress and lengths, offsets
 * and validity checks agree on where characters begin. Counts and offsets taken by the substring
 * helpers are in code points, while positions given to utf8_next are bytes.
 */
#include "util/utf8.h"

#include <glib.h>

#include <vector>

// Reads one code point at byte pos and moves pos past it; pos must be below s.size(). A bad lead
// byte, a truncated sequence, a non-continuation byte, an overlong form, a surrogate or a value
// above U+10FFFF all advance pos by one only. E.g. E2 82 AC: cp = 0x2, then (0x2 << 6) | 0x02 =
// 0x82, then (0x82 << 6) | 0x2C = 0x20AC, and pos moves by 3.
char32_t utf8_next(std::string_view s, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t len;
    char32_t cp, min;
    // C0 and C1 are not accepted as lead bytes because they could only start overlong two-byte
    // forms; F5 and above would exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT_CHAR;
    }
    if (pos + len > s.size()) {
        ++pos;
        return REPLACEMENT_CHAR;
    }
    for (size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return REPLACEMENT_CHAR;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: E0 80 80 decodes to 0 but a three-byte form needs at least
    // 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return REPLACEMENT_CHAR;
    }
    pos += len;
    return cp;
}

void utf8_append(std::string& out, char32_t cp) {
    // Values above U+10FFFF and surrogates are written as U+FFFD, so the output is always
    // well-formed UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT_CHAR;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_encode(char32_t cp) {
    std::string out;
    utf8_append(out, cp);
    return out;
}

namespace {

std::vector<char32_t> decode(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) out.push_back(utf8_next(s, pos));
    return out;
}

// Byte offset of code point number n (s.size() when the text is shorter).
size_t byte_offset(std::string_view s, size_t n) {
    size_t pos = 0;
    while (n > 0 && pos < s.size()) {
        utf8_next(s, pos);
        --n;
    }
    return pos;
}

}  // namespace

bool utf8_valid(std::string_view s) {
    for (size_t pos = 0; pos < s.size();) {
        // A malformed byte decodes to U+FFFD over one byte; a genuine U+FFFD takes three.
        const size_t at = pos;
        if (utf8_next(s, pos) == REPLACEMENT_CHAR && pos - at != 3) return false;
    }
    return true;
}

// Valid text is copied as is; otherwise each malformed byte becomes its own three-byte U+FFFD,
// which is why the reserve allows some growth.
std::string utf8_repair(std::string_view s) {
    if (utf8_valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t pos = 0; pos < s.size();) utf8_append(out, utf8_next(s, pos));
    return out;
}

size_t utf8_length(std::string_view s) {
    size_t n = 0;
    // Each malformed byte counts as one code point, the same way utf8_substr steps, so lengths and
    // offsets stay consistent.
    for (size_t pos = 0; pos < s.size(); ++n) utf8_next(s, pos);
    return n;
}

// start and count are code points; a start past the end gives an empty string and count npos takes
// the rest. E.g. "héllo", start 1, count 2: begin is byte 1, rest is "éllo", end is 2 + 1 = 3
// bytes, giving "él".
std::string utf8_substr(std::string_view s, size_t start, size_t count) {
    const size_t begin = byte_offset(s, start);
    const std::string_view rest = s.substr(begin);
    const size_t end = count == std::string_view::npos ? rest.size() : byte_offset(rest, count);
    return std::string(rest.substr(0, end));
}

std::string utf8_first(std::string_view s, size_t n) { return utf8_substr(s, 0, n); }

// The whole text is counted first, since the start of the tail can only be found by walking from
// the front.
std::string utf8_last(std::string_view s, size_t n) {
    const size_t len = utf8_length(s);
    return len <= n ? std::string(s) : utf8_substr(s, len - n);
}

std::optional<char32_t> utf8_first_char(std::string_view s) {
    if (s.empty()) return std::nullopt;
    size_t pos = 0;
    return utf8_next(s, pos);
}

std::optional<char32_t> utf8_last_char(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // Step back over at most three continuation bytes to the lead byte, then make
    // sure that lead byte really spans to the end; otherwise the last byte stands alone.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    const char32_t cp = utf8_next(s, pos);
    // E.g. "a" followed by a stray 0x80: start backs up to 'a', whose decode ends at byte 1 of 2,
    // so U+FFFD is returned.
    if (pos == s.size()) return cp;
    return REPLACEMENT_CHAR;
}

bool is_unicode_space(char32_t cp) {
    // Tab to carriage return, 0x1C to 0x1F, space and U+0085 are settled here; other ASCII is
    // never space, and glib's category decides the rest.
    if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85) return true;
    if (cp < 0x80) return false;
    switch (g_unichar_type(cp)) {
        case G_UNICODE_SPACE_SEPARATOR:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

bool is_letter_or_digit(char32_t cp) { return g_unichar_isalnum(cp); }

// end moves past each non-space code point, so one forward pass finds the cut without decoding
// backwards; text of only spaces gives an empty string.
std::string utf8_trim_end(std::string_view s) {
    size_t end = 0;
    for (size_t pos = 0; pos < s.size();) {
        if (!is_unicode_space(utf8_next(s, pos))) end = pos;
    }
    return std::string(s.substr(0, end));
}

std::string utf8_trim(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        size_t next = pos;
        // Decoding into next leaves pos on the first non-space character, so nothing is skipped
        // past it.
        if (!is_unicode_space(utf8_next(s, next))) break;
        pos = next;
    }
    return utf8_trim_end(s.substr(pos));
}

// A word is a maximal run of non-space code points; malformed bytes decode to U+FFFD and count as
// word characters.
size_t utf8_word_count(std::string_view s) {
    size_t words = 0;
    bool in_word = false;
    for (size_t pos = 0; pos < s.size();) {
        const bool space = is_unicode_space(utf8_next(s, pos));
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

namespace {

bool is_cased(char32_t cp) {
    switch (g_unichar_type(cp)) {
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
            return true;
        default:
            return false;
    }
}

// The fixed list adds apostrophe, full stop, colon and middle-dot forms; marks, format characters
// and modifier letters and symbols come from their category.
bool is_case_ignorable(char32_t cp) {
    switch (cp) {
        case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x05F4:
        case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52:
        case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
            return true;
        default:
            break;
    }
    switch (g_unichar_type(cp)) {
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
        case G_UNICODE_FORMAT:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_MODIFIER_SYMBOL:
            return true;
        default:
            return false;
    }
}

// Capital sigma becomes final sigma at the end of a word: after a cased letter
// (case-ignorable characters skipped) and not before one.
bool is_final_sigma(const std::vector<char32_t>& cps, size_t i) {
    // Scans left past case-ignorable characters; the first other character decides, and reaching
    // the start of the text counts as no cased letter.
    size_t j = i;
    bool cased_before = false;
    while (j > 0) {
        const char32_t c = cps[--j];
        if (is_case_ignorable(c)) continue;
        cased_before = is_cased(c);
        break;
    }
    if (!cased_before) return false;
    // To the right, the end of the text or a first non-ignorable uncased character makes it final:
    // "ΟΔΟΣ" ends in ς, while the Σ of "ΣΑ" has nothing cased before it and stays σ.
    for (size_t k = i + 1; k < cps.size(); ++k) {
        if (is_case_ignorable(cps[k])) continue;
        return !is_cased(cps[k]);
    }
    return true;
}

}  // namespace

// The whole text is decoded first because sigma depends on its neighbours on both sides. U+0130
// becomes two code points, so the output may be longer than the input.
std::string utf8_lower(std::string_view s) {
    const std::vector<char32_t> cps = decode(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp < 0x80) {
            out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
        } else if (cp == 0x0130) {  // capital I with dot above: i + combining dot above
            out += 'i';
            utf8_append(out, 0x0307);
        } else if (cp == 0x03A3) {
            utf8_append(out, is_final_sigma(cps, i) ? 0x03C2 : 0x03C3);
        } else {
            utf8_append(out, g_unichar_tolower(cp));
        }
    }
    return out;
}
