// What the relay does with bad input and unauthorised requests: malformed JSON,
// wrong types, oversized bodies, unknown paths and methods, forged or missing
// bearers and broken header lines all get a clear 4xx JSON answer (or a closed
// connection) and never take the relay down; and its command line refuses bad
// arguments and unsafe configuration with a message.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/relay_fixture.h"
#include "support/subprocess.h"
#include "support/tls_server.h"
#include "util/fs_atomic.h"
#include "util/http.h"

namespace {

// True when needle occurs anywhere in hay; an empty needle always matches, since find of an empty
// string returns 0.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Sends raw bytes and returns whatever comes back until the server closes or 3 s pass.
std::string raw_exchange(int port, const std::string& bytes) {
    // A plain TCP socket on the loopback address lets the bytes reach the relay exactly as
    // written, with no HTTP client in between to normalise or refuse them first.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The three-second receive timeout bounds the read loop below when the relay keeps the
    // connection open without answering; recv then fails and the loop ends with whatever had
    // arrived.
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    // Nothing is read unless the whole buffer went out in one send. MSG_NOSIGNAL turns a write to
    // a connection the relay already dropped into an error instead of a SIGPIPE that would end the
    // test process. Shutting down the write side marks the end of the request, so a relay waiting
    // for more bytes can answer or close.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        ::shutdown(fd, SHUT_WR);
        // Reads in 4 KiB pieces until the relay closes (recv returns 0) or the timeout makes recv
        // fail.
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // An empty result means no reply at all: connect or send failed, or the relay closed without
    // answering.
    return got;
}

// Each test starts one relay with a team alpha capped at 5.0, one admin code, one member code and
// a canned upstream reply, so a request that passes validation has an answer to get.
class RelayInputTest : public RelayFixture {
protected:
    // The bare codes as returned by add_code; each test builds the Authorization values from them.
    std::string admin_code, member_code;

    void SetUp() override {
        RelayFixture::SetUp();
        // Stops here when the base fixture skipped this back end or already failed, because the
        // steps below need a working setup.
        if (IsSkipped() || HasFatalFailure()) return;
        RelayProcess& r = start_relay(relay_config());
        r.add_team("alpha", 5.0);
        admin_code = r.add_code("alpha", "Ann", true);
        member_code = r.add_code("alpha", "Bob");
        // Any chat that gets through is answered with this reply at a cost of 0.0001 USD; the
        // input tests then check that no rejected request reached upstream.
        upstream_answers(upstream_reply("Fine.", Json{{"cost", 0.0001}}));
    }

