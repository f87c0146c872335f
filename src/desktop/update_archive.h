#pragma once
// Unpacking a release archive (quillora-<version>-linux-x86_64.tar.gz, one top
// folder quillora/) with libarchive, refusing anything that could write outside
// the destination. Any thread; none throws.
#include <cstdint>
#include <filesystem>
#include <string>

struct UnpackResult {
    bool ok = false;
    std::string error;  // the first refused entry or failure
};

// Unpacks `archive` into the existing folder `dest`. Refused: absolute names, ".."
// components, a top level other than quillora/, symbolic links whose target is
// absolute or leaves quillora/, hard links that leave it, devices, pipes and
// sockets, and more than `max_bytes` of unpacked content. Entries already written
// stay in `dest` when a later one is refused.
UnpackResult unpack_release(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            uint64_t max_bytes);

// Why an entry name is refused ("" when it is fine): `name` relative, without ".."
// or empty components beyond a leading "./", inside the top folder "quillora".
std::string release_entry_problem(const std::string& name);
// Why a symbolic link at `name` pointing at `target` is refused ("" when fine).
std::string release_link_problem(const std::string& name, const std::string& target);
