// What auto-learn takes from a pasted text and the field it ended up in: the
// sequence matcher, the term test and the corrections themselves.
#include "text/corrections.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "text/sequence_matcher.h"
#include "support/temp_dir.h"

namespace {

using Words = std::vector<std::string>;

Words chars_of(const std::string& ascii) {
    Words out;
    for (char c : ascii) out.emplace_back(1, c);
    return out;
}

std::u32string u32(const std::string& ascii) { return std::u32string(ascii.begin(), ascii.end()); }

std::string blocks_text(const std::vector<MatchBlock>& blocks) {
    std::string out;
    for (const auto& m : blocks)
        out += "(" + std::to_string(m.a) + "," + std::to_string(m.b) + "," + std::to_string(m.size) + ")";
    return out;
}

std::string ops_text(const std::vector<EditOp>& ops) {
    static const char* names[] = {"equal", "replace", "delete", "insert"};
    std::string out;
    for (const auto& op : ops)
        out += std::string(names[op.kind]) + " " + std::to_string(op.a_begin) + ":" + std::to_string(op.a_end) + " " +
               std::to_string(op.b_begin) + ":" + std::to_string(op.b_end) + "; ";
    return out;
}

// A small, fixed word list, so the cases do not depend on the system's.
class CommonWordsFile {
public:
    CommonWordsFile() {
        write_text(dir_ / "words", "zoom\nreport\nHello\nhello\r\n  deploy  \nJohn\n\xC3\xA9tude\n");
        words = CommonWords::load(dir_ / "words");
    }
    TempDir dir_;
    CommonWords words;
};

}  // namespace

