#include "text/pipelines.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "data/settings.h"
#include "data/store.h"
#include "desktop/classify.h"
#include "text/ai_client.h"
#include "text/team_cache.h"
#include "util/clock.h"
#include "util/utf8.h"

// The middle dot joins what happened and what was done about it.
const std::vector<NamedText> ERROR_TEXT = {
    {"no_ai", "No AI set up \u00B7 pasted the raw text"},
    {"bad_code", "Team code not recognised \u00B7 raw text"},
    {"daily_limit", "Today's AI limit reached \u00B7 raw text"},
    {"rate_limited", "AI busy \u00B7 pasted the raw text"},
    {"network", "Offline \u00B7 pasted the raw text"},
    {"upstream", "AI unavailable \u00B7 pasted the raw text"},
    // A reply that failed the acceptance test is pasted raw without comment.
    {"rejected", ""},
};

std::string_view error_text(std::string_view code) {
    for (const auto& row : ERROR_TEXT)
        if (row.key == code) return row.text;
    return {};
}

namespace {

std::string context_text(const Json& ctx, const char* key) { return setting_text(ctx, key, ""); }

// The writing style chosen for a category; a category without one writes formally.
std::string style_for(const Json& settings, const std::string& category) {
    auto styles = settings.find("styles");
    if (styles == settings.end() || !styles->is_object()) return "formal";
    std::string style = setting_text(*styles, category.c_str(), "");
    return style.empty() ? "formal" : style;
}

// The key a team entry is compared by. Trimmed as well as lower-cased: the matcher
// trims a phrase before use, so " K8S" would otherwise slip past a personal "k8s"
// and, being longer, even run before it.
std::string shadow_key(const std::string& phrase) { return utf8_lower(utf8_trim(phrase)); }

Vocabulary vocabulary_from(const Store& store, const Json& settings) {
    Vocabulary v;
    v.dictionary = dictionary_entries_from_json(store.dictionary());
    v.snippets = snippets_from_json(store.snippets());
    if (!setting_bool(settings, "use_team_lists", true)) return v;

    const Json team_lists = team::cached();
    std::unordered_set<std::string> own_phrases, own_triggers;
    for (const auto& e : v.dictionary) own_phrases.insert(shadow_key(e.phrase));
    for (const auto& s : v.snippets) own_triggers.insert(shadow_key(s.trigger));
    // Team entries are only checked against the user's own, not against each other.
    for (DictionaryEntry& e : dictionary_entries_from_json(team_lists.value("dictionary", Json::array()))) {
        if (own_phrases.count(shadow_key(e.phrase))) continue;
        e.id.reset();  // never counted, whatever the relay sent
        v.dictionary.push_back(std::move(e));
    }
    for (Snippet& s : snippets_from_json(team_lists.value("snippets", Json::array()))) {
        if (own_triggers.count(shadow_key(s.trigger))) continue;
        s.id.reset();
        v.snippets.push_back(std::move(s));
    }
    return v;
}

std::vector<std::string> snippet_triggers(const std::vector<Snippet>& snippets) {
    std::vector<std::string> out;
    for (const auto& s : snippets)
        if (!s.trigger.empty()) out.push_back(s.trigger);
    return out;
}

// "ANSWER:" in any letter case. Simple case mapping per code point, independent of
// the locale (a Turkish locale must not stop "answer:" from matching).
bool starts_with_answer_marker(const std::string& reply) {
    static constexpr std::u32string_view MARKER = U"ANSWER:";
    size_t pos = 0;
    for (char32_t want : MARKER) {
        if (pos >= reply.size()) return false;
        if (g_unichar_toupper(utf8_next(reply, pos)) != want) return false;
    }
    return true;
}

int64_t elapsed_ms(double since) { return static_cast<int64_t>((system_clock().now() - since) * 1000.0); }

}  // namespace

Vocabulary vocabulary(const Json& settings) { return vocabulary_from(Store(), settings); }

