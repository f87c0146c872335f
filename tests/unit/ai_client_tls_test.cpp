// Relay requests over HTTPS check the server's certificate against the CA list in
// SSL_CERT_FILE and its name against the address. The server is `openssl s_server`
// on loopback with a certificate made for the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "text/ai_client.h"

extern char** environ;

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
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

int run(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    pid_t pid = spawn(args, cwd);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A self-signed certificate for 127.0.0.1 (its own CA) and key in `dir`.
bool make_certificate(const std::filesystem::path& dir, const std::string& name) {
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", name + "-key.pem", "-out", name + ".pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1"},
               dir) == 0;
}

class TlsServer {
public:
    TlsServer(const TempDir& dir, int port) {
        pid_ = spawn({"openssl", "s_server", "-quiet", "-HTTP", "-accept", "127.0.0.1:" + std::to_string(port),
                      "-cert", "server.pem", "-key", "server-key.pem"},
                     dir.path());
        for (int i = 0; pid_ > 0 && i < 200 && !accepts(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~TlsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

TEST(AiClientTls, CertificatesAreCheckedAgainstTheCaFile) {
    if (::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    ScopedEnv home("QUILLORA_HOME", (dir / "home").string());
    ScopedEnv no_code("QUILLORA_TEAM_CODE", std::nullopt);
    ASSERT_TRUE(make_certificate(dir.path(), "server"));
    ASSERT_TRUE(make_certificate(dir.path(), "stranger"));
    // s_server -HTTP serves files that hold a whole HTTP reply.
    const std::string body = R"({"latest": "9.9.9", "notes": "n", "url": "u"})";
    write_text(dir / "v1/version", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
    int port = refused_loopback_port();
    TlsServer server(dir, port);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(accepts(port));

    struct Case {
        const char* name;
        const char* ca;
        const char* host;
        bool answered;
    } cases[] = {
        {"the server's own CA, its address", "server.pem", "127.0.0.1", true},
        {"a CA that did not sign it", "stranger.pem", "127.0.0.1", false},
        {"a name the certificate does not hold", "server.pem", "localhost", false},
    };
    for (const auto& c : cases) {
        ScopedEnv ca("SSL_CERT_FILE", (dir / c.ca).string());
        write_text(dir / "home/config.json",
                   std::string(R"({"relay_url": "https://)") + c.host + ":" + std::to_string(port) + R"("})");
        auto v = ai::latest_version();
        EXPECT_EQ(v.has_value(), c.answered) << c.name;
        if (v && c.answered) EXPECT_EQ((*v)["latest"], "9.9.9") << c.name;
    }
}

}  // namespace
