// Importing dictionary words from CSV and snippets from JSON through the bridge:
// the text shapes people's files really have, and what ends up in the store.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "support/bridge_fixture.h"

namespace {

using Pairs = std::map<std::string, std::string>;

// Helpers that read the store back into phrase-to-text maps, so each case can compare what was
// imported with one equality check.
class ImportTest : public BridgeTest {
protected:
    // Builds phrase to replacement from every stored word, and checks that each imported word was
    // saved with source "manual"; a phrase stored twice would collapse to its last entry in the
    // map.
    Pairs dictionary() {
        Pairs out;
        for (const Json& w : api->store().dictionary()) {
            EXPECT_EQ(w["source"], "manual");
            out[w["phrase"]] = w["replacement"];
        }
        return out;
    }
    // Keys every stored snippet by its trigger, so snippets imported under a name appear here
    // under that name.
    Pairs snippet_map() {
        Pairs out;
        for (const Json& s : api->store().snippets()) out[s["trigger"]] = s["text"];
        return out;
    }
};

TEST_F(ImportTest, WordsFromCsv) {
    const std::string long_phrase(120, 'l');
    struct Case {
        const char* what;
        Json text;
        int64_t count;
        Pairs stored;
    };
    // count is what the call returns, which is not always the number of stored words: rows naming
    // a header ("word,replacement", "Phrase,Replacement", "WORD") are skipped anywhere in the
    // text, and repeated phrases each count (three rows, one word). The length case keeps a
    // 120-character phrase but skips the 121-character one, so it returns 1. A nullptr text and an
    // empty string both give 0.
    const std::vector<Case> cases = {
        {"header, correction, single word", "word,replacement\nteh,the\nQuillora", 2, {{"teh", "the"}, {"Quillora", ""}}},
        {"header in the middle, blank first cell", "teh,the\nPhrase,Replacement\n   ,ignored\nWORD\nfoo", 2,
         {{"teh", "the"}, {"foo", ""}}},
        {"quoted commas and doubled quotes", "\"Smith, John\",\"J. \"\"Jack\"\" Smith\"\n", 1,
         {{"Smith, John", "J. \"Jack\" Smith"}}},
        {"quoted line break", "\"two\nlines\",x\nnext,y", 2, {{"two\nlines", "x"}, {"next", "y"}}},
        {"byte-order mark before the header", "\xEF\xBB\xBFword,replacement\nteh,the", 1, {{"teh", "the"}}},
        {"CRLF line ends", "teh,the\r\nadn,and\r\n", 2, {{"teh", "the"}, {"adn", "and"}}},
        {"CR line ends", "a1,b1\ra2,b2", 2, {{"a1", "b1"}, {"a2", "b2"}}},
        {"empty rows and cells", "\n\n  teh  ,  the  \n\n,\n,,\n\"\",x\n", 1, {{"teh", "the"}}},
        {"empty second cell", "gif,\n", 1, {{"gif", ""}}},
        {"further cells ignored", "a,b,c,d", 1, {{"a", "b"}}},
        {"duplicates: each counts, the last replacement stays", "teh,the\nteh,tea\nTEH", 3, {{"teh", ""}}},
        {"phrase length limit", long_phrase + "\n" + long_phrase + "x,y", 1, {{long_phrase, ""}}},
        {"an unclosed quote runs to the end", "ok,1\n\"open,x\nrest", 2, {{"ok", "1"}, {"open,x\nrest", ""}}},
        {"empty text", "", 0, {}},
        {"missing text", nullptr, 0, {}},
        {"only headers", "Word\nphrase,replacement\n", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty dictionary, cleared both through the bridge and directly
        // in the store, so words from an earlier case cannot show up in this case's comparison.
        result("delete_all");
        for (const Json& w : api->store().dictionary()) api->store().delete_word(w["id"]);
        // result returns the call's value, and failure returns its error message, which is
        // non-empty when the call fails.
        EXPECT_EQ(result("import_words", {c.text}), c.count);
        EXPECT_EQ(dictionary(), c.stored);
    }
    // An array instead of a text argument makes the call fail rather than return 0.
    EXPECT_NE(failure("import_words", {Json::array({"a,b"})}), "");
}

// Importing overwrites words already in the store: "teh" on its own line clears its earlier
// replacement to "", and "gui" takes the new one.
TEST_F(ImportTest, WordsReplaceExistingOnes) {
    ASSERT_TRUE(api->store().add_word("teh", "the"));
    ASSERT_TRUE(api->store().add_word("gui", "GUI"));
    EXPECT_EQ(result("import_words", {"teh\ngui,G.U.I."}), 2);
    EXPECT_EQ(dictionary(), (Pairs{{"teh", ""}, {"gui", "G.U.I."}}));
}

// 50,000 CRLF rows after a header check that a large file is imported in full; the elapsed time is
// only recorded as a "seconds" property and is never asserted.
TEST_F(ImportTest, FiftyThousandWords) {
    std::string csv = "word,replacement\r\n";
    for (int i = 0; i < 50000; ++i) csv += "term" + std::to_string(i) + ",Term " + std::to_string(i) + "\r\n";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(result("import_words", {csv}), 50000);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Pairs stored = dictionary();
    EXPECT_EQ(stored.size(), 50000u);
    // Checking the last row shows the input was not cut short.
    EXPECT_EQ(stored["term49999"], "Term 49999");
    RecordProperty("seconds", std::to_string(s));
}

TEST_F(ImportTest, SnippetsFromJson) {
    struct Case {
        const char* what;
        Json text;
        int64_t count;
        Pairs stored;
    };
    // -1 marks text that is not JSON at all. Valid JSON that is not an array gives 0. Array
    // elements that are not objects are skipped. A missing or empty trigger falls back to "name".
    // Snippets whose text is blank or missing, or that have neither trigger nor name, are dropped.
    // A repeated trigger keeps its last text, but both entries count.
    const std::vector<Case> cases = {
        {"not JSON", "[{\"trigger\": \"a\", \"text\": \"b\"", -1, {}},
        {"a text that is no JSON at all", "trigger,text\na,b", -1, {}},
        {"a JSON object", R"({"trigger":"a","text":"b"})", 0, {}},
        {"a JSON number", "12", 0, {}},
        {"empty text", "", 0, {}},
        {"missing text", nullptr, 0, {}},
        {"objects among other elements", R"([1,"x",null,[],{"trigger":"sig","text":"Best, Ada"}])", 1,
         {{"sig", "Best, Ada"}}},
        {"name when there is no trigger", R"([{"name":"addr","text":"1 Main St"},{"trigger":"","name":"n2","text":"t"}])",
         2, {{"addr", "1 Main St"}, {"n2", "t"}}},
        {"blank or missing text, no trigger or name", R"([{"trigger":"a","text":"  "},{"trigger":"b"},{"text":"c"}])", 0,
         {}},
        {"the same trigger twice", R"([{"trigger":"hi","text":"one"},{"trigger":"hi","text":"two"}])", 2,
         {{"hi", "two"}}},
        {"byte-order mark", "\xEF\xBB\xBF[{\"trigger\":\"bom\",\"text\":\"ok\"}]", 1, {{"bom", "ok"}}},
        {"CRLF and unicode", "[\r\n{\"trigger\":\"grüß\",\"text\":\"Grüße\\n👋\"}\r\n]", 1, {{"grüß", "Grüße\n👋"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes every snippet between cases so each comparison sees only that case's import.
        for (const Json& s : api->store().snippets()) api->store().delete_snippet(s["id"]);
        EXPECT_EQ(result("import_snippets", {c.text}), c.count);
        EXPECT_EQ(snippet_map(), c.stored);
    }
}

// A trigger or text that is not a string fails the whole call. Snippets stored before that member
// stay, later ones ("c") are never stored, and a call that fails on its first member adds nothing.
TEST_F(ImportTest, ASnippetMemberThatIsNotTextFailsTheCallAndKeepsEarlierOnes) {
    EXPECT_NE(failure("import_snippets",
                      {R"([{"trigger":"a","text":"x"},{"trigger":5,"text":"y"},{"trigger":"c","text":"z"}])"}),
              "");
    EXPECT_EQ(snippet_map(), (Pairs{{"a", "x"}}));
    EXPECT_NE(failure("import_snippets", {R"([{"trigger":"d","text":["x"]}])"}), "");
    EXPECT_EQ(snippet_map(), (Pairs{{"a", "x"}}));
}

}  // namespace
