#include "text/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/utf8.h"

namespace {
using Ids = std::vector<int64_t>;
}

TEST(StripWrappers, TagsQuotesAndSpace) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<Transcript> hi </transcript>", "hi"},
        {"  <output>\nHello there\n</output>\n", "Hello there"},
        {"<TEXT></TEXT>", ""},
        {"<text>a</text> tail", "a</text> tail"},       // a closing tag counts only at the very end
        {"lead <text>a</text>", "lead <text>a"},
        {"<b>hi</b>", "<b>hi</b>"},
        {"<transcripts>hi</transcripts>", "<transcripts>hi</transcripts>"},
        {"\"", "\""},                                    // a lone quote stays
        {"\"\"", ""},
        {"'quoted'", "quoted"},
        {"\u201D x \u201D", "x"},                        // the same curly mark at both ends
        {"\u201CHi there\u201D", "Hi there"},
        {"\"\u201C Hi \u201D\"", "Hi"},                  // straight quotes around curly ones
        {"\u201CHi", "\u201CHi"},
        {"\"a\" and \"b\"", "a\" and \"b"},
        {"<text>\u201CCaf\u00E9 \u6771\u4EAC \U0001F600\u201D</text>", "Caf\u00E9 \u6771\u4EAC \U0001F600"},
        {"\u3000<output>\u00A0\u6771\u00A0</output>", "\u6771"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_wrappers(c.in), c.out) << c.in;
}

