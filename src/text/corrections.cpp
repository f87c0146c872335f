/*
 * Finds the spellings a user corrected after a paste. Both texts are split into tokens, and the
 * pasted tokens are located in the field with a case-blind matcher. A case-sensitive edit script
 * over a window around that spot then yields small replacements. A replacement is kept only when
 * it stays close to the old spelling and its tokens pass looks_like_term. A regex limit error
 * counts as no match or no tokens, so an over-long text learns nothing.
 */
#include "text/corrections.h"

#include <algorithm>
#include <fstream>

#include "text/sequence_matcher.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/utf8.h"

namespace {

const Regex& token_pattern() {
    static const Regex re("[\\w'\u2019.\\-]+");
    return re;
}

// Addresses, paths, code, plain numbers and file names.
const Regex& skip_pattern() {
    static const Regex re(R"([/\\@#:=<>{}\[\]()]|^https?|^\d+$|\.\w{1,4}$)");
    return re;
}

// Internal capitals, a capital run before lower case, letters next to digits.
const Regex& term_shape() {
    static const Regex re("[a-z][A-Z]|[A-Z]{2,}[a-z]|[a-z]\\d|\\d[a-z]");
    return re;
}

const Regex& starts_upper() {
    static const Regex re("^\\p{Lu}");
    return re;
}

const Regex& starts_lower() {
    static const Regex re("^\\p{Ll}");
    return re;
}

// A search that hits the regex limit reports no match instead of throwing, so the callers need no
// handler of their own.
bool matches(const Regex& re, const std::string& text) {
    try {
        return re.contains(text);
    } catch (const RegexLimitError&) {
        return false;
    }
}

bool is_edge_mark(char32_t c) { return c == U'.' || c == U'\'' || c == U'\u2019' || c == U'-'; }

std::u32string code_points(const std::string& s) {
    std::u32string out;
    for (size_t pos = 0; pos < s.size();) out += utf8_next(s, pos);
    return out;
}

std::string from_code_points(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) utf8_append(out, c);
    return out;
}

// The word without leading and trailing full stops, apostrophes and hyphens.
std::string strip_edge_marks(const std::string& word) {
    // Works on code points, so the three-byte ’ is stripped as one mark; "'Kubernetes." gives
    // "Kubernetes".
    std::u32string cps = code_points(word);
    size_t begin = 0, end = cps.size();
    while (begin < end && is_edge_mark(cps[begin])) ++begin;
    while (end > begin && is_edge_mark(cps[end - 1])) --end;
    return from_code_points(std::u32string_view(cps).substr(begin, end - begin));
}

bool ends_sentence(const std::string& token) {
    auto last = utf8_last_char(token);
    return last && (*last == U'.' || *last == U'!' || *last == U'?');
}

std::vector<std::string> lowered(const std::vector<std::string>& tokens) {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const auto& t : tokens) out.push_back(utf8_lower(t));
    return out;
}

std::string without_spaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Rejoins tokens [begin, end) with single spaces, so a two-word correction is learned with one
// space whatever spacing the field had.
std::string joined(const std::vector<std::string>& tokens, size_t begin, size_t end) {
    return join(std::vector<std::string>(tokens.begin() + static_cast<long>(begin), tokens.begin() + static_cast<long>(end)),
                " ");
}

}  // namespace

CommonWords CommonWords::load(const std::filesystem::path& file) {
    CommonWords list;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        std::string word = utf8_trim(line);
        // Only lines starting with a lower-case letter are kept, so capitalised entries never make
        // a word common; an unreadable file gives an empty list.
        if (matches(starts_lower(), word)) list.words_.insert(std::move(word));
    }
    return list;
}

const CommonWords& CommonWords::system() {
    // Never destroyed: a timer thread may still look words up while the process
    // exits.
    static const CommonWords* list = new CommonWords(load(SYSTEM_WORD_LIST));
    return *list;
}

bool CommonWords::contains(const std::string& word) const { return words_.count(utf8_lower(word)) > 0; }

std::vector<std::string> learn_tokens(const std::string& text) {
    try {
        return token_pattern().find_all_text(utf8_repair(text));
    } catch (const RegexLimitError&) {
        return {};
    }
}