    // code is the whole Authorization value, scheme included, and nullopt sends no Authorization
    // header at all, which is not the same as sending an empty one. Content-Type is JSON on every
    // request, GET included.
    HttpResult send(const std::string& method, const std::string& path, const std::optional<std::string>& code,
                    const std::optional<std::string>& body = std::nullopt) {
        HttpOptions o;
        o.method = method;
        o.url = relay_process->url() + path;
        o.timeout_s = 10;
        o.headers = {{"Content-Type", "application/json"}};
        if (code) o.headers.emplace_back("Authorization", *code);
        o.body = body;
        return http_request(o);
    }
    // Takes the digits after the last colon of the relay URL, so a URL ending in :41234 gives
    // 41234; this works only while the URL ends in its port with no path.
    int port() const { return std::stoi(relay_process->url().substr(relay_process->url().rfind(':') + 1)); }
};

// Each case fixes both the status and the error word of the JSON body. The member with a broken
// body getting 403 rather than 400 shows that the role is checked before the body is parsed.
TEST_P(RelayInputTest, BadRequestsGetClearJsonErrors) {
    const std::string admin = "Bearer " + admin_code, member = "Bearer " + member_code;
    const std::string msgs = R"("messages": [{"role": "user", "content": "hi"}])";
    // auth holds the full header value, and nullopt leaves the header out, as in the first case;
    // status is long to match HttpResult.
    struct Case {
        const char* name;
        std::string method, path;
        std::optional<std::string> auth, body;
        long status;
        const char* error;
    } cases[] = {
        {"chat without a bearer", "POST", "/v1/chat", std::nullopt, "{" + msgs + "}", 401, "bad_code"},
        {"basic instead of bearer", "POST", "/v1/chat", "Basic " + member_code, "{" + msgs + "}", 401, "bad_code"},
        {"bearer without a code", "GET", "/v1/me", "Bearer ", std::nullopt, 401, "bad_code"},
        {"forged code", "GET", "/v1/me", "Bearer qr_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::nullopt, 401, "bad_code"},
        {"code with a trailing extra", "GET", "/v1/me", member + " extra", std::nullopt, 401, "bad_code"},
        {"malformed JSON", "POST", "/v1/chat", member, R"({"messages": [)", 400, "bad_request"},
        {"not an object", "POST", "/v1/chat", member, "[1, 2]", 400, "bad_request"},
        {"empty body", "POST", "/v1/chat", member, "", 400, "bad_request"},
        {"no messages", "POST", "/v1/chat", member, R"({"purpose": "polish"})", 400, "bad_request"},
        {"messages not a list", "POST", "/v1/chat", member, R"({"messages": "hi"})", 400, "bad_request"},
        {"empty messages", "POST", "/v1/chat", member, R"({"messages": []})", 400, "bad_request"},
        {"unknown role", "POST", "/v1/chat", member, R"({"messages": [{"role": "root", "content": "x"}]})", 400, "bad_request"},
        {"content not a text", "POST", "/v1/chat", member, R"({"messages": [{"role": "user", "content": 5}]})", 400, "bad_request"},
        {"max_tokens as text", "POST", "/v1/chat", member, "{" + msgs + R"(, "max_tokens": "100"})", 400, "bad_request"},
        {"max_tokens zero", "POST", "/v1/chat", member, "{" + msgs + R"(, "max_tokens": 0})", 400, "bad_request"},
        {"temperature out of range", "POST", "/v1/chat", member, "{" + msgs + R"(, "temperature": 9})", 400, "bad_request"},
        {"model not a text", "POST", "/v1/chat", member, "{" + msgs + R"(, "model": ["a"]})", 400, "bad_request"},
        {"purpose not a text", "POST", "/v1/chat", member, "{" + msgs + R"(, "purpose": 3})", 400, "bad_request"},
        {"member replacing the lists", "PUT", "/v1/team", member, R"({"dictionary": [], "snippets": []})", 403, "forbidden"},
        {"member with a broken body is still refused as a member", "PUT", "/v1/team", member, "{", 403, "forbidden"},
        {"lists not lists", "PUT", "/v1/team", admin, R"({"dictionary": "x", "snippets": []})", 400, "bad_request"},
        {"entry without its text", "PUT", "/v1/team", admin, R"({"dictionary": [{"phrase": "a"}], "snippets": []})", 400, "bad_request"},
        {"entry of numbers", "PUT", "/v1/team", admin, R"({"dictionary": [], "snippets": [{"trigger": 1, "text": 2}]})", 400, "bad_request"},
        {"missing snippets", "PUT", "/v1/team", admin, R"({"dictionary": []})", 400, "bad_request"},
        {"member listing users", "GET", "/v1/admin/users", member, std::nullopt, 403, "forbidden"},
        {"unknown path", "GET", "/v1/nothing", member, std::nullopt, 404, "not_found"},
        {"wrong method", "DELETE", "/v1/team", admin, std::nullopt, 405, "method_not_allowed"},
        {"chat by GET", "GET", "/v1/chat", member, std::nullopt, 405, "method_not_allowed"},
        {"ten megabytes", "POST", "/v1/chat", member, std::string(10 * 1024 * 1024, 'x'), 413, "too_large"},
        {"just over one megabyte of JSON", "POST", "/v1/chat", member,
         R"({"messages": [{"role": "user", "content": ")" + std::string(1024 * 1024, 'a') + "\"}]}", 413, "too_large"},
    };
    // All cases share the same assertions, so SCOPED_TRACE attaches the case name to any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResult r = send(c.method, c.path, c.auth, c.body);
        // A transport failure would make the checks below meaningless, so it ends the test. This
        // also requires the relay to answer the oversized bodies rather than reset the connection.
        ASSERT_TRUE(r.transport_ok) << r.error;
        EXPECT_EQ(r.status, c.status);
        // A body that is not JSON yields a discarded value, which is not an object, so the next
        // assertion prints the raw body.
        Json j = parse_json_or_discarded(r.body);
        ASSERT_TRUE(j.is_object()) << r.body;
        EXPECT_EQ(j["error"], c.error);
        EXPECT_TRUE(contains(r.content_type, "application/json")) << r.content_type;
    }
    // None of the rejected requests may reach upstream: authorisation and validation both happen
    // before any upstream call.
    EXPECT_TRUE(openrouter.requests().empty());
    // The scheme's name is not case-sensitive, and a request just under the limit passes.
    EXPECT_EQ(send("GET", "/v1/me", "bearer " + member_code).status, 200);
    // The 1000 * 1000 character content sits just under the 1024 * 1024 character case above, so
    // together the two cases bracket the size limit.
    EXPECT_EQ(send("POST", "/v1/chat", member,
                   R"({"messages": [{"role": "user", "content": ")" + std::string(1000 * 1000, 'a') + "\"}]}")
                  .status,
              200);
}

