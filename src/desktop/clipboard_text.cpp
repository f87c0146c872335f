/*
 * Builds the targets for a dictated text: the UTF-8 ones always, and the Latin-1 ones only when
 * to_latin1 can transcode every character.
 */
#include "desktop/clipboard_text.h"

#include <optional>

#include "util/utf8.h"

namespace {

std::optional<std::string> to_latin1(const std::string& utf8) {
    if (!utf8_valid(utf8)) return std::nullopt;
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = utf8_next(utf8, pos);
        // Any character above U+00FF cancels the whole conversion, so "café" gets Latin-1 targets
        // but a text holding "€" does not.
        if (cp > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(static_cast<unsigned char>(cp)));
    }
    return out;
}

}  // namespace

std::vector<TextTarget> text_targets(const std::string& utf8) {
    std::vector<TextTarget> out{{"UTF8_STRING", utf8}, {"text/plain;charset=utf-8", utf8}};
    if (auto latin1 = to_latin1(utf8)) {
        out.push_back({"STRING", *latin1});
        out.push_back({"text/plain", *latin1});
    }
    return out;
}
