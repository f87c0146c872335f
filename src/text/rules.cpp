#include "text/rules.h"

#include <algorithm>
#include <numeric>

#include "util/utf8.h"

namespace {

// A reply that talks to the user instead of being the text.
const Regex& preface_pattern() {
    static const Regex re(
        R"(^\s*(sure|certainly|of course|here(?:'s| is| are)|okay[,!]|ok[,!]|i(?:'d| would) be happy|as an ai|i'm sorry|i am sorry|i can(?:not|'t))\b)",
        Regex::CASELESS);
    return re;
}

// Some patterns below start with a greedy run of separators. Tried from every
// position inside a long run of them, each attempt would scan the rest of the run
// again (quadratic time on text a misbehaving server or recogniser can produce).
// The guard "(?:\G|(?<!class))" skips those positions without changing any match:
// a match that starts right after a separator (not where the search began) could
// have started one character earlier, so it is never the leftmost one.

// A spoken enter key as the last words, with the punctuation and space before it.
const Regex& enter_pattern() {
    static const Regex re(R"((?:\G|(?<![\s,.;:!?-]))[\s,.;:!?-]*\b(?:press|hit)\s+(?:enter|return)[\s.!?]*$)",
                          Regex::CASELESS);
    return re;
}

const Regex& wrapper_tags() {
    static const Regex re(
        R"(^</?(transcript|text|output)>\s*|(?:\G|(?<!\s))\s*</?(transcript|text|output)>$)", Regex::CASELESS);
    return re;
}

const Regex& phrase_word() {
    static const Regex re("[\\w'\u2019@.+-]+");
    return re;
}

const Regex& not_word_or_space() {
    static const Regex re(R"([^\w\s])");
    return re;
}

const Regex& spoken_paragraph() {
    static const Regex re(R"((?:\G|(?<![\s,.]))[\s,.]*\bnew paragraph\b[\s,.]*)", Regex::CASELESS);
    return re;
}

const Regex& spoken_line() {
    static const Regex re(R"((?:\G|(?<![\s,.]))[\s,.]*\bnew line\b[\s,.]*)", Regex::CASELESS);
    return re;
}

// A match that exceeds the regex work limit counts as no match: the text stays as
// it was rather than the dictation failing.
std::string replace_or_keep(const Regex& re, const std::string& text, std::string_view with, size_t* count) {
    try {
        return re.replace_all(text, with, count);
    } catch (const RegexLimitError&) {
        *count = 0;
        return text;
    }
}

std::optional<RegexMatch> search_or_none(const Regex& re, std::string_view text) {
    try {
        return re.search(text);
    } catch (const RegexLimitError&) {
        return std::nullopt;
    }
}

std::string text_field(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<int64_t> id_field(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find("id");
    if (it == record.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

// One record per element of a JSON array; anything else gives no records.
template <typename Convert>
auto list_from_json(const Json& records, Convert convert) {
    std::vector<decltype(convert(records))> out;
    if (!records.is_array()) return out;
    for (const auto& r : records) out.push_back(convert(r));
    return out;
}

// Indices of the items ordered by the code-point length of key(item), longest first,
// items of equal length in their given order.
template <typename T, typename Key>
std::vector<size_t> longest_first(const std::vector<T>& items, Key key) {
    std::vector<size_t> lengths(items.size());
    for (size_t i = 0; i < items.size(); ++i) lengths[i] = utf8_length(key(items[i]));
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] > lengths[b]; });
    return order;
}

std::string normalise_utterance(const std::string& text) {
    size_t removed = 0;
    return utf8_lower(utf8_trim(replace_or_keep(not_word_or_space(), text, "", &removed)));
}

}  // namespace

DictionaryEntry dictionary_entry_from_json(const Json& record) {
    return {text_field(record, "phrase"), text_field(record, "replacement"), id_field(record)};
}

std::vector<DictionaryEntry> dictionary_entries_from_json(const Json& records) {
    return list_from_json(records, dictionary_entry_from_json);
}

Snippet snippet_from_json(const Json& record) {
    return {text_field(record, "trigger"), text_field(record, "text"), id_field(record)};
}

std::vector<Snippet> snippets_from_json(const Json& records) { return list_from_json(records, snippet_from_json); }

std::string strip_wrappers(std::string_view input) {
    std::string t = utf8_trim(utf8_repair(input));
    size_t n = 0;
    t = utf8_trim(replace_or_keep(wrapper_tags(), t, "", &n));
    const auto first = utf8_first_char(t);
    const auto last = utf8_last_char(t);
    if (utf8_length(t) >= 2 && first == last &&
        (*first == U'"' || *first == U'\u201C' || *first == U'\u201D' || *first == U'\'')) {
        t = utf8_trim(utf8_substr(t, 1, utf8_length(t) - 2));
    }
    if (utf8_first_char(t) == U'\u201C' && utf8_last_char(t) == U'\u201D') {
        // A lone U+201C cannot be both ends, so the text has at least two characters.
        t = utf8_trim(utf8_substr(t, 1, utf8_length(t) - 2));
    }
    return t;
}

