#pragma once
// The window page's JSON values turned into what the bridge works with, by the
// rules the page relies on (truth values, whole numbers and ids given as text,
// missing arguments). Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "util/json.h"

// A call the page made that cannot be carried out (an id that is not a number, a
// text argument that is something else); the page gets it as a failed call.
class BridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// false, null, 0, "", [] and {} are false; everything else is true ("false" too).
bool truth_value(const Json& v);

// A number truncated toward zero; a text holding an optionally signed whole
// decimal number (blanks around it allowed); true and false as 1 and 0. Nothing
// for anything else, or for a value outside the 64-bit range.
std::optional<int64_t> whole_number(const Json& v);

// A text as it is; any other value in its JSON text form (7, true, null, [1,2]).
std::string text_form(const Json& v);

// An object as it is; an array of two-element arrays as key-value pairs (keys
// that are not texts in their text form). Nothing for anything else.
std::optional<Json> object_value(const Json& v);

// An entry, word, snippet or note id: a number truncated toward zero or a text
// holding a whole decimal number. Throws BridgeError otherwise.
int64_t id_value(const Json& v);

// For save_snippet and save_note: missing (null), 0, false or "" ask for a new one.
bool means_new(const Json& v);

// A text argument: a text as it is, missing (null) as "". Throws BridgeError for
// any other value, which the page never sends.
std::string text_arg(const Json& v, const char* what);
