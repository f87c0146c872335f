/*
 * Touches one symbol of each desktop library, so that a missing or too old library shows up as an
 * error entry. gtk_check_version returns null when GTK 3.22 or later is present. XInitThreads is
 * called here as part of the check.
 */
#include "desktop/platform_check.h"

#include <X11/Xlib.h>
#include <atspi/atspi.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <pulse/version.h>
#include <webkit2/webkit2.h>

std::vector<std::pair<std::string, std::string>> check_desktop_libraries() {
    std::vector<std::pair<std::string, std::string>> out;
    const char* gtk_err = gtk_check_version(3, 22, 0);
    out.emplace_back("gtk", gtk_err ? gtk_err : "");
    out.emplace_back("webkit2gtk", webkit_get_major_version() >= 2 ? "" : "WebKitGTK too old");
    out.emplace_back("x11", XInitThreads() ? "" : "Xlib has no thread support");
    out.emplace_back("atspi", atspi_accessible_get_type() ? "" : "AT-SPI types missing");
    out.emplace_back("appindicator", app_indicator_get_type() ? "" : "no indicator type");
    out.emplace_back("libpulse", pa_get_library_version() ? "" : "no library version");
    return out;
}
