#include "support/tls_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The child's working folder is cwd, so relative file names in args resolve there, and all three
// standard streams go to /dev/null; -1 when spawning fails.
pid_t spawn_quietly(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int run_quietly(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    pid_t pid = spawn_quietly(args, cwd);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A zero shell status means command -v found openssl on PATH.
bool openssl_available() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

bool loopback_accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Only the TCP handshake is tried; no TLS is spoken.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool make_certificate(const std::filesystem::path& dir, const std::string& name) {
    return run_quietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", name + "-key.pem", "-out", name + ".pem", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                       dir) == 0;
}

TlsServer::TlsServer(const TempDir& dir, int port) : port_(port) {
    pid_ = spawn_quietly({"openssl", "s_server", "-quiet", "-HTTP", "-accept", "127.0.0.1:" + std::to_string(port),
                          "-cert", "server.pem", "-key", "server-key.pem"},
                         dir.path());
    // Checks the port every 50 ms, at most 200 times (about 10 s); the constructor never fails, so
    // callers check started().
    for (int i = 0; pid_ > 0 && i < 200 && !loopback_accepts(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TlsServer::~TlsServer() {
    // SIGTERM then a blocking waitpid, so the server has exited once the destructor returns.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool TlsServer::started() const { return pid_ > 0 && loopback_accepts(port_); }
