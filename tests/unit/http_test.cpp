// The HTTP exchange's own rules, against a loopback server.
#include "util/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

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
    for (bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "streamed to a file" : "kept in memory");
        HttpOptions req;
        req.url = server.url() + "/slow";
        if (to_file) req.body_file = dir.path() / "body.part";
        uint64_t seen = 0;
        req.on_progress = [&](uint64_t now, uint64_t) {
            seen = now;
            if (now > 0) throw Stop("cancelled by the caller");
            return true;
        };
        const auto started = std::chrono::steady_clock::now();
        try {
            http_request(req);
            ADD_FAILURE() << "no exception";
        } catch (const Stop& e) {
            EXPECT_STREQ(e.what(), "cancelled by the caller");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the transfer went on";
        EXPECT_GT(seen, 0u);
        EXPECT_LT(seen, body.size());
    }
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
    write_text(secret, "private");
    LoopbackHttpServer server([&](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(302, "");
        r.headers.push_back({"Location", "file://" + secret.string()});
        return r;
    });
    for (const std::string& url : {"file://" + secret.string(), server.url() + "/moved"}) {
        SCOPED_TRACE(url);
        HttpOptions req;
        req.url = url;
        req.follow_redirects = true;
        const HttpResult res = http_request(req);
        EXPECT_FALSE(res.transport_ok);
        EXPECT_EQ(res.body.find("private"), std::string::npos);
        EXPECT_FALSE(res.error.empty());
    }
}