Json process_dictation(std::string_view raw, const Json& settings, const Json& ctx_in,
                       const std::optional<std::string>& category) {
    const Json ctx = ctx_in.is_object() ? ctx_in : Json::object();
    const Store store;

    Json res = Json::object();
    res["text"] = "";
    res["raw"] = std::string(raw);
    res["status"] = "ok";
    res["error"] = nullptr;
    res["polish_ms"] = 0;
    res["press_enter"] = false;
    res["category"] = category ? *category : classify(ctx, category_apps(settings));
    const std::string cat = res["category"].get<std::string>();

    std::string text = utf8_trim(raw);
    if (setting_bool(settings, "press_enter_command", false)) {
        EnterSplit cut = split_press_enter(text);
        text = std::move(cut.text);
        res["press_enter"] = cut.enter;
    }

    const Vocabulary vocab = vocabulary_from(store, settings);
    const std::vector<std::string> words = dictionary_words(vocab.dictionary);

    const std::string level = setting_text(settings, "cleanup_level", "light");
    const bool wanted = setting_bool(settings, "ai_cleanup", true) && level != "none" && !text.empty();
    if (wanted && ai::mode() != "none") {
        const Json messages =
            polish_messages(text, cat, style_for(settings, cat), level, ctx, words, snippet_triggers(vocab.snippets),
                            setting_bool(settings, "smart_formatting", true),
                            setting_bool(settings, "translate_to_english", false),
                            setting_bool(settings, "context_awareness", true));
        // Room for the clean-up of this dictation, not for an essay about it.
        const size_t max_tokens = std::min<size_t>(2000, 200 + 4 * utf8_word_count(text));
        const ai::Result call = ai::chat(messages, "polish", static_cast<int>(max_tokens), 0.1, 12.0);
        res["polish_ms"] = call.ms;
        bool accepted = false;
        if (call.ok()) {
            std::string reply = strip_wrappers(*call.text);
            if (accept_polish(text, reply)) {
                text = std::move(reply);
                accepted = true;
            }
        }
        if (!accepted) {
            res["status"] = "raw";
            res["error"] = call.error.value_or(ai::REJECTED);
            text = spoken_layout(text);
        }
    } else if (wanted) {
        res["status"] = "raw";
        res["error"] = ai::NO_AI;
        text = spoken_layout(text);
    } else {
        text = spoken_layout(text);
    }

    // Whatever happened above, so the model's output is corrected by the dictionary too.
    const TextAndIds dictionary = apply_dictionary(text, vocab.dictionary);
    const TextAndIds snippets = expand_snippets(dictionary.text, vocab.snippets);
    store.mark_used("dictionary", dictionary.ids);
    store.mark_used("snippets", snippets.ids);
    text = snippets.text;

    if (setting_bool(settings, "context_awareness", true)) text = fit_to_cursor(text, context_text(ctx, "before"));
    res["text"] = text;
    return res;
}

Json process_command(std::string_view instruction, const Json& settings, const Json& ctx_in,
                     std::string_view selected) {
    const Json ctx = ctx_in.is_object() ? ctx_in : Json::object();

    Json res = Json::object();
    res["text"] = "";
    res["answer"] = "";
    res["error"] = nullptr;
    res["polish_ms"] = 0;
    res["status"] = "ok";

    if (ai::mode() == "none") {
        res["error"] = ai::NO_AI;
        res["status"] = "raw";
        return res;
    }

    const Vocabulary vocab = vocabulary(settings);
    const Json messages = command_messages(instruction, selected, ctx, dictionary_words(vocab.dictionary),
                                           setting_bool(settings, "context_awareness", true));
    std::optional<std::string> model;
    if (std::string m = setting_text(settings, "command_model", ""); !m.empty()) model = std::move(m);

    const double start = system_clock().now();
    const ai::Result call = ai::chat(messages, "command", 2000, 0.4, 30.0, model);
    res["polish_ms"] = call.ms != 0 ? call.ms : elapsed_ms(start);
    if (!call.ok()) {
        res["error"] = call.error.value_or(ai::UPSTREAM);
        res["status"] = "raw";
        return res;
    }

    // A command's output is pasted as the model wrote it: no dictionary, snippets,
    // layout, spacing or acceptance test.
    const std::string reply = strip_wrappers(*call.text);
    if (starts_with_answer_marker(reply))
        res["answer"] = utf8_trim(utf8_substr(reply, 7));
    else
        res["text"] = reply;
    return res;
}

std::string clean(std::string_view text) {
    if (utf8_trim(text).empty()) return "";
    return process_dictation(text, load_config(), Json::object())["text"].get<std::string>();
}
