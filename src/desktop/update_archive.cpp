/*
 * Unpacks a gzip-compressed tar release into a folder with libarchive, checking each entry's name,
 * type, link target and size before writing it. release_entry_problem checks every path, and
 * release_link_problem also checks symbolic links. Only then is the path moved under the
 * destination and passed to the disk writer. The first refused entry or failure ends the unpack,
 * with its reason in UnpackResult.
 */
#include "desktop/update_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include "util/text.h"

namespace fs = std::filesystem;

namespace {
// The one top folder that every entry and link target must stay inside.
constexpr const char* kTop = "quillora";

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The name's components with "." dropped; false for an absolute name.
bool components(const std::string& name, std::vector<std::string>& out) {
    // An empty name is refused like an absolute one. Empty components from doubled or trailing
    // slashes are dropped, and so is ".": "./quillora//bin/" gives quillora and bin.
    if (name.empty() || name[0] == '/') return false;
    for (auto& part : split(name, '/'))
        if (!part.empty() && part != ".") out.push_back(part);
    return true;
}

std::string why(archive* a, const std::string& fallback) {
    const char* e = archive_error_string(a);
    return e && *e ? e : fallback;
}

bool has_dotdot(const std::vector<std::string>& parts) {
    for (const auto& p : parts)
        if (p == "..") return true;
    return false;
}
}  // namespace

std::string release_entry_problem(const std::string& name) {
    std::vector<std::string> parts;
    if (!components(name, parts)) return "absolute path " + name;
    // ".." is refused anywhere, even where the path would stay lexically inside, as in
    // "quillora/a/../b".
    if (has_dotdot(parts)) return "path with .. " + name;
    if (parts.empty() || parts[0] != kTop) return "entry outside quillora/: " + name;
    return "";
}

std::string release_link_problem(const std::string& name, const std::string& target) {
    std::vector<std::string> at, to;
    // An empty target is refused too, since components rejects an empty name.
    if (!components(name, at) || !components(target, to)) return "link to an absolute path: " + name;
    // Resolve the target from the link's folder, lexically: the archive's own
    // links are not followed (libarchive refuses writing through them).
    at.pop_back();
    for (const auto& p : to) {
        if (p == "..") {
            // A ".." with nothing left would climb above the archive's root.
            if (at.empty()) return "link out of quillora/: " + name;
            at.pop_back();
        } else {
            at.push_back(p);
        }
    }
    if (at.empty() || at[0] != kTop) return "link out of quillora/: " + name;
    return "";
}

UnpackResult unpack_release(const fs::path& archive_path, const fs::path& dest, uint64_t max_bytes) {
    UnpackResult r;
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out) {
        r.error = "cannot start libarchive";
        return r;
    }
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Our own checks come first; these keep libarchive from writing through a
    // link an earlier entry made, or anywhere by "..". Owners and special mode
    // bits are not restored.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        r.error = "not a readable archive: " + why(in.get(), "unknown format");
        return r;
    }
    // Every path is moved under the destination by putting dest and a slash in front, so
    // "quillora/bin" lands at dest/quillora/bin.
    const std::string base = dest.string() + "/";
    uint64_t written = 0;
    bool any = false;
    while (true) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) {
            r.error = "damaged archive: " + why(in.get(), "unreadable entry");
            return r;
        }
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        if (auto problem = release_entry_problem(name); !problem.empty()) {
            r.error = problem;
            return r;
        }
        mode_t type = archive_entry_filetype(entry);
        // Only regular files, folders and symbolic links pass; anything else stops the unpack.
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            r.error = "special file " + name;
            return r;
        }
        if (type == AE_IFLNK) {
            const char* t = archive_entry_symlink(entry);
            if (auto problem = release_link_problem(name, t ? t : ""); !problem.empty()) {
                r.error = problem;
                return r;
            }
        }
        if (const char* hard = archive_entry_hardlink(entry)) {
            if (auto problem = release_entry_problem(hard); !problem.empty()) {
                r.error = "hard link: " + problem;
                return r;
            }
            // A hard link's target is moved under dest the same way as entry names, after passing
            // the same name check.
            archive_entry_set_hardlink(entry, (base + hard).c_str());
        }
        // The limit adds up the sizes entries declare, before their data is written. The entry
        // that pushes the total past max_bytes stops the unpack: with a 100-byte limit, entries of
        // 60 and 50 bytes stop at the second.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            written += static_cast<uint64_t>(archive_entry_size(entry));
            if (written > max_bytes) {
                r.error = "archive unpacks to more than the limit";
                return r;
            }
        }
        archive_entry_set_pathname(entry, (base + name).c_str());
        // Clears the setuid, setgid and sticky bits.
        archive_entry_set_mode(entry, (archive_entry_mode(entry) & ~static_cast<mode_t>(07000)));
        // libarchive warnings are tolerated; only results below ARCHIVE_WARN count as failures.
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            r.error = "cannot unpack " + name + ": " + why(out.get(), "refused");
            return r;
        }
        // Hard links carry no data of their own, so data is copied block by block only for regular
        // files without a link target.
        if (type == AE_IFREG && !archive_entry_hardlink(entry)) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while ((rc = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN) {
                    r.error = "cannot write " + name + ": " + why(out.get(), "write failed");
                    return r;
                }
            }
            // The read loop stops on anything other than ARCHIVE_OK, and only ARCHIVE_EOF means
            // the entry's data arrived whole.
            if (rc != ARCHIVE_EOF) {
                r.error = "damaged archive: " + why(in.get(), name);
                return r;
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            r.error = "cannot finish " + name + ": " + why(out.get(), "failed");
            return r;
        }
        any = true;
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN) {
        r.error = "cannot finish unpacking: " + why(out.get(), "failed");
        return r;
    }
    // An archive without a single entry is refused, after the writer has been closed.
    if (!any) {
        r.error = "empty archive";
        return r;
    }
    r.ok = true;
    return r;
}
