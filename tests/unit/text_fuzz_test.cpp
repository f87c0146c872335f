// Random Unicode, malformed bytes and random dictionaries through every text rule
// and prompt builder. Fixed seeds keep failures reproducible; a hang shows up as
// the test's timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "text/prompts.h"
#include "text/rules.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace {

// Pieces that reach the interesting paths: commands, tags, quotes, separators,
// replacement syntax, scripts with and without case, marks, odd spaces.
const std::vector<std::string> TOKENS = {
    "press", "enter", "hit", "return", "new", "line", "paragraph", "<text>", "</output>", "<Transcript>",
    "Sure", "okay,", "here's", "I can't", "road", "map", "@", "a@b.c", "C++", "e.g.", "don't", "\u2019", "\u201C",
    "\u201D", "\u2018", "\"", "'", "(", "[", "{", "#", "/", "-", ",", ".", ";", ":", "!", "?", "\u2026", "_", "$1",
    "\\0", "\\", "caf\u00E9", "\u03A9\u03BC\u03AD\u03B3\u03B1", "\u039F\u0394\u039F\u03A3", "\u0130", "\u6771\u4EAC",
    "\u3002", "\U0001F600", "\U0001F680", "\u0301", "\u200B", "\uFEFF", "\u00A0", "\u3000", "\u2028", " ", "  ",
    "\n", "\t", "\r\n", std::string("\0", 1), "\u01C5", "\u00DF", "\u1E9E", "x", "Word", "42"};
// Byte sequences that are not valid UTF-8, appended only when a case asks for malformed text.
const std::vector<std::string> MALFORMED = {"\xFF", "\xC3", "\xED\xA0\x80", "\x80", "\xF0\x9F\x98", "\xC0\xAF"};

// Wraps a seeded mt19937, so the same seed always yields the same texts, dictionaries and
// snippets.
class TextGen {
public:
    explicit TextGen(uint32_t seed) : rng_(seed) {}

    // Uniform in [0, n - 1]. n must be at least 1, since n - 1 wraps around at zero; every caller
    // here passes 1 or more.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }

    // Makes 0 to max_pieces pieces. A piece is a token 70% of the time, a space 10% and a random
    // character 15%; the last 5% is a malformed sequence, or another random character when
    // malformed is false.
    std::string text(size_t max_pieces, bool malformed) {
        std::string out;
        const size_t n = below(max_pieces + 1);
        for (size_t i = 0; i < n; ++i) {
            const size_t kind = below(100);
            if (kind < 70) {
                out += TOKENS[below(TOKENS.size())];
            } else if (kind < 80) {
                out += ' ';
            } else if (kind < 95 || !malformed) {
                out += random_char();
            } else {
                out += MALFORMED[below(MALFORMED.size())];
            }
        }
        return out;
    }

    // Gives no id 30% of the time and otherwise 0 to 999, so missing and repeated ids both occur.
    std::optional<int64_t> id() { return chance(30) ? std::nullopt : std::optional<int64_t>(below(1000)); }

    std::vector<DictionaryEntry> dictionary(bool malformed) {
        std::vector<DictionaryEntry> out(below(7));
        // 40% of entries get an empty replacement.
        for (auto& e : out) e = {text(3, malformed), chance(40) ? "" : text(3, malformed), id()};
        return out;
    }

    std::vector<Snippet> snippets(bool malformed) {
        std::vector<Snippet> out(below(5));
        for (auto& s : out) s = {text(3, malformed), text(4, malformed), id()};
        return out;
    }

private:
    // Draws below 0x3000 70% of the time and from the whole code space otherwise. Surrogates are
    // drawn again because they cannot be encoded as UTF-8.
    std::string random_char() {
        char32_t cp;
        do {
            cp = static_cast<char32_t>(chance(70) ? below(0x3000) : below(0x110000));
        } while (cp >= 0xD800 && cp <= 0xDFFF);
        return utf8_encode(cp);
    }

    std::mt19937 rng_;
};

