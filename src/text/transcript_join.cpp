#include "text/transcript_join.h"

#include "util/utf8.h"

namespace {

// Punctuation that closes what comes before it and so never follows a space.
bool closes_before(char32_t cp) {
    switch (cp) {
        case U'.': case U',': case U'!': case U'?': case U';': case U':': case U')': case U']':
        case U'}': case U'%': case U'\u2026': case U'\u201D': case U'\u2019': case U'\u00BB':
            return true;
        default:
            return false;
    }
}

}  // namespace

bool written_without_spaces(char32_t cp) {
    return (cp >= 0x3000 && cp <= 0x303F) ||   // CJK symbols and punctuation
           (cp >= 0x3040 && cp <= 0x30FF) ||   // hiragana, katakana
           (cp >= 0x31F0 && cp <= 0x31FF) ||   // katakana extensions
           (cp >= 0x3400 && cp <= 0x4DBF) ||   // Han extension A
           (cp >= 0x4E00 && cp <= 0x9FFF) ||   // Han
           (cp >= 0xF900 && cp <= 0xFAFF) ||   // Han compatibility
           (cp >= 0xFF00 && cp <= 0xFF60) ||   // full-width forms
           (cp >= 0x20000 && cp <= 0x3134F);   // Han extensions B and later
}

std::string join_transcripts(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& raw : parts) {
        const std::string part = utf8_trim(raw);
        if (part.empty()) continue;
        if (!out.empty()) {
            const char32_t before = *utf8_last_char(out);
            const char32_t after = *utf8_first_char(part);
            const bool no_space =
                closes_before(after) || written_without_spaces(before) || written_without_spaces(after);
            if (!no_space) out += ' ';
        }
        out += part;
    }
    return out;
}