bool accept_polish(std::string_view raw_in, std::string_view out_in) {
    const std::string raw = utf8_repair(raw_in);
    const std::string out = utf8_repair(out_in);
    if (utf8_trim(out).empty()) return false;
    const size_t rw = utf8_word_count(raw);
    const size_t ow = utf8_word_count(out);
    // ow > rw * 1.8 + 25 and ow < rw * 0.25, in exact integer arithmetic.
    if (ow * 5 > rw * 9 + 125) return false;
    if (rw >= 6 && ow * 4 < rw) return false;
    if (search_or_none(preface_pattern(), out) && !search_or_none(preface_pattern(), raw)) return false;
    return true;
}

EnterSplit split_press_enter(std::string_view input) {
    std::string text = utf8_repair(input);
    const auto m = search_or_none(enter_pattern(), text);
    if (!m) return {std::move(text), false};
    return {utf8_trim_end(std::string_view(text).substr(0, m->start)), true};
}

Regex phrase_regex(std::string_view phrase) {
    const std::vector<std::string> words = phrase_word().find_all_text(utf8_repair(phrase));
    if (words.empty()) return Regex::never();
    std::string body;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) body += R"([\s,.\-]+)";
        body += regex_escape(words[i]);
    }
    try {
        return Regex(R"((?<![\w@]))" + body + R"((?![\w@]))", Regex::CASELESS);
    } catch (const RegexError&) {
        return Regex::never();  // a phrase too long for the engine to compile
    }
}

TextAndIds apply_dictionary(std::string_view input, const std::vector<DictionaryEntry>& entries) {
    TextAndIds result{utf8_repair(input), {}};
    for (const size_t i : longest_first(entries, [](const DictionaryEntry& e) -> const std::string& { return e.phrase; })) {
        const DictionaryEntry& e = entries[i];
        const std::string phrase = utf8_trim(utf8_repair(e.phrase));
        if (phrase.empty()) continue;
        std::string target = utf8_trim(utf8_repair(e.replacement));
        if (target.empty()) target = phrase;
        size_t n = 0;
        std::string next = replace_or_keep(phrase_regex(phrase), result.text, target, &n);
        // A plain entry whose spelling was already right changes nothing: not a use.
        if (n > 0 && next != result.text) {
            result.text = std::move(next);
            if (e.id) result.ids.push_back(*e.id);
        }
    }
    return result;
}

TextAndIds expand_snippets(std::string_view input, const std::vector<Snippet>& snippets) {
    TextAndIds result{utf8_repair(input), {}};
    const std::string utterance = normalise_utterance(result.text);
    const bool blank = utf8_trim(result.text).empty();
    for (const size_t i : longest_first(snippets, [](const Snippet& s) -> const std::string& { return s.trigger; })) {
        const Snippet& s = snippets[i];
        const std::string trigger = utf8_trim(utf8_repair(s.trigger));
        if (trigger.empty()) continue;
        const std::string expansion = utf8_repair(s.text);
        // Nothing said (a dictation that was only "press enter") pastes nothing, even
        // against a trigger of punctuation alone.
        if (!blank && utterance == normalise_utterance(trigger)) {
            // The whole dictation was the trigger: earlier expansions are dropped.
            TextAndIds whole{expansion, {}};
            if (s.id) whole.ids.push_back(*s.id);
            return whole;
        }
        size_t n = 0;
        std::string next = replace_or_keep(phrase_regex(trigger), result.text, expansion, &n);
        if (n > 0) {
            result.text = std::move(next);
            if (s.id) result.ids.push_back(*s.id);
        }
    }
    return result;
}

std::string spoken_layout(std::string_view input) {
    size_t n = 0;
    std::string t = replace_or_keep(spoken_paragraph(), utf8_repair(input), "\n\n", &n);
    t = replace_or_keep(spoken_line(), t, "\n", &n);
    return utf8_trim(t);
}

std::string fit_to_cursor(std::string_view input, std::string_view before) {
    std::string text = utf8_repair(input);
    if (text.empty() || before.empty()) return text;
    const char32_t last = *utf8_last_char(before);
    const char32_t first = *utf8_first_char(text);
    static constexpr std::u32string_view OPENERS = U"([{\"'\u201C\u2018/@#";
    static constexpr std::u32string_view STARTERS = U"\"\u201C'\u2018(";
    const bool joins_word = !is_unicode_space(last) && OPENERS.find(last) == std::u32string_view::npos;
    const bool starts_word = is_letter_or_digit(first) || STARTERS.find(first) != std::u32string_view::npos;
    return joins_word && starts_word ? " " + text : text;
}

std::vector<std::string> dictionary_words(const std::vector<DictionaryEntry>& entries) {
    std::vector<std::string> words;
    for (const DictionaryEntry& e : entries) {
        std::string term = utf8_trim(utf8_repair(e.replacement));
        if (term.empty()) term = utf8_trim(utf8_repair(e.phrase));
        if (!term.empty() && std::find(words.begin(), words.end(), term) == words.end()) words.push_back(std::move(term));
    }
    return words;
}
