#pragma once
// The targets and bytes under which a dictated text is offered on an X selection.
// Pure functions, any thread.
//
// UTF8_STRING and text/plain;charset=utf-8 carry the text byte for byte, line
// feeds as they are (a CRLF conversion would reach applications as doubled line
// breaks). STRING and text/plain are ISO-8859-1 by convention: they are offered
// only when every character fits, never with escapes for the ones that do not.
#include <string>
#include <vector>

struct TextTarget {
    std::string target;
    std::string data;
};

// The text targets for `utf8`, in order of preference.
std::vector<TextTarget> text_targets(const std::string& utf8);
