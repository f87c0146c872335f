/*
 * Keeps the fixed option lists the window page shows for the hold key, the speech model and the
 * language. Each list is a function-local static, built once on first call and returned by
 * reference, so every caller shares one copy and gets the order written here. choices_json turns
 * any of these lists into the array of objects the page reads.
 */
#include "window/choices.h"

const Choices& hotkey_choices() {
    // There is no fn key to listen for on Linux: the agent holds right Control for
    // it, and the label says so.
    static const Choices c = {
        {"fn", "fn (🌐) · Right Control here"},
        {"alt_r", "Right Option ⌥"},
        {"cmd_r", "Right Command ⌘"},
        {"ctrl_r", "Right Control ⌃"},
        {"f5", "F5"},
        {"f6", "F6"},
    };
    return c;
}

const Choices& model_choices() {
    static const Choices c = {
        {"tiny.en", "Fastest (tiny)"},
        {"base.en", "Balanced (base) · recommended"},
        {"small.en", "Most accurate (small) · slower, 460 MB"},
    };
    return c;
}

const Choices& language_choices() {
    static const Choices c = {
        {"en", "English"},  {"auto", "Detect automatically"},
        {"ar", "Arabic"},   {"zh", "Chinese"},
        {"nl", "Dutch"},    {"fr", "French"},
        {"de", "German"},   {"hi", "Hindi"},
        {"id", "Indonesian"}, {"it", "Italian"},
        {"ja", "Japanese"}, {"ko", "Korean"},
        {"pl", "Polish"},   {"pt", "Portuguese"},
        {"ru", "Russian"},  {"es", "Spanish"},
        {"sv", "Swedish"},  {"tr", "Turkish"},
        {"uk", "Ukrainian"}, {"ur", "Urdu"},
        {"vi", "Vietnamese"},
    };
    return c;
}

// Keeps the vector's order; an empty list gives an empty JSON array, not null.
Json choices_json(const Choices& choices) {
    Json out = Json::array();
    for (const auto& [v, label] : choices) out.push_back(Json{{"v", v}, {"label", label}});
    return out;
}
