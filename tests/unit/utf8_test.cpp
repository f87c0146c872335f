/*
 * Checks the UTF-8 helpers against hand-built byte strings. Repair works byte by byte on bad
 * input: each byte of a broken, overlong, surrogate or out-of-range sequence becomes its own
 * U+FFFD, while well-formed text, including NUL and a genuine U+FFFD, passes unchanged. Length,
 * substrings and the first and last helpers count code points, and each bad byte counts as one.
 * The remaining tests cover Unicode white space, word counting, letters and digits across scripts,
 * and full lower-casing, where one code point may become two and sigma depends on its neighbours.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Code points 0 to 4 occupy bytes 0, 1-2, 3-5, 6-9 and 10, eleven bytes in all, so byte and
// code-point offsets differ from index 1 on.
const std::string MIXED = "a\u00E9\u6771\U0001F600b";  // a é 東 😀 b: one to four bytes each
}

TEST(Utf8, ValidityAndRepair) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string repaired;
    } cases[] = {
        {"ascii with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"mixed widths", MIXED, true, MIXED},
        {"genuine replacement char", "\uFFFD", true, "\uFFFD"},
        {"lone continuation byte", "a\x80z", false, "a\uFFFDz"},
        {"truncated two-byte", "a\xC3", false, "a\uFFFD"},
        {"truncated four-byte", "\xF0\x9F\x98", false, "\uFFFD\uFFFD\uFFFD"},
        {"overlong slash", "\xC0\xAF", false, "\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", false, "\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"never a lead byte", "\xF5\xFF", false, "\uFFFD\uFFFD"},
        {"lead byte then ascii", "\xE6x", false, "\uFFFDx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_valid(c.bytes), c.valid);
        EXPECT_EQ(utf8_repair(c.bytes), c.repaired);
        // Whatever repair returns must itself validate.
        EXPECT_TRUE(utf8_valid(utf8_repair(c.bytes)));
    }
}

TEST(Utf8, EncodeRoundTrips) {
    // U+0800 and U+10000 are the first code points needing three and four bytes, U+07FF is the
    // last two-byte one, and U+10FFFF is the largest code point.
    for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
        const std::string s = utf8_encode(cp);
        size_t pos = 0;
        // utf8_next decodes from pos and advances it, so pos landing at the end proves exactly one
        // whole code point was consumed.
        EXPECT_EQ(utf8_next(s, pos), cp);
        EXPECT_EQ(pos, s.size());
    }
    // Surrogates and values above U+10FFFF cannot be encoded, so they give U+FFFD.
    EXPECT_EQ(utf8_encode(0xD800), "\uFFFD");
    EXPECT_EQ(utf8_encode(0x110000), "\uFFFD");
}

TEST(Utf8, CountsAndCutsByCodePoint) {
    EXPECT_EQ(utf8_length(MIXED), 5u);
    EXPECT_EQ(utf8_length(""), 0u);
    EXPECT_EQ(utf8_length("a\xFF\xFE"), 3u);  // each bad byte is one character
    struct Case {
        size_t start, count;
        std::string expected;
    } cases[] = {
        {0, 1, "a"},
        {1, 3, "\u00E9\u6771\U0001F600"},
        {3, std::string::npos, "\U0001F600b"},
        {4, 10, "b"},
        {5, 1, ""},
        {99, 1, ""},
        {2, 0, ""},
    };
    // Start and count are in code points, so {1,3} yields é, 東 and 😀 (bytes 1-9). A start at or
    // past 5 gives an empty result, and npos means up to the end.
    for (const auto& c : cases) EXPECT_EQ(utf8_substr(MIXED, c.start, c.count), c.expected) << c.start << "," << c.count;
    EXPECT_EQ(utf8_first(MIXED, 2), "a\u00E9");
    EXPECT_EQ(utf8_last(MIXED, 2), "\U0001F600b");
    // A count above the length returns the whole text.
    EXPECT_EQ(utf8_last(MIXED, 9), MIXED);
    EXPECT_EQ(utf8_first(MIXED, 0), "");
}

TEST(Utf8, FirstAndLastCharacter) {
    EXPECT_EQ(utf8_first_char(""), std::nullopt);
    EXPECT_EQ(utf8_last_char(""), std::nullopt);
    EXPECT_EQ(utf8_first_char(MIXED), U'a');
    EXPECT_EQ(utf8_last_char("x\U0001F600"), U'\U0001F600');
    EXPECT_EQ(utf8_last_char("x\u00E9"), U'\u00E9');
    EXPECT_EQ(utf8_first_char("\u6771x"), U'\u6771');
    // A text that ends in a broken sequence ends in U+FFFD, never in a piece of it.
    EXPECT_EQ(utf8_last_char("ab\xE6\x9D"), REPLACEMENT_CHAR);
    // Four stray continuation bytes still end in U+FFFD, not in something decoded from them.
    EXPECT_EQ(utf8_last_char("a\x80\x80\x80\x80"), REPLACEMENT_CHAR);
    EXPECT_EQ(utf8_last_char("\x80"), REPLACEMENT_CHAR);
}

TEST(Utf8, UnicodeWhiteSpace) {
    for (char32_t cp : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2003', U'\u2028',
                        U'\u2029', U'\u202F', U'\u3000', U'\x1C'})
        EXPECT_TRUE(is_unicode_space(cp)) << static_cast<uint32_t>(cp);
    // Zero-width space, byte-order mark and middle dot are not white space.
    for (char32_t cp : {U'a', U'\0', U'\u200B', U'\uFEFF', U'_', U'\u00B7'})
        EXPECT_FALSE(is_unicode_space(cp)) << static_cast<uint32_t>(cp);

    EXPECT_EQ(utf8_trim("\u00A0\u3000 h i\u2003\n"), "h i");
    EXPECT_EQ(utf8_trim("\u200Bx\u200B"), "\u200Bx\u200B");  // zero-width space is not white space
    EXPECT_EQ(utf8_trim(" \u2029 "), "");
    EXPECT_EQ(utf8_trim_end(" a \u3000"), " a");
    EXPECT_EQ(utf8_trim("\xFF "), "\xFF");  // a bad byte is kept, not treated as space

    EXPECT_EQ(utf8_word_count(""), 0u);
    EXPECT_EQ(utf8_word_count(" \n "), 0u);
    EXPECT_EQ(utf8_word_count("one"), 1u);
    // Words are runs between Unicode spaces, so no-break and ideographic spaces split words just
    // as ASCII space does.
    EXPECT_EQ(utf8_word_count(" a  b\u3000c\u00A0d "), 4u);
    // Five CJK characters without spaces count as one word.
    EXPECT_EQ(utf8_word_count("\u6771\u4EAC\u306B\u884C\u304F"), 1u);
}

TEST(Utf8, LetterOrDigitInAnyScript) {
    // Digits of other scripts and the letter-number U+2167 count alongside Latin, Greek and Hebrew
    // letters.
    for (char32_t cp : {U'a', U'Z', U'7', U'\u00E9', U'\u6771', U'\u0663', U'\u03A9', U'\u05D0', U'\u2167'})
        EXPECT_TRUE(is_letter_or_digit(cp)) << static_cast<uint32_t>(cp);
    // Emoji, punctuation, the curly quotation mark and the combining acute accent U+0301 do not
    // count.
    for (char32_t cp : {U' ', U',', U'_', U'(', U'\U0001F600', U'\u201C', U'\u0301'})
        EXPECT_FALSE(is_letter_or_digit(cp)) << static_cast<uint32_t>(cp);
}

TEST(Utf8, FullLowerCasing) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Hello WORLD", "hello world"},
        {"\u00C0\u00C9\u00CE\u00D8", "\u00E0\u00E9\u00EE\u00F8"},      // ÀÉÎØ
        {"\u0130stanbul", "i\u0307stanbul"},                            // İ takes two code points
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},       // ΟΔΟΣ: final sigma
        {"\u03A3\u039F\u03A6\u039F\u03A3 \u03A3", "\u03C3\u03BF\u03C6\u03BF\u03C2 \u03C3"},  // ΣΟΦΟΣ Σ
        {"\u039F\u03A3.", "\u03BF\u03C2."},                             // final before punctuation
        {"\u01C5", "\u01C6"},                                           // titlecase ǅ
        {"\u1E9E", "\u00DF"},                                           // capital sharp s
        {"\u0416\u0401", "\u0436\u0451"},                               // Cyrillic
        {"\u6771\u4EAC \U0001F600 123", "\u6771\u4EAC \U0001F600 123"},  // no case
        {std::string("A\xFF"), "a\uFFFD"},
    };
    // Lower-casing looks at context: Σ becomes ς at the end of a word, even before punctuation,
    // and σ elsewhere, including standing alone. An invalid byte becomes U+FFFD.
    for (const auto& c : cases) EXPECT_EQ(utf8_lower(c.in), c.out) << c.in;
}