bool looks_like_term(const std::string& word, const std::optional<std::string>& prev, const CommonWords& common) {
    const std::string w = strip_edge_marks(word);
    // Worked cases: "iPhone" passes on its lower-upper pair; "Paris" after "in" passes as a
    // mid-sentence capital; "Paris" at the start needs no "paris" in the common list; "app.py",
    // "12345" and "ab" are rejected here.
    if (utf8_length(w) < 3 || matches(skip_pattern(), w)) return false;
    if (matches(term_shape(), w)) return true;
    if (matches(starts_upper(), w)) {
        const bool sentence_start = !prev || ends_sentence(*prev);
        if (!sentence_start) return true;
        return utf8_length(w) >= 4 && !common.contains(w);
    }
    return false;
}

std::vector<std::string> corrections(const std::string& pasted, const std::string& field, const CommonWords& common) {
    const std::vector<std::string> a = learn_tokens(pasted), b = learn_tokens(field);
    if (a.empty() || b.empty()) return {};

    // Where in the field the paste went, letter case aside; a paste mostly gone
    // is not corrected, it was rewritten.
    const std::vector<MatchBlock> located = matching_blocks(lowered(a), lowered(b));
    size_t matched = 0;
    for (const MatchBlock& m : located) matched += m.size;
    // At least two tokens and at least 60% of the pasted ones must be found: ten pasted tokens
    // need six, and three need two.
    if (static_cast<double>(matched) < std::max(2.0, 0.6 * static_cast<double>(a.size()))) return {};
    // The threshold above guarantees a block of nonzero size, so this search always finds one.
    const MatchBlock& first = *std::find_if(located.begin(), located.end(), [](const MatchBlock& m) { return m.size > 0; });
    // The window starts three tokens before where the paste's first token would sit and runs eight
    // past its length: first.a = 2, first.b = 10 and ten pasted tokens give lo = 5 and hi = 23,
    // capped at the field's size.
    const size_t lo = first.b > first.a + 3 ? first.b - first.a - 3 : 0;
    const size_t hi = std::min(b.size(), lo + a.size() + 8);
    const std::vector<std::string> window(b.begin() + static_cast<long>(lo), b.begin() + static_cast<long>(hi));

    std::vector<std::string> found;
    // The edit script compares original case, so a change of capitals alone, such as "github" to
    // "GitHub", shows as a replace even though locating ignored case.
    for (const EditOp& op : edit_ops(a, window)) {
        // Only replacements of one or two tokens by one or two tokens count; insertions, deletions
        // and longer rewrites are passed over.
        if (op.kind != EditOp::replace || op.a_end - op.a_begin > 2 || op.b_end - op.b_begin > 2) continue;
        const std::string old_text = joined(a, op.a_begin, op.a_end);
        const std::string new_text = joined(window, op.b_begin, op.b_end);
        const std::string old_lower = utf8_lower(old_text), new_lower = utf8_lower(new_text);
        // A rewritten word, not a corrected one; re-spacing ("click up" →
        // "ClickUp") always counts as a correction.
        if (similarity(code_points(old_lower), code_points(new_lower)) < 0.5 &&
            without_spaces(old_lower) != without_spaces(new_lower))
            continue;

        // The field token before the replacement, reaching outside the window when the replacement
        // opens it; it is left empty only at the field's start, which counts as a sentence start.
        std::optional<std::string> prev;
        if (op.b_begin > 0)
            prev = window[op.b_begin - 1];
        else if (lo > 0)
            prev = b[lo - 1];
        // Only the first replacement token gets prev, so a later capitalised token is judged as at
        // a sentence start and must be long and uncommon.
        bool every_token = true;
        for (size_t j = op.b_begin; j < op.b_end && every_token; ++j)
            every_token = looks_like_term(window[j], j == op.b_begin ? prev : std::nullopt, common);
        // When a token fails, the space-free join gets one more try, so "Click Up" can still pass
        // as "ClickUp".
        if (every_token || looks_like_term(without_spaces(new_text), prev, common)) found.push_back(new_text);
    }
    return found;
}
