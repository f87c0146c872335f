#include "text/team_cache.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "data/paths.h"
#include "data/secrets.h"
#include "text/ai_client.h"
#include "util/clock.h"
#include "util/fs_atomic.h"

namespace fs = std::filesystem;

namespace team {
namespace {

// Which file version a held copy came from. Replacing by rename gives a new inode, so
// a replacement is noticed even when it lands within the same timestamp tick as the
// file it replaced; the path covers a data folder that changed under the process.
struct FileVersion {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtime_s = 0, mtime_ns = 0;
    bool operator==(const FileVersion&) const = default;
};

FileVersion version_of(const fs::path& path, const struct stat& st) {
    return {path.string(), st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// One copy per process, shared by every thread; the mutex makes each caller see one
// record whole, never a half-swapped one.
struct Held {
    std::mutex mu;
    std::shared_ptr<const Json> record;
    std::optional<FileVersion> version;
};

Held& held() {
    static Held h;
    return h;
}

std::optional<std::string> read_all(int fd) {
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return out;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

// Readers iterate both lists without checking, so anything else reads as empty.
void ensure_lists(Json& record) {
    for (const char* key : {"dictionary", "snippets"}) {
        auto it = record.find(key);
        if (it == record.end() || !it->is_array()) record[key] = Json::array();
    }
}

}  // namespace

Json empty_record() {
    Json r = Json::object();
    r["dictionary"] = Json::array();
    r["snippets"] = Json::array();
    r["updated"] = nullptr;
    return r;
}

Json cached() {
    const fs::path path = data_dir() / "team.json";
    Held& h = held();
    std::lock_guard<std::mutex> lock(h.mu);
    // Reading through the descriptor that was examined keeps the content and the
    // version it is remembered under the same file, even if a rename lands in between.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        h.record.reset();
        h.version.reset();
        return empty_record();
    }
    FileVersion version = version_of(path, st);
    if (!h.record || h.version != version) {
        std::optional<std::string> text = read_all(fd);
        Json parsed = text ? parse_json_or_discarded(*text) : Json(Json::value_t::discarded);
        if (!parsed.is_discarded() && parsed.is_object()) {
            ensure_lists(parsed);
            h.record = std::make_shared<const Json>(std::move(parsed));
            h.version = version;
        } else {
            // The version stays as it was, so the next call reads the file again.
            h.record = std::make_shared<const Json>(empty_record());
        }
    }
    ::close(fd);
    return *h.record;
}

std::optional<Json> refresh() {
    if (!team_code()) return std::nullopt;
    std::optional<Json> lists = ai::team_lists();
    if (!lists) return std::nullopt;
    Json record = std::move(*lists);
    record.erase("fetched");  // ours goes last
    record["fetched"] = wall_time();
    fs::path dir = ensure_data_dir();
    // Agent and window may refresh at the same moment: each writes its own temporary
    // file, so neither can rename the other's half-written one into place.
    write_file_atomic(dir / "team.json", dump_json(record, 1), 0644);
    return record;
}

Json save(const Json& dictionary, const Json& snippets) {
    Json result = ai::save_team_lists(dictionary, snippets);
    auto ok = result.find("ok");
    if (ok != result.end() && *ok == true) refresh();
    return result;
}

}  // namespace team
