/*
 * Recognises a self-contained install folder from the path of a running program, checking the
 * folder layout first and ownership last; install_executable builds the same bin/quillora path
 * that install_folder_of expects.
 */
#include "desktop/install_folder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// True only for a directory owned by the effective user that the user can both write and enter; a
// failed stat gives false.
bool owned_and_writable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           ::access(p.c_str(), W_OK | X_OK) == 0;
}
}  // namespace

fs::path install_executable(const fs::path& folder) { return folder / "bin" / "quillora"; }

std::optional<fs::path> install_folder_of(const fs::path& executable) {
    if (executable.empty() || executable.filename() != "quillora") return std::nullopt;
    fs::path bin = executable.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    fs::path prefix = bin.parent_path();
    std::error_code ec;
    // The error_code overload keeps is_directory from throwing, so an unreadable prefix gives
    // none.
    if (prefix.empty() || !fs::is_directory(prefix / "share" / "quillora", ec)) return std::nullopt;
    if (!owned_and_writable(prefix) || !owned_and_writable(bin)) return std::nullopt;
    return prefix;
}
