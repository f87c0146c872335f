#pragma once
// Self-update of an install folder: download the release archive and its
// signature, check the signature, unpack, check the new program answers the
// announced version, and leave a detached script to swap it in once the agent
// exits. Blocks its caller for the download; any thread; none throws.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/system_services.h"

inline constexpr const char* UPDATE_PACKAGED_ONLY = "Updates install from the packaged app only.";
inline constexpr const char* UPDATE_DOWNLOAD_FAILED = "Download failed.";
inline constexpr const char* UPDATE_DAMAGED = "The download was damaged.";
inline constexpr const char* UPDATE_INSTALLING = "Installing…";
inline constexpr const char* UPDATE_NOT_STARTED = "The update could not be started.";

struct UpdateRequest {
    std::optional<std::filesystem::path> install_folder;  // none: not a packaged install
    std::string url;                                      // the archive; its signature at url + ".sig"
    std::string version;                                  // what the new program must answer to --version
    std::string public_key_hex;                           // "" refuses every update
    int agent_pid = 0;                                    // the script waits for it to exit
    uint64_t max_archive_bytes = 500ull * 1024 * 1024;
    double total_timeout_s = 300;
    double idle_timeout_s = 30;
    double version_timeout_s = 10;
};

// The outcome carries one of the messages above; the work folder
// (<parent of the install folder>/quillora-update-XXXXXX, on the same file system
// so the swap is two renames) is removed on failure, so a failed attempt leaves
// nothing behind. Details of a failure go to standard error (the log).
UpdateOutcome install_release(const UpdateRequest& request);