// Keeps printable ASCII and writes every other byte as \xNN, so a trace shows exact bytes; for
// example, é appears as \xC3\xA9.
std::string visible(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// True when every returned id belongs to some entry; an empty id list is always true. Entries with
// no id never match, because an empty optional never equals a value.
template <typename Entry>
bool ids_come_from(const std::vector<int64_t>& ids, const std::vector<Entry>& entries) {
    for (int64_t id : ids) {
        const bool known = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
        if (!known) return false;
    }
    return true;
}

void check_every_rule(const std::string& text, const std::string& other, const std::vector<DictionaryEntry>& entries,
                      const std::vector<Snippet>& snippets) {
    // Rules that repair bad bytes are measured against this repaired copy, not against the raw
    // input.
    const std::string repaired = utf8_repair(text);

    const std::string stripped = strip_wrappers(text);
    EXPECT_TRUE(utf8_valid(stripped));
    EXPECT_EQ(stripped, utf8_trim(stripped));
    EXPECT_LE(utf8_length(stripped), utf8_length(repaired));

    (void)accept_polish(text, other);
    EXPECT_FALSE(accept_polish(text, " "));

    const EnterSplit split = split_press_enter(text);
    EXPECT_TRUE(utf8_valid(split.text));
    // When a command was found, the remaining text must be a prefix of the repaired input; when
    // none was found, the text must be exactly the repaired input.
    if (split.enter)
        EXPECT_EQ(repaired.compare(0, split.text.size(), split.text), 0);
    else
        EXPECT_EQ(split.text, repaired);

    const TextAndIds dictionary = apply_dictionary(text, entries);
    EXPECT_TRUE(utf8_valid(dictionary.text));
    EXPECT_TRUE(ids_come_from(dictionary.ids, entries));

    const TextAndIds expanded = expand_snippets(text, snippets);
    EXPECT_TRUE(utf8_valid(expanded.text));
    EXPECT_TRUE(ids_come_from(expanded.ids, snippets));

    const std::string layout = spoken_layout(text);
    EXPECT_TRUE(utf8_valid(layout));
    EXPECT_EQ(layout, utf8_trim(layout));

    const std::string fitted = fit_to_cursor(text, other);
    // Fitting to the cursor may only add one leading space.
    EXPECT_TRUE(fitted == repaired || fitted == " " + repaired);

    const auto words = dictionary_words(entries);
    for (const auto& w : words) {
        EXPECT_TRUE(utf8_valid(w));
        EXPECT_FALSE(w.empty());
        EXPECT_EQ(w, utf8_trim(w));
    }
    // A set of the same size shows that no word is repeated.
    EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), words.size());

    std::vector<std::string> triggers;
    for (const auto& s : snippets) triggers.push_back(s.trigger);
    // The context mixes both random texts, so malformed bytes reach every field the prompt
    // builders read.
    const Json ctx = {{"app", other}, {"title", text}, {"before", other + text}, {"after", text}};
    // Serialising with strict UTF-8 checking throws on any malformed byte.
    EXPECT_NO_THROW(polish_messages(text, "email", "casual", "medium", ctx, words, triggers, true, false, true).dump());
    EXPECT_NO_THROW(command_messages(text, other, ctx, words, true).dump());
}

}  // namespace

TEST(TextFuzz, RandomTextThroughEveryRule) {
    // Three seeds of 1500 cases each; 20% of cases use malformed bytes.
    for (uint32_t seed : {1u, 2u, 3u}) {
        TextGen gen(seed);
        for (int i = 0; i < 1500; ++i) {
            const bool malformed = gen.chance(20);
            const std::string text = gen.text(24, malformed);
            const std::string other = gen.text(6, malformed);
            const auto entries = gen.dictionary(malformed);
            const auto snippets = gen.snippets(malformed);
            SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(i) + ": " + visible(text));
            check_every_rule(text, other, entries, snippets);
            // Stops at the first failing case, so the output shows one reproducible case rather
            // than thousands.
            if (HasFailure()) return;
        }
    }
}

