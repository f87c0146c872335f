#pragma once
// The message lists sent to the language model: the clean-up of a dictation and
// Command Mode. Pure text assembly; a message is {"role", "content"} and each
// builder returns a Json array of two, the system message first.
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

struct NamedText {
    std::string_view key;
    std::string_view text;
};

// Clean-up levels by the `cleanup_level` setting; anything else reads as "light".
extern const std::vector<NamedText> LEVEL_RULES;
// Writing styles by name; anything else reads as "formal".
extern const std::vector<NamedText> STYLE_RULES;
// How a category of place is named to the model; anything else reads as "other".
extern const std::vector<NamedText> CATEGORY_NAMES;

std::string_view level_rule(std::string_view level);
std::string_view style_rule(std::string_view style);
std::string_view category_name(std::string_view category);

// ctx is the focus-context record; its `app`, `title`, `before` and `after` are read,
// a missing, empty or non-text value counting as absent.
Json polish_messages(std::string_view raw, std::string_view category, std::string_view style, std::string_view level,
                     const Json& ctx, const std::vector<std::string>& words, const std::vector<std::string>& triggers,
                     bool smart, bool translate, bool use_context);

Json command_messages(std::string_view instruction, std::string_view selected, const Json& ctx,
                      const std::vector<std::string>& words, bool use_context);
