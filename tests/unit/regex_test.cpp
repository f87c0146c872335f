/*
 * Tests the Regex wrapper on UTF-8 text. Word and space classes and boundaries cover letters and
 * digits of any script, and caseless matching folds case beyond ASCII. Matches and groups report
 * byte offsets, replacement text is inserted literally, and empty matches follow Perl's order.
 * Invalid bytes in the subject are tolerated, while bad patterns throw and runaway backtracking
 * throws a limit error. The tests also cover regex_escape and one const pattern used from several
 * threads.
 */
#include "util/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(Regex, UnicodeAwareClassesAndCaseFolding) {
    struct Case {
        const char* pattern;
        unsigned flags;
        std::string subject;
        bool found;
    } cases[] = {
        {R"(^\w+$)", Regex::NONE, "caf\u00E9_\u6771\u4EAC\u0663", true},  // letters, digits of any script, _
        {R"(\w)", Regex::NONE, "\U0001F600-!\u00B7", false},              // emoji and punctuation are not
        {R"(^\s+$)", Regex::NONE, "\u00A0\u3000\u2028 \t", true},
        {R"(\s)", Regex::NONE, "\u200B", false},
        {"\\bcaf\u00E9\\b", Regex::NONE, "un caf\u00E9.", true},
        {R"(\bcaf\b)", Regex::NONE, "caf\u00E9", false},  // é is a word character
        {R"(\bx)", Regex::NONE, "\u6771x", false},
        {"^\u00E9cole$", Regex::CASELESS, "\u00C9COLE", true},
        {"^\u03C3$", Regex::CASELESS, "\u03A3", true},
        {"^\u00E9cole$", Regex::NONE, "\u00C9COLE", false},
        {R"(a$)", Regex::NONE, "a\n", false},  // $ is the very end of the text only
        {R"(a$)", Regex::NONE, "ba", true},
        {R"((?<![\w@])x)", Regex::NONE, "@x \u00E9x", false},
        {R"((?<![\w@])x)", Regex::NONE, "@x x", true},
        {R"(^b)", Regex::NONE, "a\nb", false},  // ^ is the start of the text only
    };
    // In the lookbehind rows, x after @ or after any word character, é included, is skipped, so
    // only the lone x in the second subject is found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(Regex(c.pattern, c.flags).contains(c.subject), c.found) << c.subject;
    }
}

TEST(Regex, SearchGivesByteOffsetsAndGroups) {
    const Regex re(R"((\d+)(x)?)");
    const auto m = re.search("\u00E9\u00E9 42 7x", 0);
    ASSERT_TRUE(m);
    // Offsets are in bytes: two two-byte é and a space put 42 at bytes 5 to 7.
    EXPECT_EQ(m->start, 5u);
    EXPECT_EQ(m->end, 7u);
    ASSERT_EQ(m->groups.size(), 2u);
    EXPECT_EQ(m->groups[0], std::make_pair(size_t{5}, size_t{7}));
    // The optional group that took no part is nullopt, not an empty range.
    EXPECT_EQ(m->groups[1], std::nullopt);
    const auto next = re.search("\u00E9\u00E9 42 7x", m->end);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->start, 8u);
    EXPECT_EQ(next->groups[1], std::make_pair(size_t{9}, size_t{10}));
    // A start offset past the end of the subject finds nothing instead of failing.
    EXPECT_FALSE(re.search("42", 3));
}

TEST(Regex, ReplaceInsertsTextLiterally) {
    size_t n = 99;
    // Neither $ nor backslash forms are expanded, so each of the two words becomes the replacement
    // verbatim; the count is assigned, not added, so n goes from 99 to 2 and then to 0.
    EXPECT_EQ(Regex(R"((\w+))").replace_all("ab cd", R"($1 \1 ${1} \ & $0)", &n), R"($1 \1 ${1} \ & $0 $1 \1 ${1} \ & $0)");
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Regex("z").replace_all("abc", "y", &n), "abc");
    EXPECT_EQ(n, 0u);
    // É and é form one caseless run and are replaced together.
    EXPECT_EQ(Regex("\u00E9+", Regex::CASELESS).replace_all("caf\u00C9\u00E9 \u00E9t\u00E9", "e"), "cafe ete");
}

TEST(Regex, EmptyMatchesFollowPerlRules) {
    // Empty matches at 0 and 1, the x at 2, another empty match at 3 right after it, and one at
    // the end give -a-b--d-.
    EXPECT_EQ(Regex("x*").replace_all("abxd", "-"), "-a-b--d-");
    EXPECT_EQ(Regex("").replace_all("\u00E9\u6771", "|"), "|\u00E9|\u6771|");  // never inside a character
    // The word boundaries of "ab c" are at bytes 0, 2, 3 and 4.
    const auto all = Regex(R"(\b)").find_all("ab c");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].start, 0u);
    EXPECT_EQ(all[1].start, 2u);
    EXPECT_EQ(all[2].start, 3u);
    EXPECT_EQ(all[3].start, 4u);
}