// Raw sockets send the broken framing to the relay unchanged. Any outcome other than a reply
// starting with a 200 status line passes, silence or a closed connection included.
TEST_P(RelayInputTest, BrokenHeaderLinesNeitherAuthoriseNorStopTheRelay) {
    const std::string code = member_code;
    const std::string cases[] = {
        // A line break smuggled into the bearer, trying to add a header of its own.
        "GET /v1/admin/users HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + code + "\nX-Role: admin\r\n\r\n",
        // A folded continuation line.
        "GET /v1/admin/users HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer\r\n " + code + "\r\n\r\n",
        // A NUL inside the value.
        std::string("GET /v1/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + '\0' + code + "\r\n\r\n",
        // A header line far beyond any sane length, and garbage instead of a request line.
        "GET /v1/me HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(100000, 'a') + "\r\n\r\n",
        "\x16\x03\x01 not http at all\r\n\r\n",
    };
    for (const auto& bytes : cases) {
        // Each case uses a fresh connection, so one broken request cannot change how the next one
        // is parsed.
        std::string got = raw_exchange(port(), bytes);
        // The cases have no names, so the first 60 bytes of the reply identify which one failed.
        SCOPED_TRACE(got.substr(0, 60));
        // rfind from position 0 only tests whether the reply starts with the 200 status line.
        EXPECT_FALSE(got.rfind("HTTP/1.1 200", 0) == 0) << "a broken request was served";
    }
    // After all the broken input, the same relay process must still be running and still serve the
    // valid code.
    EXPECT_TRUE(relay_process->running());
    EXPECT_EQ(send("GET", "/v1/me", "Bearer " + code).status, 200);
}

INSTANTIATE_RELAY_BACKENDS(RelayInputTest);

// The administration commands, on a SQLite file.
class RelayCommandLineTest : public ::testing::Test {
protected:
    // Each test gets its own directory, so the database file always starts empty.
    TempDir dir;
    ProcessResult relay(std::vector<std::string> args) {
        // --database goes ahead of the command's own arguments, so every call works on the same
        // file.
        args.insert(args.begin(), {RelayProcess::binary(), "--database", (dir / "relay.db").string()});
        ProcessOptions o;
        // Both variables are cleared so that settings from the calling shell cannot change the
        // outcome; the 20 s timeout bounds a command that hangs.
        o.env["QUILLORA_RELAY_UPSTREAM_KEY"] = std::nullopt;
        o.env["QUILLORA_RELAY_CONFIG"] = std::nullopt;
        o.timeout = std::chrono::milliseconds(20000);
        return run_process(args, o);
    }
};

// Exit code 2 marks wrong usage and 1 a well-formed command that fails on the data, as the cases
// show.
TEST_F(RelayCommandLineTest, WrongArgumentsAndUnknownNamesAreRefusedWithAMessage) {
    // Team alpha must exist first so that the duplicate-team case and the code cases have
    // something to clash with or attach to.
    ASSERT_EQ(relay({"team", "add", "alpha", "--cap-usd", "2"}).exit_code, 0);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } cases[] = {
        {{}, 2, "usage"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"team", "add", "alpha", "--cap-usd", "3"}, 1, "already a team alpha"},
        {{"team", "add", "beta"}, 2, "--cap-usd"},
        {{"team", "add", "beta", "--cap-usd", "-1"}, 2, "--cap-usd"},
        {{"team", "add", "beta", "--cap-usd", "lots"}, 2, "--cap-usd"},
        {{"code", "add", "gamma", "--holder", "Ann"}, 1, "no team gamma"},
        {{"code", "add", "alpha"}, 2, "--holder"},
        {{"code", "disable", "qr_unknown"}, 1, "no such code"},
        {{"code", "disable", "999"}, 1, "no such code"},
        {{"usage", "--team", "gamma"}, 1, "no team gamma"},
        {{"serve", "--bogus", "1"}, 2, "unknown option --bogus"},
    };
    for (const auto& c : cases) {
        ProcessResult r = relay(c.args);
        // Every message is checked on stderr, and the trace shows that stderr when a case fails.
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_TRUE(contains(r.err, c.says));
    }
    // None of the cases above creates a code, so this is the first one in the database; the
    // disable by number 1 below depends on that.
    ProcessResult code = relay({"code", "add", "alpha", "--holder", "Ann"});
    ASSERT_EQ(code.exit_code, 0);
    ProcessResult off = relay({"code", "disable", "1"});
    EXPECT_EQ(off.exit_code, 0) << off.err;
    ProcessResult table = relay({"usage"});
    // The usage table still lists a disabled code, marked as disabled.
    EXPECT_TRUE(contains(table.out, "Ann") && contains(table.out, "disabled")) << table.out;
}

