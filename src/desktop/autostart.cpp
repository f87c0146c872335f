/*
 * Reads and writes the per-user autostart desktop entry: autostart_entry_path picks the file,
 * autostart_state judges it the way session managers do, and set_autostart writes it through
 * autostart_entry_text or deletes it.
 */
#include "desktop/autostart.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "data/paths.h"
#include "util/fs_atomic.h"

namespace fs = std::filesystem;

fs::path autostart_entry_path() {
    fs::path base;
    // The XDG rules ignore a relative value.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') base = x;
    else base = home_dir() / ".config";
    return base / "autostart" / "quillora.desktop";
}

namespace {
struct KeyFileFree {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};

// An absent key counts as its default; a value that is not a boolean too, as the
// session managers read it.
bool flag(GKeyFile* kf, const char* key, bool fallback) {
    GError* err = nullptr;
    gboolean v = g_key_file_get_boolean(kf, G_KEY_FILE_DESKTOP_GROUP, key, &err);
    // g_key_file_get_boolean reports a missing key and a non-boolean value alike through the
    // error.
    if (err) {
        g_error_free(err);
        return fallback;
    }
    return v;
}
}  // namespace

// A missing file, one that does not parse, Hidden=true or X-GNOME-Autostart-enabled=false all read
// as disabled.
std::string autostart_state(const fs::path& entry) {
    std::error_code ec;
    if (!fs::is_regular_file(entry, ec)) return "disabled";
    std::unique_ptr<GKeyFile, KeyFileFree> kf(g_key_file_new());
    if (!g_key_file_load_from_file(kf.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr)) return "disabled";
    if (flag(kf.get(), "Hidden", false)) return "disabled";
    if (!flag(kf.get(), "X-GNOME-Autostart-enabled", true)) return "disabled";
    return "enabled";
}

std::string desktop_exec_argument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

std::string autostart_entry_text(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillora\n"
           "Comment=Voice dictation: hold a key, speak, let go\n"
           "Exec=" + desktop_exec_argument(executable.string()) + " --background\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool set_autostart(const fs::path& entry, const fs::path& executable, bool on) {
    std::error_code ec;
    if (!on) {
        // Removing an entry that is not there is no error, so turning autostart off twice still
        // returns true.
        fs::remove(entry, ec);
        return !ec;
    }
    // Directory creation and the write report failure by throwing; any exception gives false.
    try {
        fs::create_directories(entry.parent_path());
        write_file_atomic(entry, autostart_entry_text(executable));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
