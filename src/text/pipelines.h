#pragma once
// The two roads from a transcript to what the agent delivers. A dictation gets the
// language model's clean-up when that is wanted and possible, then the local text
// rules in a fixed order; it always comes back with text, even when the model is
// missing or fails. Command Mode takes the transcript as an instruction and returns
// either text to paste or an answer for the user.
//
// The dictionary, the snippets and their use counts live in the store of the data
// folder, the team lists in its team.json: both are found through data_dir(), like
// the settings and secrets the AI client reads. A store failure is not caught here;
// it reaches the caller.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/prompts.h"
#include "text/rules.h"
#include "util/json.h"

// The HUD message shown after pasting a dictation whose result carries the error
// code; an empty text, or a code not in the table, shows no message.
extern const std::vector<NamedText> ERROR_TEXT;
std::string_view error_text(std::string_view code);

struct Vocabulary {
    std::vector<DictionaryEntry> dictionary;  // the user's own first, then the team's
    std::vector<Snippet> snippets;            // likewise
};

// The user's dictionary and snippets from the store, followed (when `use_team_lists`
// is on) by the cached team entries whose phrase or trigger the user has not got
// already. Team entries carry no id.
Vocabulary vocabulary(const Json& settings);

// {text, raw, status, error, polish_ms, press_enter, category}. `ctx` is the focus
// context record (keys looked up with defaults); without `category` the place is
// classified from it.
Json process_dictation(std::string_view raw, const Json& settings, const Json& ctx,
                       const std::optional<std::string>& category = std::nullopt);

// {text, answer, error, polish_ms, status}; at most one of text and answer is
// non-empty.
Json process_command(std::string_view instruction, const Json& settings, const Json& ctx, std::string_view selected);

// The pasted text of a dictation of `text` with the current settings and no focus
// context; empty for a blank text.
std::string clean(std::string_view text);
