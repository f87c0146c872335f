// The dictionary and the snippets: the user's own, the team's cached ones, and
// imports from CSV and JSON files.
#include "text/team_cache.h"
#include "util/text.h"
#include "util/utf8.h"
#include "window/api.h"
#include "window/csv.h"
#include "text/ignored_words.h"
#include "window/page_values.h"

namespace {

Json team_list(const char* name) {
    Json cached = team::cached();
    auto it = cached.find(name);
    if (it == cached.end() || !it->is_array()) return Json::array();
    return *it;
}

// A snippet member: a text, or "" when missing or null; anything else fails the
// import (the snippets saved before it stay saved).
std::string snippet_member(const Json& element, const char* name) {
    auto it = element.find(name);
    if (it == element.end() || it->is_null()) return "";
    if (!it->is_string()) throw BridgeError(std::string("snippet \"") + name + "\" must be text");
    return it->get<std::string>();
}

}  // namespace

Json Api::words() { return Json{{"mine", store_.dictionary()}, {"team", team_list("dictionary")}}; }

bool Api::add_word(const std::string& phrase, const std::string& replacement) {
    return store_.add_word(phrase, replacement, "manual");
}

void Api::update_word(int64_t word_id, const std::string& phrase, const std::string& replacement) {
    store_.update_word(word_id, phrase, replacement);
}

void Api::star_word(int64_t word_id, bool starred) { store_.star_word(word_id, starred); }

void Api::delete_word(int64_t word_id) {
    for (const Json& w : store_.dictionary()) {
        if (w.value("id", int64_t{0}) != word_id) continue;
        // A learned word the user threw away must not come back at the next paste.
        if (w.value("source", std::string()) == "auto") add_ignored_word(w.value("phrase", std::string()));
        break;
    }
    store_.delete_word(word_id);
}

int64_t Api::import_words(const std::string& csv_text) {
    std::vector<std::pair<std::string, std::string>> words;
    for (CsvRow& row : parse_csv(csv_text)) {
        for (std::string& cell : row) cell = utf8_trim(cell);
        if (row.empty() || row[0].empty()) continue;
        const std::string first = lower_ascii(row[0]);
        if (first == "word" || first == "phrase") continue;  // a header, wherever it stands
        words.emplace_back(std::move(row[0]), row.size() > 1 ? std::move(row[1]) : std::string());
    }
    return store_.add_words(words, "manual");
}

Json Api::snippets() { return Json{{"mine", store_.snippets()}, {"team", team_list("snippets")}}; }

bool Api::save_snippet(int64_t snippet_id, const std::string& trigger, const std::string& text) {
    return store_.save_snippet(trigger, text, snippet_id);
}

void Api::delete_snippet(int64_t snippet_id) { store_.delete_snippet(snippet_id); }

int64_t Api::import_snippets(const std::string& json_text) {
    Json value = parse_json_or_discarded(json_text.empty() ? "[]" : json_text);
    if (value.is_discarded()) return -1;
    if (!value.is_array()) return 0;
    int64_t count = 0;
    for (const Json& element : value) {
        if (!element.is_object()) continue;
        std::string trigger = snippet_member(element, "trigger");
        if (trigger.empty()) trigger = snippet_member(element, "name");
        const std::string text = snippet_member(element, "text");
        if (store_.save_snippet(trigger, text, 0)) ++count;
    }
    return count;
}