TEST(AcceptPolish, LengthThresholdsAtTheirBoundaries) {
    const auto words = [](int n, const char* w = "word") {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::string(w);
        return s;
    };
    struct Case {
        const char* name;
        std::string raw, out;
        bool accepted;
    } cases[] = {
        {"four words shrink to one", words(4), words(1), true},
        {"five words shrink to one", words(5), words(1), true},
        {"six words shrink to one", words(6), words(1), false},
        {"six words shrink to two", words(6), words(2), true},
        {"ten words shrink to two", words(10), words(2), false},
        {"ten words shrink to three", words(10), words(3), true},
        {"ten words grow to 43", words(10), words(43), true},
        {"ten words grow to 44", words(10), words(44), false},
        {"nothing grows to 25", "", words(25), true},
        {"nothing grows to 26", "", words(26), false},
        {"one CJK word grows to 26", "\u6771\u4EAC\u306B\u884C\u304F", words(26, "\u6771"), true},
        {"one CJK word grows to 27", "\u6771\u4EAC\u306B\u884C\u304F", words(27, "\u6771"), false},
        {"Unicode spaces separate words", words(6, "a\u3000b"), words(2), false},
        {"empty output", "hello there", "", false},
        {"white-space output", "hello there", " \n\u00A0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(accept_polish(c.raw, c.out), c.accepted) << c.name;
}

TEST(AcceptPolish, PrefaceOnlyWhereTheDictationHasNone) {
    struct Case {
        std::string raw, out;
        bool accepted;
    } cases[] = {
        {"send the report today", "Sure, here is the text: Send the report today.", false},
        {"sure send the report", "Sure, send the report.", true},
        {"SURE thing", "sure thing", true},
        {"send it", "Certainly. Send it.", false},
        {"send it", "  Of course: send it", false},
        {"the plan", "Here's the plan", false},
        {"the plan", "Here are the plans", false},
        {"the plan", "Here\u2019s the plan", true},  // curly apostrophe is not caught
        {"the plan", "Herein the plan", true},
        {"send it", "Okay, send it", true},           // no word character right after the comma
        {"here we go", "Okay,here we go", false},
        {"here we go", "OK!go", false},
        {"go", "Okay go", true},
        {"help", "I'd be happy to help", false},
        {"help", "I would be happy to help", false},
        {"help", "As an AI, I can't", false},
        {"help", "I'm sorry, no", false},
        {"help", "I am sorry", false},
        {"do it", "I cannot do it", false},
        {"do it", "I can't do it", false},
        {"do it", "I can do it", true},
        {"surely", "Surely not", true},               // the word must end after the opener
        {"\u00FCbrigens", "Sure\u00FC", true},         // ü is a word character: no boundary
    };
    for (const auto& c : cases) EXPECT_EQ(accept_polish(c.raw, c.out), c.accepted) << c.out;
}

TEST(SplitPressEnter, OnlyAsTheLastWords) {
    struct Case {
        std::string in, out;
        bool enter;
    } cases[] = {
        {"Send it, press enter.", "Send it", true},
        {"press enter", "", true},
        {"press enter now", "press enter now", false},
        {"impress enter", "impress enter", false},
        {"Press Enter. Press enter.", "Press Enter", true},
        {"hit return!", "", true},
        {"Done; Hit   RETURN ?!  ", "Done", true},
        {"please press\nenter", "please", true},
        {"Thanks - press enter", "Thanks", true},
        {"press-enter", "press-enter", false},
        {"ok press enter\u2026", "ok press enter\u2026", false},  // the ellipsis character is not allowed after it
        {"Caf\u00E9 press enter", "Caf\u00E9", true},
        {"\u6771\u4EACpress enter", "\u6771\u4EACpress enter", false},  // no word boundary after a CJK letter
        {"\u6771\u4EAC\u3002 press enter", "\u6771\u4EAC\u3002", true},  // the ideographic full stop is kept
        {"Send it\u3000press enter", "Send it", true},
        {"", "", false},
    };
    for (const auto& c : cases) {
        const EnterSplit r = split_press_enter(c.in);
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_EQ(r.enter, c.enter) << c.in;
    }
}

TEST(PhraseRegex, WordsSeparatorsAndEdges) {
    struct Case {
        const char* phrase;
        std::string text;
        bool found;
    } cases[] = {
        {"road map", "Road map", true},
        {"road map", "road-map", true},
        {"road map", "road. map", true},
        {"road map", "road,  map", true},
        {"road map", "ROAD\u3000MAP", true},
        {"road map", "roadmap", false},
        {"road map", "railroad maps", false},
        {"road map", "road_map", false},
        {"road map", "road; map", false},
        {"  road,   map ", "road map", true},  // the phrase's own separators do not matter
        {"john@example.com", "mail john@example.com now", true},
        {"john@example.com", "mail john@example.com.", true},
        {"john@example.com", "xjohn@example.com", false},
        {"john@example.com", "@john@example.com", false},
        {"john@example.com", "john@example.com@x", false},
        {"john@example.com", "john@example.comx", false},
        {"@home", "work @home today", true},
        {"@home", "work x@home", false},
        {"C++", "I like c++ a lot", true},
        {"C++", "I like C++x", false},
        {"e.g.", "E.G. this", true},
        {"e.g.", "eXgX this", false},  // characters are literal, "." included
        {"don't", "DON'T go", true},
        {"don't", "don\u2019t go", false},
        {"caf\u00E9", "CAF\u00C9 au lait", true},
        {"caf\u00E9", "caf\u00E9s", false},
        {"na\u00EFve approach", "Na\u00EFve-approach", true},
        {"\u6771\u4EAC", "\u6771\u4EAC \u306B", true},
        {"\u6771\u4EAC", "\u6771\u4EAC\u90FD", false},  // inside a longer run of letters
        {"\U0001F680 launch", "launch", true},          // an emoji only separates words
        {"!!!", "!!!", false},                          // no words: never matches
        {"!!!", "a !!! b", false},
        {"", "", false},
        {" \u3000 ", " ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(phrase_regex(c.phrase).contains(c.text), c.found) << c.phrase << " / " << c.text;
}

TEST(PhraseRegex, HugePhraseNeverMatchesInsteadOfFailing) {
    std::string phrase;
    for (int i = 0; i < 20000; ++i) phrase += "w" + std::to_string(i) + " ";
    EXPECT_FALSE(phrase_regex(phrase).contains("w0 w1"));
    const auto r = apply_dictionary("w0 w1", {{phrase, "x", 1}, {"w1", "one", 2}});
    EXPECT_EQ(r.text, "w0 one");
    EXPECT_EQ(r.ids, Ids{2});
}

TEST(ApplyDictionary, OrderReplacementAndUses) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<DictionaryEntry> entries;
        std::string out;
        Ids ids;
    } cases[] = {
        {"longer phrase first", "the road map is ready", {{"road", "street", 2}, {"road map", "Roadmap", 1}},
         "the Roadmap is ready", {1}},
        {"shorter entry still works elsewhere", "road map and road", {{"road map", "Roadmap", 1}, {"road", "street", 2}},
         "Roadmap and street", {1, 2}},
        {"untrimmed length decides the order", "the road map", {{"road map", "Roadmap", 1}, {"road      ", "street", 2}},
         "the street map", {2}},
        {"length counts code points, not bytes", "\u6771\u4EAC", {{"\u6771\u4EAC", "abc", 1}, {"abc", "DEF", 2}}, "abc",
         {1}},
        {"equal length keeps the given order", "abc", {{"abc", "first", 1}, {"ABC", "second", 2}}, "first", {1}},
        {"plain entry fixes the casing", "ask github now", {{"GitHub", "", 3}}, "ask GitHub now", {3}},
        {"plain entry already right is not a use", "ask GitHub now", {{"GitHub", "", 3}}, "ask GitHub now", {}},
        {"replacement same as text is not a use", "k8s", {{"k8s", "k8s", 4}}, "k8s", {}},
        {"team entry changes text without an id", "use k8s", {{"k8s", "Kubernetes", std::nullopt}}, "use Kubernetes", {}},
        {"every match replaced, one use", "Road map, road-map", {{"road map", "Roadmap", 1}}, "Roadmap, Roadmap", {1}},
        {"replacement is literal", "the price", {{"price", "$1 \\0 ${x} \\", 5}}, "the $1 \\0 ${x} \\", {5}},
        {"replacement and phrase trimmed", "the road", {{"  road ", "  street\n", 6}}, "the street", {6}},
        {"empty and blank phrases skipped", "a b", {{"", "x", 7}, {" \u3000", "y", 8}}, "a b", {}},
        {"accents and CJK", "Caf\u00E9 in \u6771\u4EAC", {{"caf\u00E9", "caf\u00E9 \u2615", 9}, {"\u6771\u4EAC", "Tokyo", 10}},
         "caf\u00E9 \u2615 in Tokyo", {9, 10}},
        {"later entries see earlier output", "big apple", {{"big apple", "New York", 1}, {"york", "YORK", 2}},
         "New YORK", {1, 2}},
        {"punctuation-only phrase", "wow !!! wow", {{"!!!", "three", 1}}, "wow !!! wow", {}},
        {"phrase with @ respects its edges", "mail a@b.c or xa@b.c", {{"a@b.c", "A", 1}}, "mail A or xa@b.c", {1}},
        {"empty text", "", {{"x", "y", 1}}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TextAndIds r = apply_dictionary(c.text, c.entries);
        EXPECT_EQ(r.text, c.out);
        EXPECT_EQ(r.ids, c.ids);
    }
}

TEST(ExpandSnippets, TriggersAndWholeUtterances) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Snippet> snippets;
        std::string out;
        Ids ids;
    } cases[] = {
        {"inside a dictation", "send to my address please", {{"my address", "221B Baker Street", 5}},
         "send to 221B Baker Street please", {5}},
        {"the whole dictation", "My address.", {{"my address", "221B Baker Street", 5}}, "221B Baker Street", {5}},
        {"whole dictation ignores punctuation and case", "\u00BFMY ADDRESS?!", {{"my address", "X", 5}}, "X", {5}},
        {"hyphen removed, not a space", "\u00BFMY-ADDRESS?!", {{"my address", "X", 5}}, "\u00BFX?!", {5}},
        {"whole match drops earlier expansions", "ok.ok", {{"ok ok", "OKAY", 1}, {"okok", "Both", 2}}, "Both", {2}},
        {"text unchanged still counts", "say hello there", {{"hello", "hello", 3}}, "say hello there", {3}},
        {"stored text inserted as is", "x sig y", {{"sig", "\n  Best,\n  $1 \\0\n", 4}}, "x \n  Best,\n  $1 \\0\n y", {4}},
        {"longer trigger first", "thanks a lot team", {{"thanks", "THX", 1}, {"thanks a lot", "Much obliged!", 2}},
         "Much obliged! team", {2}},
        {"shorter triggers see the expansions", "thanks a lot team", {{"thanks", "THX", 1}, {"thanks a lot", "Many thanks!", 2}},
         "Many THX! team", {2, 1}},
        {"team snippet has no id", "my sig", {{"sig", "-- A", std::nullopt}}, "my -- A", {}},
        {"blank trigger skipped", "anything", {{"  ", "nope", 1}}, "anything", {}},
        {"punctuation-only trigger never matches inside", "wow !!! wow", {{"!!!", "three", 1}}, "wow !!! wow", {}},
        {"punctuation-only trigger equals an empty utterance", "?!", {{"!!!", "three", 1}}, "three", {1}},
        {"a blank dictation expands to nothing", "  ", {{"!!!", "three", 1}}, "  ", {}},
        {"an empty dictation expands to nothing", "", {{"?", "question", 2}}, "", {}},
        {"no snippets", "hello", {}, "hello", {}},
        {"accented trigger", "Gr\u00FC\u00DFe!", {{"gr\u00FC\u00DFe", "Mit freundlichen Gr\u00FC\u00DFen", 6}},
         "Mit freundlichen Gr\u00FC\u00DFen", {6}},
        {"Greek whole match through full lower-casing", "\u039F\u0394\u039F\u03A3!", {{"\u03BF\u03B4\u03BF\u03C2", "road", 7}},
         "road", {7}},
        {"CJK trigger", "\u6771\u4EAC \u306B", {{"\u6771\u4EAC", "Tokyo", 8}}, "Tokyo \u306B", {8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TextAndIds r = expand_snippets(c.text, c.snippets);
        EXPECT_EQ(r.text, c.out);
        EXPECT_EQ(r.ids, c.ids);
    }
}

TEST(SpokenLayout, CommandsBecomeLineBreaks) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Hello. New paragraph. World", "Hello\n\nWorld"},
        {"one new line two", "one\ntwo"},
        {"one, NEW LINE, two", "one\ntwo"},
        {"newline stays", "newline stays"},
        {"new  line stays", "new  line stays"},
        {"renew line", "renew line"},
        {"new lines", "new lines"},
        {"new line", ""},
        {"  a  ", "a"},
        {"a new paragraph new line b", "a\nb"},  // the line command swallows the breaks before it
        {"a new line new line b", "a\n\nb"},
        {"a new line. , new line b", "a\n\nb"},
        {"Caf\u00E9, new line, \u6771\u4EAC", "Caf\u00E9\n\u6771\u4EAC"},
        {"\u6771\u4EACnew line", "\u6771\u4EACnew line"},
        {"a\u3000new paragraph\u3000b", "a\n\nb"},
    };
    for (const auto& c : cases) EXPECT_EQ(spoken_layout(c.in), c.out) << c.in;
}

TEST(FitToCursor, SpaceOnlyWhereWordsWouldTouch) {
    struct Case {
        std::string text, before, out;
    } cases[] = {
        {"hello", "word", " hello"},
        {"hello", "end.", " hello"},
        {"hello", "x\u201D", " hello"},
        {"5 apples", "buy", " 5 apples"},
        {"\"quote\"", "said", " \"quote\""},
        {"\u201Cq\u201D", "x", " \u201Cq\u201D"},
        {"'q'", "x", " 'q'"},
        {"\u2018q\u2019", "x", " \u2018q\u2019"},
        {"(aside)", "x", " (aside)"},
        {"\u6771\u4EAC", "\u884C\u304F", " \u6771\u4EAC"},
        {"\u00E9t\u00E9", "caf\u00E9", " \u00E9t\u00E9"},
        {"hello", "word ", "hello"},
        {"hello", "line\n", "hello"},
        {"hello", "x\u00A0", "hello"},
        {"hello", "x\u3000", "hello"},
        {"hello", "(", "hello"},
        {"hello", "[", "hello"},
        {"hello", "{", "hello"},
        {"hello", "\"", "hello"},
        {"hello", "'", "hello"},
        {"hello", "\u201C", "hello"},
        {"hello", "\u2018", "hello"},
        {"hello", "/", "hello"},
        {"hello", "@", "hello"},
        {"hello", "#", "hello"},
        {",", "word", ","},
        {".", "word", "."},
        {"\u2019q", "x", "\u2019q"},
        {"\U0001F600", "x", "\U0001F600"},
        {"[x]", "x", "[x]"},
        {" hello", "word", " hello"},
        {"hello", "", "hello"},
        {"", "word", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_to_cursor(c.text, c.before), c.out) << c.text << " after " << c.before;
}

TEST(DictionaryWords, FirstSeenExactTerms) {
    const std::vector<DictionaryEntry> entries = {
        {"api", "API", 1}, {"api", "", 2}, {"A.P.I.", "API", 3}, {"k8s", "  Kubernetes ", std::nullopt},
        {"  ", "", 4},     {" spaced ", "  ", 5}, {"", "", std::nullopt}, {"\u6771\u4EAC", "", 6},
    };
    EXPECT_EQ(dictionary_words(entries),
              (std::vector<std::string>{"API", "api", "Kubernetes", "spaced", "\u6771\u4EAC"}));
    EXPECT_TRUE(dictionary_words({}).empty());
}

TEST(RuleRecords, FromStoreAndTeamJson) {
    const Json dictionary = Json::parse(R"([
        {"id": 1, "phrase": "road map", "replacement": "Roadmap", "source": "manual", "starred": true},
        {"phrase": "k8s", "replacement": null},
        {"id": null, "phrase": 5, "replacement": "x"},
        {"id": "7", "phrase": "p"},
        {"id": 12345678901, "phrase": "big"},
        "junk"
    ])");
    const auto entries = dictionary_entries_from_json(dictionary);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].phrase, "road map");
    EXPECT_EQ(entries[0].replacement, "Roadmap");
    EXPECT_EQ(entries[0].id, 1);
    EXPECT_EQ(entries[1].replacement, "");
    EXPECT_EQ(entries[1].id, std::nullopt);
    EXPECT_EQ(entries[2].phrase, "");
    EXPECT_EQ(entries[2].id, std::nullopt);
    EXPECT_EQ(entries[3].id, std::nullopt);
    EXPECT_EQ(entries[4].id, 12345678901);
    EXPECT_EQ(entries[5].phrase, "");
    EXPECT_TRUE(dictionary_entries_from_json(Json::object()).empty());

    const auto snippets = snippets_from_json(Json::parse(R"([
        {"id": 3, "trigger": "sig", "text": "  Best,\n", "created": 1.5, "used": 2},
        {"trigger": "addr", "text": "Street 1"}
    ])"));
    ASSERT_EQ(snippets.size(), 2u);
    EXPECT_EQ(snippets[0].trigger, "sig");
    EXPECT_EQ(snippets[0].text, "  Best,\n");
    EXPECT_EQ(snippets[0].id, 3);
    EXPECT_EQ(snippets[1].id, std::nullopt);
    EXPECT_TRUE(snippets_from_json(Json()).empty());
}

TEST(TextRules, MalformedInputGivesValidText) {
    const std::string bad = "caf\xC3 \xFF press enter";
    EXPECT_EQ(strip_wrappers("\"a\xFF" "b\""), "a\uFFFDb");
    EXPECT_EQ(split_press_enter(bad).text, "caf\uFFFD \uFFFD");
    EXPECT_EQ(spoken_layout("a\x80 new line b"), "a\uFFFD\nb");
    EXPECT_EQ(fit_to_cursor("\xFFx", "word"), "\uFFFDx");
    EXPECT_EQ(fit_to_cursor("hi", "wor\xE6"), " hi");
    EXPECT_EQ(apply_dictionary("a\xFF road", {{"road", "st\xC3", 1}}).text, "a\uFFFD st\uFFFD");
    EXPECT_EQ(expand_snippets("x\xFF sig", {{"sig", "\xE2\x82", 1}}).text, "x\uFFFD \uFFFD\uFFFD");
    EXPECT_EQ(dictionary_words({{"p\xFF", "", 1}}), std::vector<std::string>{"p\uFFFD"});
    EXPECT_TRUE(accept_polish("one \xFF", "one two"));
}
