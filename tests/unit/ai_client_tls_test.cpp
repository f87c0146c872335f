// Relay requests over HTTPS check the server's certificate against the CA list in
// SSL_CERT_FILE and its name against the address. The server is `openssl s_server`
// on loopback with a certificate made for the test.
#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"
#include "text/ai_client.h"

namespace {

TEST(AiClientTls, CertificatesAreCheckedAgainstTheCaFile) {
    if (!openssl_available()) GTEST_SKIP() << "openssl is not installed";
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