// Expected values as gestalt pattern matching defines them: the longest block
// first (earliest in the first sequence, then in the second), then recursively on
// both sides.
TEST(SequenceMatcher, BlocksOpsAndRatio) {
    struct Case {
        std::string a, b, blocks;
    } cases[] = {
        {"abxcd", "abcd", "(0,0,2)(3,2,2)(5,4,0)"},
        {"qabxcd", "abycdf", "(1,0,2)(4,3,2)(6,6,0)"},
        {"abcab", "ab", "(0,0,2)(5,2,0)"},            // the earliest of two equal runs
        {"ab", "xxab", "(0,2,2)(2,4,0)"},
        {"aaa", "aaaa", "(0,0,3)(3,4,0)"},
        {"abcd", "dcba", "(0,3,1)(4,4,0)"},          // one element wins, nothing on both sides of it
        {"", "abc", "(0,3,0)"},
        {"", "", "(0,0,0)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(blocks_text(matching_blocks(chars_of(c.a), chars_of(c.b))), c.blocks) << c.a << " / " << c.b;
        EXPECT_EQ(blocks_text(matching_blocks(u32(c.a), u32(c.b))), c.blocks) << c.a << " / " << c.b;
    }
    EXPECT_EQ(ops_text(edit_ops(chars_of("qabxcd"), chars_of("abycdf"))),
              "delete 0:1 0:0; equal 1:3 0:2; replace 3:4 2:3; equal 4:6 3:5; insert 6:6 5:6; ");
    EXPECT_EQ(ops_text(edit_ops({"a", "b"}, {"a", "b"})), "equal 0:2 0:2; ");
    EXPECT_DOUBLE_EQ(similarity(u32("abcd"), u32("bcde")), 0.75);
    EXPECT_DOUBLE_EQ(similarity(U"", U""), 1.0);
    EXPECT_DOUBLE_EQ(similarity(U"jon", U"jhon"), 6.0 / 7.0);
}

TEST(LooksLikeTerm, ShapesCapitalsAndSkippedForms) {
    CommonWordsFile common;
    const std::optional<std::string> start;  // the text's first word
    struct Case {
        std::string word;
        std::optional<std::string> prev;
        bool term;
    } cases[] = {
        {"iPhone", start, true},           // lower then upper
        {"GPUs", start, true},             // capitals before lower case
        {"k8s", start, true},              // letters beside digits
        {"x86", "the", true},
        {"3rd", "the", true},
        {"Jhon", "to", true},              // capitalised inside a sentence
        {"\u00C9mile", "with", true},      // capitals of any script
        {"'Kotlin'", "in", true},          // quotes and stops at the edges do not count
        {"...Rust.", "in", true},
        {"Zoom", "ended.", false},         // after a sentence: a common word
        {"Zoom", "really?", false},
        {"Zoom", start, false},
        {"Zoomy", start, true},            // long enough and not common
        {"Zoo", start, false},             // at a sentence start only from four characters
        {"Zoo", "the", true},
        {"\u00C9tude", start, false},      // common in its lower-case form
        {"John", start, true},             // capitalised lines of the list are names
        {"api", "the", false},             // all lower case
        {"API", "the", true},
        {"API", start, false},
        {"Go", "in", false},               // shorter than three characters
        {"'v2'", "in", false},
        {"README.md", "the", false},       // a file name
        {"app.js", "the", false},
        {"http2Server", "the", false},     // starts like an address
        {"httpsProxy", "the", false},
        {"12345", "the", false},           // a number
        {"\u6771\u4EAC", "in", false},     // no letter case at all
        {"\u6771\u4EACv2", "in", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looks_like_term(c.word, c.prev, common.words), c.term)
            << c.word << " after " << c.prev.value_or("(start)");
}

TEST(Corrections, PastedAgainstCorrectedField) {
    CommonWordsFile with_list;
    const CommonWords no_list = CommonWords::load(with_list.dir_ / "missing");
    ASSERT_EQ(no_list.size(), 0u);

    std::string filler;
    while (filler.size() < 10000) filler += "lorem ipsum dolor sit amet consectetur adipiscing elit ";
    const std::string sentence = "we track tasks in ClickUp every day";

    struct Case {
        const char* name;
        std::string pasted, field;
        Words learned;
        const CommonWords* common = nullptr;  // the fixed list unless given
    } cases[] = {
        {"re-spaced into one word", "we track tasks in click up every day", "we track tasks in ClickUp every day",
         {"ClickUp"}},
        {"capitalised inside a sentence", "send it to jon tomorrow morning", "send it to Jhon tomorrow morning",
         {"Jhon"}},
        {"a file name", "check the new readme file", "check the new README.md file", {}},
        {"a different word", "Deploy it now please", "Kubectl it now please", {}},
        {"unchanged", "we track tasks in click up", "we track tasks in click up", {}},
        {"an ordinary correction", "the whether is nice today", "the weather is nice today", {}},
        {"one word to two, kept with its space", "use the fastapi framework for this", "use the Fast API framework for this",
         {"Fast API"}},
        {"two corrections", "ask jon about the git hub release notes", "ask Jhon about the GitHub release notes",
         {"Jhon", "GitHub"}},
        {"three words for two are a rewrite", "we use click up daily at work", "we use Click Up Board daily at work", {}},
        {"the paste is gone", "we track tasks in click up every day", "something else entirely now", {}},
        {"too little of the paste is left", "one two three four five six seven eight nine ten",
         "one two three four Five6 nothing else", {}},
        {"text around the paste", "we track tasks in click up every day",
         "Notes. Earlier lines here. we track tasks in ClickUp every day and more after it", {"ClickUp"}},
        {"common word after a sentence end", "the meeting ended. zoom works fine now",
         "the meeting ended. Zoom works fine now", {}},
        {"without a word list it is a term", "the meeting ended. zoom works fine now",
         "the meeting ended. Zoom works fine now", {"Zoom"}, &no_list},
        {"the first word, without a word list", "report is ready for review", "Report is ready for review",
         {"Report"}, &no_list},
        {"accents", "we met with jose garcia yesterday", "we met with Jos\u00E9 Garc\u00EDa yesterday",
         {"Jos\u00E9 Garc\u00EDa"}},
        {"accented letters only", "the cafe opens at nine", "the caf\u00E9 opens at nine", {}},
        {"CJK around a term", "\u8BF7\u628A\u6587\u4EF6\u53D1\u5230 fei shu \u7FA4\u91CC \u8C22\u8C22 \u5927\u5BB6",
         "\u8BF7\u628A\u6587\u4EF6\u53D1\u5230 Feishu \u7FA4\u91CC \u8C22\u8C22 \u5927\u5BB6", {"Feishu"}},
        {"CJK words corrected", "\u4F1A\u8BAE \u5728 \u661F\u671F\u4E00 \u5F00\u59CB \u8BF7 \u51C6\u65F6",
         "\u4F1A\u8BAE \u5728 \u661F\u671F\u4E8C \u5F00\u59CB \u8BF7 \u51C6\u65F6", {}},
        {"emoji beside the words", "great job on the git hub release \U0001F389 team",
         "great job on the GitHub release \U0001F389 team", {"GitHub"}},
        {"emoji glued to a word", "ship the iphone\U0001F680 build today", "ship the iPhone\U0001F680 build today",
         {"iPhone"}},
        {"curly apostrophe", "that is jons laptop over there", "that is Jon\u2019s laptop over there", {"Jon\u2019s"}},
        {"a 20 000-character field", "we track tasks in click up every day", filler + sentence + " " + filler,
         {"ClickUp"}},
        {"malformed UTF-8 in the field", "send it to jon tomorrow morning", "send it to Jhon\xFF tomorrow morning",
         {"Jhon"}},
        {"empty field", "send it to jon tomorrow", "", {}},
        {"empty paste", "", "send it to Jhon tomorrow", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(corrections(c.pasted, c.field, c.common ? *c.common : with_list.words), c.learned) << c.name;
}

TEST(CommonWords, TheSystemListHoldsOnlyLowerCaseLines) {
    if (!std::filesystem::exists(SYSTEM_WORD_LIST)) GTEST_SKIP() << SYSTEM_WORD_LIST << " is missing (scripts/setup installs it)";
    const CommonWords& system = CommonWords::system();
    EXPECT_GT(system.size(), 1000u);
    EXPECT_TRUE(system.contains("house"));
    EXPECT_TRUE(system.contains("House"));  // looked up lower-cased
    EXPECT_FALSE(system.contains("clickup"));
    EXPECT_EQ(&system, &CommonWords::system());  // loaded once
}
