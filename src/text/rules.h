#pragma once
// The deterministic text steps between a transcript (or a model's reply) and the
// text that is pasted. Pure functions; lengths and positions count code points.
// Input that is not valid UTF-8 is read with each bad byte taken as U+FFFD, so the
// results are always valid UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/regex.h"

// A dictionary entry from the store or from the team's list (which has no id).
struct DictionaryEntry {
    std::string phrase;       // what the recogniser writes
    std::string replacement;  // what to write instead; empty: the phrase is the spelling
    std::optional<int64_t> id;
};

// A snippet from the store or from the team's list (which has no id).
struct Snippet {
    std::string trigger;  // the spoken words
    std::string text;     // inserted as stored
    std::optional<int64_t> id;
};

// From records as the store and the team cache hold them: {phrase, replacement, id}
// and {trigger, text, id}. A missing or non-text field counts as empty; an id
// that is missing, null or not an integer counts as none.
DictionaryEntry dictionary_entry_from_json(const Json& record);
std::vector<DictionaryEntry> dictionary_entries_from_json(const Json& records);
Snippet snippet_from_json(const Json& record);
std::vector<Snippet> snippets_from_json(const Json& records);

struct TextAndIds {
    std::string text;
    std::vector<int64_t> ids;  // ids of the entries used, in the order they applied
};

struct EnterSplit {
    std::string text;
    bool enter = false;
};

// Removes the tags, quotes and white space a model may wrap its reply in.
std::string strip_wrappers(std::string_view text);

// Whether a model's output is a clean-up of the raw dictation rather than an
// answer to it, an elaboration or a mangled remnant.
bool accept_polish(std::string_view raw, std::string_view out);

// Cuts a spoken "press enter" / "hit return" off the end of the text.
EnterSplit split_press_enter(std::string_view text);

// The case-insensitive matcher for a dictionary phrase or a snippet trigger: its
// words in order, separated by white space, commas, full stops or hyphens, not
// inside a longer word or address. A phrase without words, or one too long to
// compile, never matches.
Regex phrase_regex(std::string_view phrase);

// Applies the entries longest phrase first; ids of the entries that changed the text.
TextAndIds apply_dictionary(std::string_view text, const std::vector<DictionaryEntry>& entries);

// Expands snippet triggers, longest first; a dictation that is nothing but a
// trigger becomes that snippet's text alone.
TextAndIds expand_snippets(std::string_view text, const std::vector<Snippet>& snippets);

// Spoken "new paragraph" / "new line" as line breaks, for text no model has shaped.
std::string spoken_layout(std::string_view text);

// Puts a space in front of the text when it would otherwise run into the word
// before the cursor.
std::string fit_to_cursor(std::string_view text, std::string_view before);

// The terms the dictionary asks for (replacement, else phrase), first seen first.
std::vector<std::string> dictionary_words(const std::vector<DictionaryEntry>& entries);