TEST(Regex, FindAllAndSplit) {
    EXPECT_EQ(Regex(R"([\w'@.+-]+)").find_all_text("  Jo's e-mail: jo@x.org, +1!"),
              (std::vector<std::string>{"Jo's", "e-mail", "jo@x.org", "+1"}));
    EXPECT_EQ(Regex(R"(,\s*)").split("a, b,,c"), (std::vector<std::string>{"a", "b", "", "c"}));
    // Split keeps empty fields: an empty subject gives one empty field, and leading or trailing
    // separators give empty first and last fields.
    EXPECT_EQ(Regex(",").split(""), (std::vector<std::string>{""}));
    EXPECT_EQ(Regex(",").split(",x,"), (std::vector<std::string>{"", "x", ""}));
}

TEST(Regex, MalformedSubjectIsNotAnError) {
    // Invalid bytes pass through replacement untouched, never match \w, and count as one position
    // for an empty match.
    EXPECT_EQ(Regex("b").replace_all("a\xFF" "b\xC3", "c"), "a\xFF" "c\xC3");
    EXPECT_FALSE(Regex(R"(^\w+$)").contains("ab\x80"));
    EXPECT_EQ(Regex("").replace_all("\xFF", "|"), "|\xFF|");
}

TEST(Regex, BadPatternThrows) {
    EXPECT_THROW(Regex("(unclosed"), RegexError);
    EXPECT_THROW(Regex("a\\C"), RegexError);  // single code units would split characters
}

TEST(Regex, RunawayBacktrackingIsStopped) {
    const std::string subject = std::string(40, 'a') + "!";
    EXPECT_THROW(Regex("(a+)+$").search(subject), RegexLimitError);
    EXPECT_THROW(Regex("(a|aa)*$").replace_all(subject, "x"), RegexLimitError);
    // The budget is shared over start positions: backtracking that is modest at
    // one position but repeated at every position of a long text also stops.
    EXPECT_THROW(Regex("(?:a|b)*c").search(std::string(20000, 'a') + "!c"), RegexLimitError);
    // Ordinary patterns on long texts stay well inside it.
    std::string long_text;
    for (int i = 0; i < 20000; ++i) long_text += "word, ";
    size_t n = 0;
    Regex(R"((?<![\w@])word[\s,.\-]+word(?![\w@]))", Regex::CASELESS).replace_all(long_text, "x", &n);
    // Each match takes two of the 20000 words, so there are 10000 replacements.
    EXPECT_EQ(n, 10000u);
}

TEST(Regex, NeverMatches) {
    const Regex never = Regex::never();
    // The pattern text passed to contains() is only a subject here; nothing matches, not even the
    // empty string.
    for (const char* s : {"", "a", "(?!)", "\n"}) EXPECT_FALSE(never.contains(s));
}

TEST(Regex, EscapedTextMatchesItselfOnly) {
    std::string every_ascii;
    for (int c = 1; c < 128; ++c) every_ascii += static_cast<char>(c);
    // The samples hold every ASCII byte except NUL, an embedded NUL, and text shaped like quoting
    // markers and inline flags; each escaped pattern must match its whole sample from byte 0.
    const std::string samples[] = {every_ascii, std::string("a\0b", 3), "\\E.*\\Q", "(?i)X", "caf\u00E9 \U0001F600 [\u6771]"};
    for (const auto& s : samples) {
        const auto m = Regex(regex_escape(s)).search(s);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->start, 0u);
        EXPECT_EQ(m->end, s.size());
    }
    // Escaped metacharacters and flag text match only themselves literally.
    EXPECT_FALSE(Regex(regex_escape("a.c")).contains("abc"));
    EXPECT_FALSE(Regex(regex_escape("(?i)X")).contains("(?i)x"));
}

TEST(Regex, OnePatternServesSeveralThreads) {
    const Regex re(R"(\bnew line\b)", Regex::CASELESS);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "one New Line two ";
    std::vector<size_t> counts(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            // Each thread writes only its own count, and every replace_all call resets it, so each
            // count ends at 2000, the number of replacements in one pass over the text.
            for (int k = 0; k < 20; ++k) re.replace_all(text, "\n", &counts[t]);
        });
    for (auto& th : threads) th.join();
    for (size_t c : counts) EXPECT_EQ(c, 2000u);
}
