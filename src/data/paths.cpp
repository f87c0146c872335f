/*
 * Resolves the per-user folders from the environment and the password database, and the read-only
 * program folders from the location of the running executable. resource_dir() picks the installed
 * layout when a quillora folder exists under the executable's prefix, else the source tree. The
 * asset, model and voice-activity paths are all built on top of it.
 */
#include "data/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

fs::path home_dir() {
    // An unset or empty HOME falls to the user's password entry, and failing that to the root
    // folder.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

fs::path data_dir() {
    if (const char* h = std::getenv("QUILLORA_HOME"); h && *h) return h;
    return home_dir() / ".quillora";
}

fs::path ensure_data_dir() {
    fs::path d = data_dir();
    fs::create_directories(d);
    return d;
}

fs::path lock_dir() { return home_dir() / ".quillora"; }

fs::path executable_path() {
    std::error_code ec;
    // /proc/self/exe is the Linux link to the running binary; on error the path is empty, which
    // installed_resource_dir() and is_packaged() treat as not installed.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

namespace {
fs::path installed_resource_dir() {
    fs::path exe = executable_path();
    if (exe.empty()) return {};
    // The prefix is two parents up: for /usr/bin/quillora it is /usr.
    return exe.parent_path().parent_path() / QUILLORA_INSTALL_DATADIR;
}
}  // namespace

bool is_packaged() {
    std::error_code ec;
    fs::path dir = installed_resource_dir();
    return !dir.empty() && fs::is_directory(dir / "quillora", ec);
}

fs::path resource_dir() {
    if (is_packaged()) return installed_resource_dir();
    return QUILLORA_SOURCE_RESOURCE_DIR;
}

fs::path asset_dir() { return resource_dir() / "quillora"; }

fs::path asset(const std::string& name) { return asset_dir() / name; }

std::optional<fs::path> packaged_model_dir(const std::string& name) {
    fs::path dir = resource_dir() / "models" / ("whisper-ggml-" + name);
    std::error_code ec;
    if (fs::is_regular_file(dir / "model.bin", ec)) return dir;
    return std::nullopt;
}

fs::path vad_model_path() { return resource_dir() / "models" / "ggml-silero-vad.bin"; }
