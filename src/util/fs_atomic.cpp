/*
 * Replaces files so readers never see a partial one: write_file_atomic picks a unique temporary
 * name in the target's own directory and hands it to write_through, which creates it, writes
 * everything, flushes it to disk and renames it over the target. Every failure removes the
 * temporary file and throws through fail, carrying the errno text. read_file is the plain
 * whole-file read that pairs with it.
 */
#include "util/fs_atomic.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Callers save errno before close or unlink run, since those calls may overwrite it.
[[noreturn]] void fail(const std::string& what, const fs::path& p, int err) {
    throw std::runtime_error(what + " " + p.string() + ": " + std::strerror(err));
}
}  // namespace

namespace {
void write_through(const fs::path& path, const std::string& bytes, const fs::path& tmp_path, mode_t mode) {
    int fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot create", tmp_path, errno);
    // An existing temporary file keeps its old mode through O_CREAT; force ours.
    if (::fchmod(fd, mode) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp_path.c_str());
        fail("cannot set permissions of", tmp_path, e);
    }
    size_t off = 0;
    // write may store fewer bytes than asked; the loop resumes at the offset until all are
    // written.
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp_path.c_str());
            fail("cannot write", tmp_path, e);
        }
        off += static_cast<size_t>(n);
    }
    // fsync before rename, so the name never points at data still only in memory; an error from
    // close counts as a failed flush too.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp_path.c_str());
        fail("cannot flush", tmp_path, e);
    }
    // The temporary file sits in the same directory, so rename replaces the target in one step on
    // the same filesystem.
    if (::rename(tmp_path.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp_path.c_str());
        fail("cannot replace", path, e);
    }
}

}  // namespace

void write_file_atomic(const fs::path& path, const std::string& bytes, mode_t mode) {
    // One generator per thread, seeded once, so concurrent writers in this process need no lock
    // and still draw different names.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::ostringstream name;
    // Pid 4242 writing team.json gives ".team.json.4242.<random hex>.tmp": the pid separates
    // processes, the random part separates threads and calls.
    name << '.' << path.filename().string() << '.' << ::getpid() << '.' << std::hex << rng() << ".tmp";
    write_through(path, bytes, path.parent_path() / name.str(), mode);
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file yields an empty string, not nothing: only a read error on the file stream
    // counts as failure.
    if (in.bad()) return std::nullopt;
    return ss.str();
}
