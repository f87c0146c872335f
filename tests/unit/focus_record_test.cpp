/*
 * Tests fill_field_text, which splits a field's value into text before, inside and after a cursor
 * range counted in code points, clamping bad ranges and capping each part, plus the empty focus
 * record, the browser check, first_chars and trimming of trailing blank rows. Field fakes a text
 * field: its reader returns code-point slices of its value and records the longest slice asked
 * for, so a test can show that only the text the record keeps is read.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "desktop/focus.h"

namespace {

// Counts UTF-8 code points, not bytes, matching the units of TextRange.
long chars(const std::string& s) { return g_utf8_strlen(s.c_str(), -1); }

std::string slice(const std::string& s, long start, long end) {
    // g_utf8_substring takes code-point offsets and returns newly allocated memory, which is
    // copied and then freed.
    gchar* sub = g_utf8_substring(s.c_str(), start, end);
    std::string out(sub);
    g_free(sub);
    return out;
}

// A field whose value is `value`; remembers the longest read it was asked for.
struct Field {
    std::string value;
    long longest_read = 0;
    // The reader captures `this`, so the Field must outlive the returned FieldText.
    FieldText text() {
        return {chars(value), [this](long start, long end) -> std::optional<std::string> {
                    longest_read = std::max(longest_read, end - start);
                    return slice(value, start, end);
                }};
    }
};

std::string repeat(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

struct Expect {
    std::string before, selected, after;
};

// Each case starts from a fresh empty record, so nothing carries over from earlier cases.
void check(const char* what, const std::string& value, std::optional<TextRange> range,
           std::optional<std::string> selected_text, const Expect& e) {
    Field field{value};
    Json r = empty_focus_record();
    fill_field_text(r, field.text(), range, selected_text);
    EXPECT_EQ(r["before"], e.before) << what;
    EXPECT_EQ(r["selected"], e.selected) << what;
    EXPECT_EQ(r["after"], e.after) << what;
}

TEST(FocusRecord, FieldTextAroundTheCursor) {
    const std::string mixed = "héllo wörld 😀 ünïcode";
    // A TextRange of {5, 0} means a caret at code point 5 with nothing selected.
    check("caret inside", "hello world", TextRange{5, 0}, std::nullopt, {"hello", "", " world"});
    check("caret at the start", "hello", TextRange{0, 0}, std::nullopt, {"", "", "hello"});
    check("selection without a reported selected text", "hello world", TextRange{6, 5}, std::nullopt,
          {"hello ", "world", ""});
    check("a reported selected text wins", "hello world", TextRange{6, 5}, std::string("WORLD"),
          {"hello ", "WORLD", ""});
    // With no range, the cursor is taken to be at the end, so the whole value counts as text
    // before it.
    check("no readable range: the end of the whole value", "hello world", std::nullopt, std::nullopt,
          {"hello world", "", ""});
    // A location past the end is clamped to the end.
    check("location past the end", "abc", TextRange{50, 3}, std::nullopt, {"abc", "", ""});
    // The length is clamped too: {4, 10} on six characters selects only "ef".
    check("length past the end", "abcdef", TextRange{4, 10}, std::nullopt, {"abcd", "ef", ""});
    // A negative location is clamped to 0.
    check("negative location", "abc", TextRange{-4, 0}, std::nullopt, {"", "", "abc"});
    // Offset 7 lands after "héllo w", which is seven code points but eight bytes.
    check("code points, not bytes", mixed, TextRange{7, 5}, std::nullopt,
          {"héllo w", "örld ", "😀 ünïcode"});
    // An empty value has no text to read, yet a reported selection is still kept.
    check("empty value keeps only a reported selection", "", TextRange{0, 0}, std::string("sel"), {"", "sel", ""});
}

// Here the text before the caret is 2000 characters, of which the record keeps the last 1500, so
// BEFORE_CHARS is 1500; of the 500 characters after it, the first 300 are kept.
TEST(FocusRecord, CapsKeepTheTextNearestTheCursor) {
    // 2000 characters before the caret, 500 after it, two bytes each.
    const std::string value = repeat("é", 1000) + repeat("ü", 1000) + repeat("ö", 500);
    Field field{value};
    Json r = empty_focus_record();
    fill_field_text(r, field.text(), TextRange{2000, 0}, std::nullopt);
    EXPECT_EQ(r["before"], slice(value, 500, 2000));
    EXPECT_EQ(chars(r["before"].get<std::string>()), BEFORE_CHARS);
    EXPECT_EQ(r["after"], repeat("ö", 300));
    // Only what the record keeps is read from the field.
    EXPECT_LE(field.longest_read, BEFORE_CHARS);

    // A selection covering the whole value leaves before and after empty, and the selection itself
    // is cut to SELECTED_CHARS.
    Field big{repeat("x", 9000)};
    Json s = empty_focus_record();
    fill_field_text(s, big.text(), TextRange{0, 9000}, std::nullopt);
    EXPECT_EQ(chars(s["selected"].get<std::string>()), SELECTED_CHARS);
    EXPECT_EQ(s["before"], "");
    EXPECT_EQ(s["after"], "");

    Json t = empty_focus_record();
    // A reported selected text is cut to 8000 characters, and with no range the before text is the
    // last BEFORE_CHARS characters of the value.
    fill_field_text(t, big.text(), std::nullopt, repeat("y", 9000));
    EXPECT_EQ(t["selected"], repeat("y", 8000));
    EXPECT_EQ(chars(t["before"].get<std::string>()), BEFORE_CHARS);
}

TEST(FocusRecord, FailedReadsLeaveTheirKeysEmpty) {
    Json r = empty_focus_record();
    // A reader that always fails must leave the record exactly as empty as it started.
    FieldText failing{20, [](long, long) -> std::optional<std::string> { return std::nullopt; }};
    fill_field_text(r, failing, TextRange{5, 3}, std::nullopt);
    EXPECT_EQ(r, empty_focus_record());
}

TEST(FocusRecord, EmptyRecordAndBrowsers) {
    Json r = empty_focus_record();
    // Text keys start as empty strings, secure starts false, editable starts null and ms starts at
    // 0.
    for (const char* key : {"app", "bundle", "title", "url", "before", "selected", "after"}) EXPECT_EQ(r[key], "") << key;
    EXPECT_EQ(r["secure"], false);
    EXPECT_TRUE(r["editable"].is_null());
    EXPECT_EQ(r["ms"], 0);

    EXPECT_TRUE(is_browser("com.apple.Safari"));
    EXPECT_TRUE(is_browser("firefox"));
    EXPECT_TRUE(is_browser("Google-chrome"));
    // Matching is case sensitive.
    EXPECT_FALSE(is_browser("FIREFOX"));  // exact identifiers only
    EXPECT_FALSE(is_browser("thunderbird"));

    // first_chars counts code points, so the emoji is one character.
    EXPECT_EQ(first_chars("😀ab", 2), "😀a");
    EXPECT_EQ(first_chars("ab", 5), "ab");
    EXPECT_EQ(first_chars("ab", 0), "");
}

}  // namespace

// Trailing rows that are empty or only white space are removed, along with trailing spaces on the
// last kept row; leading and inner white space stays.
TEST(FocusRecord, TerminalBlankRowsAreDropped) {
    struct Case {
        std::string after, kept;
    };
    const Case cases[] = {
        {std::string(24, '\n'), ""},
        {"rest of the line\n\n\n   \n\n", "rest of the line"},
        {"line one\nline two  \n\n", "line one\nline two"},
        {"  indented\nlast", "  indented\nlast"},  // white space inside stays
        {"日本語\n \n", "日本語"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(drop_trailing_blank_rows(c.after), c.kept) << c.after;
}
