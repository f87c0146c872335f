// The HTTP exchange's own rules, against a loopback server.
#include "util/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace {

// A type of its own lets the catch below accept only the exception thrown by the callback, not any
// other runtime_error coming out of http_request.
struct Stop : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// A throwing progress callback must not unwind through libcurl: the transfer stops at
// once, the exception comes out of http_request, and the next exchange works.
TEST(Http, AnExceptionFromTheProgressCallbackAbortsAndPropagates) {
    const std::string body(4000, 'x');
    LoopbackHttpServer server([&](const HttpRequest& r) {
        if (r.path == "/fast") return HttpResponse::text(200, "fine");
        HttpResponse slow = HttpResponse::text(200, body, "application/octet-stream");
        slow.behaviour = HttpResponse::Behaviour::slow_body;
        slow.delay = std::chrono::milliseconds(5);  // 20 s for the whole body
        return slow;
    });
    TempDir dir;
    // The same abort is checked twice: once with the body kept in memory and once with it written
    // to body.part.
    for (bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "streamed to a file" : "kept in memory");
        HttpOptions req;
        req.url = server.url() + "/slow";
        if (to_file) req.body_file = dir.path() / "body.part";
        uint64_t seen = 0;
        req.on_progress = [&](uint64_t now, uint64_t) {
            seen = now;
            // The callback keeps the transfer going while no bytes have arrived, and throws at the
            // first call that reports any.
            if (now > 0) throw Stop("cancelled by the caller");
            return true;
        };
        const auto started = std::chrono::steady_clock::now();
        try {
            http_request(req);
            // This is reached only if http_request returned normally despite the throw.
            ADD_FAILURE() << "no exception";
        } catch (const Stop& e) {
            EXPECT_STREQ(e.what(), "cancelled by the caller");
        }
        // At 5 ms a byte the 4000-byte body takes 20 s, so finishing within 10 s shows the
        // transfer stopped early.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the transfer went on";
        EXPECT_GT(seen, 0u);
        // A count above 0 and below 4000 shows the throw happened in the middle of the body, not
        // after a complete download.
        EXPECT_LT(seen, body.size());
    }
    // A fresh exchange after both aborts checks that http_request still works.
    HttpOptions next;
    next.url = server.url() + "/fast";
    const HttpResult res = http_request(next);
    EXPECT_TRUE(res.transport_ok) << res.error;
    EXPECT_EQ(res.body, "fine");
}

// Only http and https are spoken, also where a redirect points.
TEST(Http, OtherProtocolsAreRefusedAlsoBehindARedirect) {
    TempDir dir;
    const auto secret = dir.path() / "secret.txt";
    // The file holds "private", so any read of it through the exchange would show up in the body
    // check.
    write_text(secret, "private");
    LoopbackHttpServer server([&](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(302, "");
        r.headers.push_back({"Location", "file://" + secret.string()});
        return r;
    });
    // The file URL is tried first directly, then through an http URL whose 302 response points at
    // it.
    for (const std::string& url : {"file://" + secret.string(), server.url() + "/moved"}) {
        SCOPED_TRACE(url);
        HttpOptions req;
        req.url = url;
        req.follow_redirects = true;
        const HttpResult res = http_request(req);
        EXPECT_FALSE(res.transport_ok);
        EXPECT_EQ(res.body.find("private"), std::string::npos);
        // A non-empty error is required, so the refusal is reported rather than returning a silent
        // empty result.
        EXPECT_FALSE(res.error.empty());
    }
}

// An exchange that started over TLS follows redirects only to https: a hop to plain
// http (where anyone on the way could answer) fails instead of being fetched.
TEST(Http, ARedirectNeverLeavesTls) {
    if (!openssl_available()) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    ASSERT_TRUE(make_certificate(dir.path(), "server"));
    int plain_hits = 0;
    LoopbackHttpServer plain([&](const HttpRequest&) {
        ++plain_hits;
        return HttpResponse::text(200, "from plain http");
    });
    const int port = refused_loopback_port();
    const std::string https = "https://127.0.0.1:" + std::to_string(port);
    // redirect builds a raw HTTP/1.0 302 response with an empty body; each case's URL path names
    // one of the files written here in dir, which is handed to the TLS server.
    auto redirect = [](const std::string& to) { return "HTTP/1.0 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n"; };
    write_text(dir / "to-plain", redirect(plain.url() + "/file"));
    write_text(dir / "to-tls", redirect(https + "/file"));
    write_text(dir / "file", "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nfrom tls");
    TlsServer server(dir, port);
    ASSERT_TRUE(server.started());
    // SSL_CERT_FILE points at the generated server.pem, so the client can verify the loopback TLS
    // server's certificate.
    ScopedEnv ca("SSL_CERT_FILE", (dir / "server.pem").string());

    struct Case {
        std::string url;
        bool fetched;
        std::string body;
    };
    // The upper-case scheme row checks that "HTTPS" still counts as TLS, so its hop to plain http
    // is refused too.
    const std::vector<Case> cases = {
        {https + "/to-tls", true, "from tls"},
        {https + "/to-plain", false, ""},
        {"HTTPS://127.0.0.1:" + std::to_string(port) + "/to-plain", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HttpOptions req;
        req.url = c.url;
        req.follow_redirects = true;
        const HttpResult res = http_request(req);
        EXPECT_EQ(res.transport_ok, c.fetched) << res.error;
        EXPECT_EQ(res.body, c.body);
    }
    // This stays 0 only if neither refused redirect ever reached the plain server.
    EXPECT_EQ(plain_hits, 0);

    // Plain http may still be redirected to plain http (the loopback servers here).
    LoopbackHttpServer hop([&](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(302, "");
        r.headers.push_back({"Location", plain.url() + "/file"});
        return r;
    });
    // The rule applies only to exchanges that started over TLS: an http-to-http hop is still
    // followed.
    HttpOptions req;
    req.url = hop.url() + "/start";
    req.follow_redirects = true;
    const HttpResult res = http_request(req);
    EXPECT_TRUE(res.transport_ok) << res.error;
    EXPECT_EQ(res.body, "from plain http");
}
