/*
 * Runs a throwaway PostgreSQL server for tests. It finds the newest installed server programs and
 * makes a data folder in a temporary directory. It fills that folder from a shared template or
 * with initdb, then starts pg_ctl on a free loopback port. why_ keeps the reason when a step fails
 * and is cleared once the server runs. When running as root, every server program runs as the
 * postgres user through as_owner. shared() gives one cluster per process, stopped at exit by the
 * destructor.
 */
#include "support/postgres_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/subprocess.h"

namespace {

// The newest installed server's program folder, or empty.
std::string server_bin() {
    // Each subfolder of /usr/lib/postgresql with a bin/initdb counts; folder names are read as
    // version numbers.
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (std::filesystem::exists(e.path() / "bin" / "initdb")) found.push_back(e.path() / "bin");
    if (found.empty()) return "";
    // Sorted as numbers, so 9 comes before 16, which string order would reverse.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
    });
    return found.back().string();
}

// The port is learned by binding port 0 and is free once the socket closes; 0 is returned when
// bind fails.
int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

}  // namespace

std::vector<std::string> PostgresCluster::as_owner(std::vector<std::string> argv) const {
    // initdb and the server refuse to run as root, so the command is run as the postgres user
    // instead.
    if (::geteuid() != 0) return argv;
    argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    return argv;
}

PostgresCluster::PostgresCluster() {
    bin_ = server_bin();
    if (bin_.empty()) {
        why_ = "no PostgreSQL server programs under /usr/lib/postgresql (package postgresql)";
        return;
    }
    dir_ = std::make_unique<TempDir>();
    data_ = (dir_->path() / "data").string();
    if (::geteuid() == 0) {
        passwd* pw = ::getpwnam("postgres");
        if (!pw) {
            why_ = "running as root and there is no postgres user to own the cluster";
            return;
        }
        // The postgres user must own the folder to create the data folder inside it.
        if (::chown(dir_->path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            why_ = "cannot hand the cluster folder to the postgres user";
            return;
        }
    }
    // initdb takes seconds and every test program starts a cluster: the first one
    // keeps a fresh cluster folder in the build folder as a template for the others.
    if (!copy_template()) {
        // Reached when no template could be built or copied.
        ProcessResult init = run_process(as_owner(initdb_command(data_)));
        if (init.exit_code != 0) {
            why_ = "initdb failed: " + init.err;
            return;
        }
    }
    // The free port may be taken by another test program before the server binds it:
    // a few tries with fresh ports.
    for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
        port_ = free_loopback_port();
        // -k puts the Unix socket in the data folder; turning off fsync, synchronous_commit and
        // full_page_writes gives up durability for speed.
        std::string server_options = "-p " + std::to_string(port_) + " -k " + data_ +
                                     " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
                                     " -c full_page_writes=off -c max_connections=200";
        ProcessResult start = run_process(as_owner(
            {bin_ + "/pg_ctl", "-D", data_, "-l", data_ + "/server.log", "-w", "-t", "60", "-o", server_options, "start"}));
        running_ = start.exit_code == 0;
        if (!running_) why_ = "pg_ctl start failed: " + start.out + start.err;
    }
    // Messages from earlier failed tries are dropped once a start succeeds.
    if (running_) why_.clear();
}

std::vector<std::string> PostgresCluster::initdb_command(const std::string& data) const {
    // User relay with trust authentication, so tests connect without a password; --no-sync skips
    // flushing the new files to disk.
    return {bin_ + "/initdb", "-D", data, "-U", "relay", "-A", "trust", "-E", "UTF8", "--no-locale", "--no-sync"};
}

bool PostgresCluster::copy_template() {
    const std::filesystem::path dir = std::filesystem::path(QUILLORA_BINARY_DIR) /
                                      ("postgres-template-" + std::filesystem::path(bin_).parent_path().filename().string());
    const std::string lock_path = dir.string() + ".lock";
    int lock = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0) return false;
    ::flock(lock, LOCK_EX);
    std::error_code ec;
    // PG_VERSION marks a complete data folder; anything else left there is removed and rebuilt.
    if (!std::filesystem::exists(dir / "data" / "PG_VERSION", ec)) {
        std::filesystem::remove_all(dir, ec);
        std::filesystem::create_directories(dir, ec);
        passwd* pw = ::geteuid() == 0 ? ::getpwnam("postgres") : nullptr;
        // A failed chown counts as an error, so the new folder is removed instead of used.
        if (pw && ::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) ec = std::make_error_code(std::errc::io_error);
        if (ec || run_process(as_owner(initdb_command((dir / "data").string()))).exit_code != 0)
            std::filesystem::remove_all(dir, ec);
    }
    // cp -a keeps the owner, so the copy belongs to whoever runs the server.
    bool copied = std::filesystem::exists(dir / "data" / "PG_VERSION", ec) &&
                  run_process({"cp", "-a", (dir / "data").string(), data_}).exit_code == 0;
    ::flock(lock, LOCK_UN);
    ::close(lock);
    // False sends the constructor to run its own initdb.
    return copied;
}

PostgresCluster::~PostgresCluster() {
    // Immediate mode skips a clean shutdown; the server stops before dir_ and its data are
    // deleted, since members are destroyed after this body.
    if (running_) run_process(as_owner({bin_ + "/pg_ctl", "-D", data_, "-m", "immediate", "-w", "stop"}));
}

std::string PostgresCluster::new_database() {
    std::string name = "relay_test_" + std::to_string(++databases_);
    ProcessResult r =
        run_process({bin_ + "/createdb", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "relay", name});
    if (r.exit_code != 0) throw std::runtime_error("createdb failed: " + r.err);
    return "postgres://relay@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

PostgresCluster& PostgresCluster::shared() {
    // A function-local static is built on first call, with initialisation done once even across
    // threads, and destroyed at program exit.
    static PostgresCluster cluster;
    return cluster;
}
