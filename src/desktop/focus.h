#pragma once
// Where the user dictates: the frontmost application, its window and the text
// around the cursor of its focused field. The agent reads it through the
// FocusReader interface; the platform reader lives beside it (focus_atspi.h).
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

inline constexpr long BEFORE_CHARS = 1500;    // characters kept before the cursor
inline constexpr long AFTER_CHARS = 300;      // characters kept after the selection
inline constexpr long SELECTED_CHARS = 8000;  // characters kept of the selection
inline constexpr long TITLE_CHARS = 200;      // characters kept of the window title
inline constexpr long URL_CHARS = 300;        // characters kept of the page address
inline constexpr double AX_TIMEOUT = 0.35;    // bound of each accessibility request, seconds

struct FrontApp {
    std::string name;
    std::string bundle;
    int pid = 0;
};

class FocusReader {
public:
    virtual ~FocusReader() = default;
    // The focus-context record; every key present. `want_text` false leaves the
    // field's text out. Never throws.
    virtual Json capture(bool want_text = true) = 0;
    // (bundle of the frontmost application, full text of its focused field).
    virtual std::pair<std::string, std::string> field_value() = 0;
    // The selection of the frontmost application, copied through the clipboard,
    // which is put back afterwards; "" when nothing was copied.
    virtual std::string copy_selection() = 0;
    virtual FrontApp frontmost() = 0;
};

// The record with every key at its default: texts "", `secure` false, `editable`
// null (no value), `ms` 0.
Json empty_focus_record();

// The exact application identifiers the page address is read for, and whose
// window titles the classifier matches.
const std::vector<std::string>& browser_bundles();
bool is_browser(const std::string& bundle);

// A focused field's text as the accessibility interface offers it: its length in
// code points and a reader of the code points [start, end), nullopt on failure.
struct FieldText {
    long length = 0;
    std::function<std::optional<std::string>(long start, long end)> read;
};

// Selection or caret of a field, in code points.
struct TextRange {
    long location = 0;
    long length = 0;
};

// Fills `before`, `selected` and `after` of `record` from a field: `selected_text`
// is what the field reports as selected (when it reports it separately), `range`
// the selection (or the caret, with length 0) when it could be read. Only the
// parts the record keeps are read.
void fill_field_text(Json& record, const FieldText& field, const std::optional<TextRange>& range,
                     const std::optional<std::string>& selected_text);

// `text` without the white space at its end: a terminal exposes the blank rows of
// its screen after the last line of text.
std::string drop_trailing_blank_rows(const std::string& text);

// The first `n` code points of `text`.
std::string first_chars(const std::string& text, long n);
