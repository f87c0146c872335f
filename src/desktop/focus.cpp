/*
 * Helpers for building focus-context records: a blank record with every key set to an empty
 * default, a browser test by exact bundle or window class, UTF-8-aware truncation, and filling the
 * before, selected and after text around a caret or selection through a field reader.
 */
#include "desktop/focus.h"

#include <glib.h>

#include <algorithm>

Json empty_focus_record() {
    Json r = Json::object();
    r["app"] = "";
    r["bundle"] = "";
    r["title"] = "";
    r["url"] = "";
    r["before"] = "";
    r["selected"] = "";
    r["after"] = "";
    r["secure"] = false;
    // Starts null rather than false, so an unknown editable state stays distinct from a known one.
    r["editable"] = nullptr;
    r["ms"] = 0;
    return r;
}

const std::vector<std::string>& browser_bundles() {
    // The common identifiers first, then the WM_CLASS classes browsers carry on
    // Linux, in the lower-case spelling and the capitalised one X11 shows.
    static const std::vector<std::string> list = {
        "com.apple.Safari", "com.openai.atlas", "com.brave.Browser", "com.google.Chrome", "ai.perplexity.comet",
        "com.vivaldi.Vivaldi", "org.mozilla.firefox", "com.microsoft.edgemac", "company.thebrowser.dia",
        "com.operasoftware.Opera", "com.google.Chrome.canary", "company.thebrowser.Browser",
        "firefox", "Firefox", "firefox-esr", "Firefox-esr", "google-chrome", "Google-chrome", "chromium", "Chromium",
        "Chromium-browser", "brave-browser", "Brave-browser", "microsoft-edge", "Microsoft-edge", "vivaldi-stable",
        "Vivaldi-stable", "opera", "Opera"};
    return list;
}

bool is_browser(const std::string& bundle) {
    const auto& list = browser_bundles();
    return std::find(list.begin(), list.end(), bundle) != list.end();
}

// Counts characters, not bytes: first_chars("été!", 2) gives "ét", three bytes; an n past the end
// returns the whole text.
std::string first_chars(const std::string& text, long n) {
    if (n <= 0) return "";
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        // Not UTF-8 (should not happen): keep bytes rather than lose the text.
        return text.substr(0, static_cast<size_t>(n));
    }
    const char* begin = text.c_str();
    const char* p = begin;
    const char* end = begin + text.size();
    for (long i = 0; i < n && p < end; ++i) p = g_utf8_next_char(p);
    return std::string(begin, static_cast<size_t>(std::min(p, end) - begin));
}

void fill_field_text(Json& record, const FieldText& field, const std::optional<TextRange>& range,
                     const std::optional<std::string>& selected_text) {
    // Empty or reversed spans never reach field.read, and a failed read gives an empty string.
    auto read = [&](long start, long end) -> std::string {
        if (end <= start) return "";
        return field.read(start, end).value_or("");
    };
    if (selected_text) record["selected"] = first_chars(*selected_text, SELECTED_CHARS);
    if (field.length <= 0) return;  // the value is not a non-empty text
    const long length = field.length;
    // With no caret known, only the tail of the field, at most BEFORE_CHARS long, is taken as
    // before.
    if (!range) {
        record["before"] = read(std::max(0L, length - BEFORE_CHARS), length);
        return;
    }
    // The range is clamped into the field: with length 10, location 8 and length 5 give start 8
    // and end 10, and a negative range length collapses end onto start.
    const long start = std::clamp(range->location, 0L, length);
    const long end = std::clamp(start + range->length, start, length);
    record["before"] = read(std::max(0L, start - BEFORE_CHARS), start);
    record["after"] = read(end, std::min(length, end + AFTER_CHARS));
    // Text read from the field fills selected only when selected_text gave nothing, capped at
    // SELECTED_CHARS.
    if (record["selected"].get<std::string>().empty() && range->length != 0)
        record["selected"] = read(start, std::min(end, start + SELECTED_CHARS));
}

// Trims spaces, tabs and line breaks from the end only: "ab \n\n" becomes "ab", and leading
// whitespace is kept.
std::string drop_trailing_blank_rows(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    return text.substr(0, end);
}
