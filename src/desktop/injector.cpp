/*
 * Tells whether a UTF-8 text holds only white space; invalid UTF-8 counts as not blank.
 */
#include "desktop/injector.h"

#include <glib.h>

bool is_blank(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
        if (!g_unichar_isspace(g_utf8_get_char(p))) return false;
    return true;
}