// The leading separator runs of some patterns are guarded so that matching stays
// linear; the guard must never change a result. Compared here with the patterns
// as first written, on text made mostly of the pieces those patterns look for.
TEST(TextFuzz, GuardedPatternsMatchThePlainOnes) {
    const Regex plain_enter(R"([\s,.;:!?-]*\b(?:press|hit)\s+(?:enter|return)[\s.!?]*$)", Regex::CASELESS);
    const Regex plain_paragraph(R"([\s,.]*\bnew paragraph\b[\s,.]*)", Regex::CASELESS);
    const Regex plain_line(R"([\s,.]*\bnew line\b[\s,.]*)", Regex::CASELESS);
    const Regex plain_tags(R"(^</?(transcript|text|output)>\s*|\s*</?(transcript|text|output)>$)", Regex::CASELESS);
    const std::vector<std::string> pieces = {"press", "hit", "enter", "return", "new", "line", "paragraph", "<text>",
                                             "</text>", "<output>", " ", " ", "\n", ",", ".", "!", "?", "-", ";",
                                             "x", "\u3000", "\u00E9"};
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Each text has 0 to 13 pieces.
        const size_t n = rng() % 14;
        for (size_t k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
        SCOPED_TRACE(visible(text));

        const auto m = plain_enter.search(text);
        const EnterSplit split = split_press_enter(text);
        EXPECT_EQ(split.enter, m.has_value());
        // Without a match the text must be unchanged; with one, it is everything before the match
        // with trailing space trimmed.
        EXPECT_EQ(split.text, m ? utf8_trim_end(text.substr(0, m->start)) : text);

        // The expected layout replaces "new paragraph" first, then "new line", then trims.
        EXPECT_EQ(spoken_layout(text), utf8_trim(plain_line.replace_all(plain_paragraph.replace_all(text, "\n\n"), "\n")));
        // No quote characters among the pieces, so only the tag step can act.
        EXPECT_EQ(strip_wrappers(text), utf8_trim(plain_tags.replace_all(utf8_trim(text), "")));
        if (HasFailure()) return;
    }
}

// Runs of 200000 characters and 20000 repeated commands; each call must return, and its result
// must still be right.
TEST(TextFuzz, LongRunsFinish) {
    const std::string spaces(200000, ' ');
    const std::string dots(200000, '.');
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += "new line, ";

    EXPECT_EQ(split_press_enter("Send it" + spaces + "press enter").text, "Send it");
    EXPECT_FALSE(split_press_enter(spaces + dots + "x").enter);
    EXPECT_EQ(spoken_layout(dots + "x"), dots + "x");
    // The dots around the command are taken as its separators, and trimming leaves nothing.
    EXPECT_EQ(spoken_layout(dots + "new line" + dots), "");
    // Each "new line, " becomes one newline, with its comma and space absorbed: 20000 newlines in
    // all.
    EXPECT_EQ(spoken_layout("start " + lines + "end"), "start" + std::string(20000, '\n') + "end");
    EXPECT_EQ(strip_wrappers("a" + spaces + "b>"), "a" + spaces + "b>");
    EXPECT_EQ(strip_wrappers("<text>" + spaces + "a" + spaces + "</text>"), "a");
    // A leading whitespace run does not stop "Sure" from being rejected.
    EXPECT_FALSE(accept_polish("x", spaces + "Sure"));

    std::string text;
    for (int i = 0; i < 20000; ++i) text += "road,,, ";
    const auto r = apply_dictionary(text + "road map", {{"road map", "Roadmap", 1}, {"road", "r", 2}});
    // Each id is reported once, even though "road" matches 20000 times, and the longer "road map"
    // wins at the end.
    EXPECT_EQ(r.ids, (std::vector<int64_t>{1, 2}));
    // Each "road,,, " loses 3 characters when "road" becomes "r", and the final "road map" becomes
    // "Roadmap", which adds 7.
    EXPECT_EQ(utf8_length(r.text), utf8_length(text) - 3 * 20000 + 7);
    // A trigger surrounded by long space runs still expands, and the surrounding spaces are
    // trimmed away.
    EXPECT_EQ(expand_snippets(spaces + "sig" + spaces, {{"sig", "Best", 1}}).text, "Best");
}