// Each case writes one configuration and expects serve to refuse it with exit code 1 and a hint,
// without echoing the key in any output.
TEST_F(RelayCommandLineTest, ConfigurationThatWouldExposeTheKeyIsRefused) {
    const std::string key = "sk-or-v1-secret-in-config-91aa";
    struct Case {
        const char* name;
        Json config;
        mode_t mode;
        const char* says;
    } cases[] = {
        {"key in a file others may read", Json{{"upstream_key", key}}, 0644, "chmod 600"},
        {"a team's key in a file others may read", Json{{"teams", Json{{"a", Json{{"upstream_key", key}}}}}}, 0640,
         "chmod 600"},
        {"plain http to another machine", Json{{"upstream_url", "http://192.0.2.7/v1/chat/completions"}}, 0600, "https"},
        {"a setting the relay does not know", Json{{"upstream_kye", key}}, 0600, "upstream_kye"},
        {"a wrong type", Json{{"rate_per_minute", "many"}}, 0600, "rate_per_minute"},
        {"not JSON", Json(), 0600, "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = dir / "relay.json";
        // The null case writes text that is not JSON but does contain the key, checking that a
        // parse error does not repeat the file's content.
        write_file_atomic(file, c.config.is_null() ? "{upstream_key: " + key : dump_json(c.config), c.mode);
        // Setting the mode explicitly makes the permissions under test exact, however the writer
        // and the umask treated the new file.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        // Port 0 in --listen lets the system pick a free port, so a configuration that is wrongly
        // accepted cannot fail on a busy port instead.
        ProcessResult r = relay({"--config", file.string(), "serve", "--listen", "127.0.0.1:0"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        // Both streams are searched for the full key.
        EXPECT_FALSE(contains(r.out + r.err, key)) << "the key was printed";
    }
}

}  // namespace

namespace {

// With a certificate and key the relay speaks TLS itself; the program's client checks
// the certificate against SSL_CERT_FILE like any other.
TEST(RelayTls, ServesHttpsWithTheGivenCertificate) {
    // The temporary directory holds the certificate, the key, the relay's files and its SQLite
    // database.
    TempDir dir;
    const auto cert = dir / "relay.pem", key = dir / "relay-key.pem";
    // The certificate and key are expected as relay.pem and relay-key.pem in dir, the names passed
    // to the relay below.
    ASSERT_TRUE(make_certificate(dir.path(), "relay"));
    RelayProcess relay(dir / "relay",
                       Json{{"tls_cert", cert.string()}, {"tls_key", key.string()},
                            {"version", Json{{"latest", "0.5.0"}, {"notes", ""}, {"url", ""}}}},
                       (dir / "relay.db").string());
    const std::string https = "https://127.0.0.1" + relay.url().substr(relay.url().rfind(':'));

    // While this guard lives, the client checks the relay's certificate against the freshly made
    // one.
    ScopedEnv ca("SSL_CERT_FILE", cert.string());
    HttpOptions o;
    o.url = https + "/v1/version";
    HttpResult r = http_request(o);
    ASSERT_TRUE(r.transport_ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(parse_json_or_discarded(r.body)["latest"], "0.5.0");

    // Without the certificate among the trusted ones the exchange fails.
    ScopedEnv other_ca("SSL_CERT_FILE", std::string(QUILLORA_SOURCE_DIR) + "/assets/cacert.pem");
    // The second guard overrides the first while both live; the bundled CA file in the source tree
    // does not hold the test certificate, so the handshake fails.
    EXPECT_FALSE(http_request(o).transport_ok);
}

}  // namespace
