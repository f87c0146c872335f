// The AI client against loopback servers that play the relay and OpenRouter.
// The team code and the key used here are never printed: checks on them use
// EXPECT_TRUE with a message that does not quote them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "data/secrets.h"
#include "data/settings.h"
#include "data/version.h"
#include "support/ai_servers.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "text/ai_client.h"
#include "util/fs_atomic.h"
#include "util/http.h"

namespace {

const std::string CODE = "tc-relay-7f3a9q";
const std::string KEY = "sk-or-v1-test-5521zz";

using B = HttpResponse::Behaviour;

// Builds a reply with the given status and body plus a behaviour for the loopback server: cut the
// body short, close without answering, hang, or send the body slowly. The body string goes to
// HttpResponse::json as given, so cases can also send empty, non-object or broken bodies.
HttpResponse answer(int status, const std::string& body, B behaviour = B::normal) {
    HttpResponse r = HttpResponse::json(status, body);
    r.behaviour = behaviour;
    return r;
}

// An HTML page that stands in for a proxy or gateway page. The chat cases expect a 200 page to
// become a network error, and a 502 page to become an upstream error carrying the status.
HttpResponse html(int status, const std::string& body) { return HttpResponse::text(status, body, "text/html"); }

// Plain substring search, so the code and key can be looked for in logs and error texts without
// putting them into an assertion's printed values.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Two messages, one of them holding a non-ASCII character, so that the request body comparisons
// also cover how such text is encoded. Each call builds a fresh, equal value, and the expected
// bodies are compared against it.
Json sample_messages() {
    return Json::array({Json{{"role", "system"}, {"content", "Clean up the transcript."}},
                        Json{{"role", "user"}, {"content", "um hello w\u00f6rld"}}});
}

// Each test starts with both configured bases pointing at the loopback relay and OpenRouter
// servers that AiServersTest provides. Secrets and replies are then set per test.
class AiClientTest : public AiServersTest {
protected:
    void SetUp() override { configure(relay.url(), openrouter.url()); }

    // Tests call this again part-way through to point the bases elsewhere (a refused port, a
    // plain-http remote, trailing slashes) or to add a setting such as openrouter_model through
    // extra.
    void configure(const std::string& relay_url, const std::string& openrouter_url, const Json& extra = Json::object()) {
        write_config(relay_url, openrouter_url, extra);
    }
    // Everything the program wrote into the data folder apart from the secrets file.
    std::string written_files() {
        // Joins the contents of every regular file under the data folder into one string. A file
        // that cannot be read adds nothing.
        std::string all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
            // secrets.json is skipped because it is the one file meant to hold the code and key,
            // and any other file holding them is what the later check must catch.
            if (!e.is_regular_file() || e.path().filename() == "secrets.json") continue;
            all += read_file(e.path()).value_or("");
        }
        return all;
    }
};

// The team code takes precedence over the key. An empty secret counts as unset. For example, code
// and key both set gives "team", and only the key set gives "key".
TEST_F(AiClientTest, ModeFollowsWhichSecretsAreSet) {
    struct Case {
        bool code, key;
        const char* mode;
    } cases[] = {{false, false, "none"}, {false, true, "key"}, {true, false, "team"}, {true, true, "team"}};
    for (const auto& c : cases) {
        // Both secrets are rewritten on every pass, with an empty string as "unset", so no case
        // inherits the previous case's state.
        save_secret("team_code", c.code ? CODE : "");
        save_secret("openrouter_key", c.key ? KEY : "");
        EXPECT_EQ(ai::mode(), c.mode) << "code " << c.code << ", key " << c.key;
    }
}

// With neither secret set, chat returns at once. The error is NO_AI, there is no text, ms stays 0,
// and neither server sees a request.
TEST_F(AiClientTest, WithoutCodeOrKeyChatSendsNothing) {
    ai::Result r = ai::chat(sample_messages());
    EXPECT_EQ(r.error, ai::NO_AI);
    EXPECT_FALSE(r.text.has_value());
    EXPECT_EQ(r.ms, 0);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(relay.requests().empty());
    EXPECT_TRUE(openrouter.requests().empty());
}

// One reply and the Result it must give. An absent text or error is std::nullopt. usd defaults to
// 0 so cases without a cost can leave it out.
struct ChatCase {
    const char* name;
    HttpResponse response;
    std::optional<std::string> text;
    std::optional<std::string> error;
    std::string detail;
    double usd = 0.0;
};

// Besides the fields, ok() must be true exactly when there is text and no error. So an empty
// string of text still counts as success.
void expect_result(const ai::Result& r, const ChatCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_DOUBLE_EQ(r.usd, c.usd);
    EXPECT_EQ(r.ok(), c.text.has_value() && !c.error.has_value());
}

TEST_F(AiClientTest, RelayChatMapsEveryReply) {
    save_secret("team_code", CODE);
    const ChatCase cases[] = {
        {"text trimmed, cost read", answer(200, R"({"text": "  Hello there. \n", "usage": {"usd": 0.0042}})"),
         "Hello there.", std::nullopt, "", 0.0042},
        {"empty text is a success", answer(200, R"({"text": ""})"), "", std::nullopt, ""},
        {"null text counts as empty", answer(200, R"({"text": null, "usage": {}})"), "", std::nullopt, ""},
        {"no text key", answer(200, R"({"usage": {"usd": 1}})"), std::nullopt, "upstream", "200"},
        {"text that is not a text", answer(200, R"({"text": 5})"), std::nullopt, "upstream", "empty reply"},
        {"success that is not an object", answer(200, "[]"), std::nullopt, "upstream", "200"},
        {"success with an empty body", answer(200, ""), std::nullopt, "upstream", "200"},
        {"success that is not JSON", html(200, "<html>proxy login</html>"), std::nullopt, "network", ""},
        {"unknown code", answer(401, R"({"error": "bad_code"})"), std::nullopt, "bad_code", ""},
        {"day's cap spent", answer(429, R"({"error": "daily_limit"})"), std::nullopt, "daily_limit", ""},
        {"too fast, empty body", answer(429, ""), std::nullopt, "rate_limited", ""},
        {"too fast, named", answer(429, R"({"error": "rate_limited"})"), std::nullopt, "rate_limited", ""},
        {"too fast, empty error", answer(429, R"({"error": ""})"), std::nullopt, "rate_limited", ""},
        {"429 with the relay's own code", answer(429, R"({"error": "slow_down"})"), std::nullopt, "slow_down", ""},
        {"server error with text", answer(500, R"({"error": "model_down"})"), std::nullopt, "upstream",
         "model_down"},
        {"gateway page", html(502, "<h1>Bad gateway</h1>"), std::nullopt, "upstream", "502"},
        {"body cut short", answer(200, R"({"text": "cut short here"})", B::truncate_body), std::nullopt,
         "network", ""},
        {"connection closed unanswered", answer(200, "", B::close_silently), std::nullopt, "network", ""},
    };
    // Each case replaces the relay's reply, so each chat call is checked against exactly one
    // answer. The check after the loop shows team mode never reaches the key endpoint.
    for (const auto& c : cases) {
        relay_answers(c.response);
        expect_result(ai::chat(sample_messages()), c);
    }
    EXPECT_TRUE(openrouter.requests().empty());
}

// In key mode the text comes from choices[0].message.content. A 200 without usable content,
// including one carrying an error object, is upstream "empty reply". A 401 becomes bad_code with a
// fixed detail that does not quote the reply. The relay's names are not read here: a 429 is just
// upstream "429".
TEST_F(AiClientTest, KeyModeChatMapsEveryReply) {
    save_secret("openrouter_key", KEY);
    const ChatCase cases[] = {
        {"content trimmed", answer(200, R"({"choices": [{"message": {"role": "assistant", "content": "  Hi.\n"}}]})"),
         "Hi.", std::nullopt, ""},
        {"empty content is a success", answer(200, R"({"choices": [{"message": {"content": ""}}]})"), "",
         std::nullopt, ""},
        {"no choices", answer(200, R"({"choices": []})"), std::nullopt, "upstream", "empty reply"},
        {"null content", answer(200, R"({"choices": [{"message": {"content": null}}]})"), std::nullopt, "upstream",
         "empty reply"},
        {"error object in a 200", answer(200, R"({"error": {"message": "overloaded"}})"), std::nullopt, "upstream",
         "empty reply"},
        {"success that is not an object", answer(200, "[1]"), std::nullopt, "upstream", "200"},
        {"success that is not JSON", html(200, "<html></html>"), std::nullopt, "network", ""},
        {"key rejected", answer(401, R"({"error": {"message": "No auth credentials found"}})"), std::nullopt,
         "bad_code", "OpenRouter key rejected"},
        {"429 is not the relay's limit", answer(429, R"({"error": "daily_limit"})"), std::nullopt, "upstream",
         "429"},
        {"server error", answer(500, ""), std::nullopt, "upstream", "500"},
        {"connection closed unanswered", answer(200, "", B::close_silently), std::nullopt, "network", ""},
    };
    for (const auto& c : cases) {
        openrouter_answers(c.response);
        expect_result(ai::chat(sample_messages()), c);
    }
    EXPECT_TRUE(relay.requests().empty());
}

// Three calls are made. The first uses every default. The second sets purpose, token limit,
// temperature, time limit and model. The third passes an empty model, which is left out of the
// body just like no model.
TEST_F(AiClientTest, RelayChatRequestAsReceived) {
    save_secret("team_code", CODE);
    relay_answers(answer(200, R"({"text": "ok"})"));
    ai::chat(sample_messages());
    ai::chat(sample_messages(), "command", 2000, 0.4, 30.0, std::string("vendor/command-model"));
    ai::chat(sample_messages(), "polish", 300, 0.1, 12.0, std::string(""));

    auto reqs = relay.requests();
    ASSERT_EQ(reqs.size(), 3u);
    Json expected[3];
    // Defaults seen in the first call: purpose "polish", max_tokens 1200 and temperature 0.2, with
    // no model key.
    expected[0] = Json{{"purpose", "polish"}, {"messages", sample_messages()}, {"max_tokens", 1200}, {"temperature", 0.2}};
    expected[1] = Json{{"purpose", "command"}, {"messages", sample_messages()}, {"max_tokens", 2000},
                       {"temperature", 0.4}, {"model", "vendor/command-model"}};
    expected[2] = Json{{"purpose", "polish"}, {"messages", sample_messages()}, {"max_tokens", 300}, {"temperature", 0.1}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const HttpRequest& q = reqs[i];
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.path, "/v1/chat");
        EXPECT_EQ(q.header("content-type"), "application/json");
        EXPECT_EQ(q.header("user-agent"), std::string("Quillora/") + PROGRAM_VERSION);
        // EXPECT_TRUE with its own message is used so that a failure does not print the header or
        // the code.
        EXPECT_TRUE(q.header("authorization") == "Bearer " + CODE) << "Authorization is not Bearer + the team code";
        // Ordered comparison: the keys go out in a fixed order.
        EXPECT_EQ(Json::parse(q.body), expected[i]);
    }
}

// The model comes from three places in order. A non-empty given model comes first. Next is the
// openrouter_model setting, if that is a non-empty string. Otherwise a built-in default is used.
// For example, the third row passes "" with the setting "set/model", so "set/model" is sent.
TEST_F(AiClientTest, KeyModeRequestAsReceivedAndModelChoice) {
    save_secret("openrouter_key", KEY);
    openrouter_answers(answer(200, R"({"choices": [{"message": {"content": "ok"}}]})"));
    struct Case {
        std::optional<std::string> given;
        Json setting;
        const char* sent;
    } cases[] = {
        {std::string("given/model"), "set/model", "given/model"},
        {std::nullopt, "set/model", "set/model"},
        {std::string(""), "set/model", "set/model"},
        {std::nullopt, "", "google/gemini-2.5-flash"},
        {std::nullopt, nullptr, "google/gemini-2.5-flash"},
    };
    for (const auto& c : cases) {
        // The setting is rewritten before each call. The single openrouter_answers reply serves
        // all five calls, because only the request matters here.
        configure(relay.url(), openrouter.url(), Json{{"openrouter_model", c.setting}});
        ai::chat(sample_messages(), "polish", 512, 0.1, 12.0, c.given);
    }
    auto reqs = openrouter.requests();
    ASSERT_EQ(reqs.size(), std::size(cases));
    for (size_t i = 0; i < reqs.size(); ++i) {
        SCOPED_TRACE(i);
        const HttpRequest& q = reqs[i];
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.path, "/api/v1/chat/completions");
        EXPECT_EQ(q.header("content-type"), "application/json");
        EXPECT_EQ(q.header("user-agent"), std::string("Quillora/") + PROGRAM_VERSION);
        EXPECT_TRUE(q.header("authorization") == "Bearer " + KEY) << "Authorization is not Bearer + the key";
        // The program's own relay address, not the relay_url the user configured.
        EXPECT_EQ(q.header("http-referer"), default_config()["relay_url"].get<std::string>());
        // This check only means something because the fixture's relay address is the loopback
        // server, which differs from the default address.
        EXPECT_NE(q.header("http-referer"), relay.url());
        EXPECT_EQ(q.header("x-title"), "Quillora");
        // Key-mode bodies carry the model first and always disable reasoning. They are compared in
        // full, so any extra field would fail.
        Json expected{{"model", cases[i].sent},
                      {"messages", sample_messages()},
                      {"max_tokens", 512},
                      {"temperature", 0.1},
                      {"reasoning", Json{{"enabled", false}}}};
        EXPECT_EQ(Json::parse(q.body), expected);
    }
    EXPECT_TRUE(relay.requests().empty());
}

// With both secrets set, every chat goes to the relay, even one that names a model. The key must
// not appear in the relay's Authorization header.
TEST_F(AiClientTest, WithCodeAndKeyEveryChatGoesToTheRelay) {
    save_secret("team_code", CODE);
    save_secret("openrouter_key", KEY);
    relay_answers(answer(200, R"({"text": "from relay"})"));
    openrouter_answers(answer(200, R"({"choices": [{"message": {"content": "from key"}}]})"));
    EXPECT_EQ(ai::chat(sample_messages()).text, "from relay");
    EXPECT_EQ(ai::chat(sample_messages(), "command", 2000, 0.4, 30.0, std::string("m")).text, "from relay");
    EXPECT_EQ(relay.requests().size(), 2u);
    EXPECT_TRUE(openrouter.requests().empty());
    for (const auto& q : relay.requests()) EXPECT_FALSE(contains(q.header("authorization"), KEY)) << "key reached the relay";
}

// ms counts from the start of the call to its result, so a 250 ms server delay sets a lower bound
// both for a success and for a 503 failure.
TEST_F(AiClientTest, ElapsedMillisecondsCoverTheWholeCall) {
    save_secret("team_code", CODE);
    HttpResponse slow = answer(200, R"({"text": "late"})");
    slow.delay = std::chrono::milliseconds(250);
    relay_answers(slow);
    ai::Result r = ai::chat(sample_messages());
    EXPECT_TRUE(r.ok());
    EXPECT_GE(r.ms, 250);

    HttpResponse slow_fail = answer(503, "");
    slow_fail.delay = std::chrono::milliseconds(250);
    relay_answers(slow_fail);
    r = ai::chat(sample_messages());
    EXPECT_EQ(r.error, ai::UPSTREAM);
    EXPECT_GE(r.ms, 250);
}

// A server that reads the request and never answers must end in NETWORK once the one-second limit
// passes without any data.
TEST_F(AiClientTest, TimeLimitBoundsEachWaitNotTheWholeExchange) {
    save_secret("team_code", CODE);
    // Accepts, reads the request, never answers.
    relay_answers(answer(200, "", B::hang));
    auto t0 = std::chrono::steady_clock::now();
    // Arguments after the messages are purpose, max_tokens, temperature and the time limit in
    // seconds.
    ai::Result r = ai::chat(sample_messages(), "polish", 100, 0.1, 1.0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.error, ai::NETWORK);
    // The bound sits 100 ms under the one-second limit.
    EXPECT_GE(r.ms, 900);
    // Checked about once a second; a silent server must not hold the caller much longer.
    EXPECT_LT(waited, 4.0) << "the time limit did not hold";

    // A reply that keeps moving may take longer than the limit in total.
    HttpResponse trickle = answer(200, R"({"text": "still moving"})", B::slow_body);
    // At 80 ms a byte, the whole exchange runs well past the 1 s limit, yet it succeeds. This
    // shows the limit restarts whenever data arrives, and the check on ms confirms the call really
    // took that long.
    trickle.delay = std::chrono::milliseconds(80);  // 26 bytes: about 2 s in all
    relay_answers(trickle);
    r = ai::chat(sample_messages(), "polish", 100, 0.1, 1.0);
    EXPECT_EQ(r.text, "still moving");
    EXPECT_GE(r.ms, 1500);
}

// One handler answers /v1/chat with text and every other path with an empty object, so every relay
// operation succeeds. Each base is tried with no, one and three trailing slashes, and the paths
// must come out the same every time.
TEST_F(AiClientTest, TrailingSlashesOnTheBasesAreIgnored) {
    save_secret("team_code", CODE);
    relay.set_handler([](const HttpRequest& q) {
        if (q.path == "/v1/chat") return answer(200, R"({"text": "x"})");
        return answer(200, "{}");
    });
    openrouter_answers(answer(200, R"({"choices": [{"message": {"content": "x"}}]})"));
    for (const char* tail : {"", "/", "///"}) {
        configure(relay.url() + tail, openrouter.url() + tail);
        ai::chat(sample_messages());
        ai::me();
        ai::team_lists();
        ai::save_team_lists(Json::array(), Json::array());
        ai::latest_version();
        ai::_relay("/v1/admin/users");
        // One chat in key mode, then team mode is restored so that the next round starts in the
        // same state.
        save_secret("team_code", "");
        save_secret("openrouter_key", KEY);
        ai::chat(sample_messages());
        save_secret("openrouter_key", "");
        save_secret("team_code", CODE);
    }
    std::vector<std::string> paths;
    for (const auto& q : relay.requests()) paths.push_back(q.path);
    // /v1/team appears twice because team_lists reads it and save_team_lists writes it. Three
    // rounds give 18 relay requests and 3 OpenRouter requests.
    std::vector<std::string> once = {"/v1/chat", "/v1/me", "/v1/team", "/v1/team", "/v1/version", "/v1/admin/users"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(paths, expected);
    for (const auto& q : openrouter.requests()) EXPECT_EQ(q.path, "/api/v1/chat/completions");
    EXPECT_EQ(openrouter.requests().size(), 3u);
}

// What each relay operation sends: method, path, the Authorization header, body.
TEST_F(AiClientTest, RelayOperationRequestsAsReceived) {
    save_secret("team_code", CODE);
    relay_answers(answer(200, "{}"));
    const Json dictionary = Json::array({Json{{"phrase", "kubernetes"}, {"replacement", "Kubernetes"}}});
    const Json snippets = Json::array({Json{{"trigger", "my address"}, {"text", "1 Main St"}}});
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* method;
        const char* path;
        std::optional<std::string> bearer;  // none: no Authorization header
        std::string body;
    } cases[] = {
        {"me with the stored code", [] { ai::me(); }, "GET", "/v1/me", CODE, ""},
        {"me with a code being tested", [] { ai::me(std::string("candidate-code")); }, "GET", "/v1/me",
         std::string("candidate-code"), ""},
        {"team lists", [] { ai::team_lists(); }, "GET", "/v1/team", CODE, ""},
        {"save team lists", [&] { ai::save_team_lists(dictionary, snippets); }, "PUT", "/v1/team", CODE,
         Json{{"dictionary", dictionary}, {"snippets", snippets}}.dump()},
        {"version goes without the code", [] { ai::latest_version(); }, "GET", "/v1/version", std::nullopt, ""},
        {"administrators' user list", [] { ai::_relay("/v1/admin/users", "GET", std::nullopt, 8.0); }, "GET",
         "/v1/admin/users", CODE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting before and after makes each case prove that its call sent exactly one request.
        size_t before = relay.requests().size();
        c.call();
        auto reqs = relay.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        const HttpRequest& q = reqs.back();
        EXPECT_EQ(q.method, c.method);
        EXPECT_EQ(q.path, c.path);
        EXPECT_EQ(q.header("content-type"), "application/json");
        EXPECT_EQ(q.header("user-agent"), std::string("Quillora/") + PROGRAM_VERSION);
        if (c.bearer)
            EXPECT_TRUE(q.header("authorization") == "Bearer " + *c.bearer) << "wrong Authorization header";
        else
            EXPECT_EQ(q.headers.count("authorization"), 0u);
        // The PUT body is compared as an exact string, dictionary then snippets, so key order and
        // formatting both matter.
        EXPECT_EQ(q.body, c.body);
    }
    // No code stored at all: the header is left out and the relay decides (401).
    save_secret("team_code", "");
    const size_t before = relay.requests().size();
    ai::me();
    const auto reqs = relay.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().headers.count("authorization"), 0u);
}

// Replies of the relay operations and what each makes of them; Json() stands for none.
TEST_F(AiClientTest, RelayOperationsMapReplies) {
    save_secret("team_code", CODE);
    // Maps none to JSON null so that every case's call has the same Json-returning type.
    auto or_none = [](const std::optional<Json>& j) { return j ? *j : Json(); };
    auto me = [] { return ai::me(); };
    auto lists = [&] { return or_none(ai::team_lists()); };
    auto save = [] { return ai::save_team_lists(Json::array(), Json::array()); };
    auto version = [&] { return or_none(ai::latest_version()); };
    struct Case {
        const char* name;
        std::function<Json()> call;
        HttpResponse response;
        Json expected;
    } cases[] = {
        {"me: the relay's record", me, answer(200, R"({"name": "Ada", "used": 0.12, "cap": 1})"),
         Json{{"name", "Ada"}, {"used", 0.12}, {"cap", 1}}},
        {"me: success that is not an object", me, answer(200, "[]"), Json{{"error", "http_200"}}},
        {"me: success that is not JSON", me, html(200, "<p>"), Json{{"error", "network"}}},
        {"me: unknown code", me, answer(401, R"({"error": "bad_code"})"), Json{{"error", "bad_code"}}},
        {"me: other status", me, answer(403, R"({"error": "disabled"})"), Json{{"error", "http_403"}}},
        {"me: closed unanswered", me, answer(200, "", B::close_silently), Json{{"error", "network"}}},
        {"lists: the relay's object", lists,
         answer(200, R"({"dictionary": [{"phrase": "a", "replacement": "A"}], "snippets": [], "updated": 7})"),
         Json{{"dictionary", Json::array({Json{{"phrase", "a"}, {"replacement", "A"}}})},
              {"snippets", Json::array()},
              {"updated", 7}}},
        {"lists: not an object", lists, answer(200, "[]"), Json()},
        {"lists: not JSON", lists, html(200, "<p>"), Json()},
        {"lists: error status", lists, answer(500, R"({"dictionary": []})"), Json()},
        {"save: ok first, then the relay's fields", save, answer(200, R"({"saved": 3, "updated": "now"})"),
         Json{{"ok", true}, {"saved", 3}, {"updated", "now"}}},
        {"save: a relay field named ok wins", save, answer(200, R"({"ok": false, "why": "frozen"})"),
         Json{{"ok", false}, {"why", "frozen"}}},
        {"save: the relay's error", save, answer(403, R"({"error": "not_admin"})"),
         Json{{"ok", false}, {"error", "not_admin"}}},
        {"save: no error field", save, answer(500, ""), Json{{"ok", false}, {"error", "http_500"}}},
        {"save: empty success", save, answer(200, ""), Json{{"ok", false}, {"error", "http_200"}}},
        {"save: not JSON", save, html(200, "<p>"), Json{{"ok", false}, {"error", "http_0"}}},
        {"version: the record", version, answer(200, R"({"latest": "0.4.0", "notes": "Faster.", "url": "u"})"),
         Json{{"latest", "0.4.0"}, {"notes", "Faster."}, {"url", "u"}}},
        {"version: not found", version, answer(404, R"({"error": "none"})"), Json()},
        {"version: not an object", version, answer(200, R"("0.4.0")"), Json()},
    };
    for (const auto& c : cases) {
        relay_answers(c.response);
        EXPECT_EQ(c.call(), c.expected) << c.name;
    }
}

// _relay keeps the status and any parsed body. A body that does not parse, or a cut-short transfer
// on a success, gives status 0. An error status is kept even with an unreadable or empty body. A
// JSON null counts as a body that is present.
TEST_F(AiClientTest, RelayReplyPairKeepsStatusAndBody) {
    save_secret("team_code", CODE);
    struct Case {
        const char* name;
        HttpResponse response;
        long status;
        std::optional<Json> json;
    } cases[] = {
        {"object", answer(200, R"({"users": []})"), 200, Json{{"users", Json::array()}}},
        {"JSON null is a body", answer(200, "null"), 200, Json()},
        {"empty success", answer(204, ""), 204, std::nullopt},
        {"success not JSON", html(200, "<p>"), 0, std::nullopt},
        {"error with JSON", answer(404, R"({"error": "no"})"), 404, Json{{"error", "no"}}},
        {"error not JSON", html(502, "<p>"), 502, std::nullopt},
        {"error empty", answer(500, ""), 500, std::nullopt},
        {"cut short", answer(200, R"({"users": [1, 2, 3]})", B::truncate_body), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        relay_answers(c.response);
        ai::Reply r = ai::_relay("/v1/admin/users", "GET", std::nullopt, 8.0);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.json, c.json) << c.name;
    }
}

// With a refused port, each operation reports failure in its own form, as in the reply-mapping
// test. Key mode fails the same way.
TEST_F(AiClientTest, UnreachableServerTurnsIntoCodesEverywhere) {
    save_secret("team_code", CODE);
    std::string refused = "http://127.0.0.1:" + std::to_string(refused_loopback_port());
    configure(refused, refused);
    EXPECT_EQ(ai::chat(sample_messages()).error, ai::NETWORK);
    EXPECT_EQ(ai::me(), (Json{{"error", "network"}}));
    EXPECT_FALSE(ai::team_lists().has_value());
    EXPECT_EQ(ai::save_team_lists(Json::array(), Json::array()), (Json{{"ok", false}, {"error", "http_0"}}));
    EXPECT_FALSE(ai::latest_version().has_value());
    ai::Reply r = ai::_relay("/v1/admin/users");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.json.has_value());

    save_secret("team_code", "");
    save_secret("openrouter_key", KEY);
    ai::Result k = ai::chat(sample_messages());
    EXPECT_EQ(k.error, ai::NETWORK);
    EXPECT_FALSE(k.text.has_value());
}

// Versions compare as dot-separated whole numbers, so 0.10.0 is newer than 0.9.9. When one version
// is a prefix of the other, the longer one counts as newer: "0.3.0" beats "0.3". A latest that
// does not parse ("", "1..0", "1.0-beta") is never newer, while any valid latest beats a current
// that does not parse.
TEST_F(AiClientTest, NewerComparesWholeNumbers) {
    struct Case {
        const char* latest;
        const char* current;
        bool newer;
    } cases[] = {
        {"0.3.1", "0.3.0", true},    {"0.3.0", "0.3.0", false}, {"0.10.0", "0.9.9", true},
        {"0.9.9", "0.10.0", false},  {"0.3.10", "0.3.9", true}, {"0.3.0", "0.3", true},
        {"0.3", "0.3.0", false},     {"1.0-beta", "0.3.0", false}, {"0.3.0", "1.0-beta", true},
        {"", "0.3.0", false},        {"0.3.0", "", true},       {"1..0", "0.3.0", false},
        {"2", "1.99.99", true},      {"0.3.0", "0.3.0.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ai::newer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
    // The default current version is the program's own.
    EXPECT_FALSE(ai::newer(PROGRAM_VERSION));
    EXPECT_TRUE(ai::newer("999.0.0"));
}

// https is accepted in any letter case. Plain http is accepted only for 127.x addresses, localhost
// and [::1]. Hosts that merely start with a loopback name, other addresses, other schemes, and
// relative or empty URLs are all refused.
TEST_F(AiClientTest, SecretsOnlyTravelOverHttpsOrToThisMachine) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://relay.example.org/v1/chat", true},
        {"HTTPS://relay.example.org", true},
        {"http://127.0.0.1:8080/v1/chat", true},
        {"http://127.8.9.10/v1/me", true},
        {"http://localhost:11434/api/v1/chat/completions", true},
        {"http://[::1]:8080/x", true},
        {"http://relay.example.org/v1/chat", false},
        {"http://10.0.0.2/v1/chat", false},
        {"http://127.0.0.1.example.org/v1/chat", false},
        {"http://localhost.example.org/", false},
        {"ftp://127.0.0.1/", false},
        {"/v1/chat", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_is_https_or_loopback(c.url), c.allowed) << c.url;

    // A relay at a plain-http address elsewhere gets nothing at all.
    save_secret("team_code", CODE);
    configure("http://192.0.2.1:9", openrouter.url());
    auto t0 = std::chrono::steady_clock::now();
    // Finishing well under two seconds with NETWORK shows the request was refused before any
    // connection, and the log records that it was "not sent".
    EXPECT_EQ(ai::chat(sample_messages()).error, ai::NETWORK);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0)
        << "a connection was attempted";
    EXPECT_TRUE(contains(read_file(home / "recorder.log").value_or(""), "not sent"));
}

TEST_F(AiClientTest, CodeWithALineBreakCannotAddHeaders) {
    relay_answers(answer(200, R"({"text": "x"})"));
    // ScopedEnv sets the variable only for this test's scope. No code is saved, yet the error is
    // NETWORK rather than NO_AI, so the variable was taken as the team code. The line break then
    // stops the request before anything reaches the relay.
    ScopedEnv injected("QUILLORA_TEAM_CODE", CODE + "\r\nX-Injected: yes");
    ai::Result r = ai::chat(sample_messages());
    EXPECT_EQ(r.error, ai::NETWORK);
    EXPECT_TRUE(relay.requests().empty());
}

TEST_F(AiClientTest, CodeAndKeyNeverReachLogsOrErrorTexts) {
    save_secret("team_code", CODE);
    save_secret("openrouter_key", KEY);
    std::vector<std::string> texts;
    auto keep = [&](const ai::Result& r) {
        texts.push_back(r.error.value_or(""));
        texts.push_back(r.detail);
    };
    // Failures of every kind that leave a trace: transport, unreadable reply, refused address, bad header.
    relay_answers(html(200, "<html>"));
    keep(ai::chat(sample_messages()));
    relay_answers(answer(401, R"({"error": "bad_code"})"));
    keep(ai::chat(sample_messages()));
    texts.push_back(ai::me().dump());
    texts.push_back(ai::save_team_lists(Json::array(), Json::array()).dump());
    std::string refused = "http://127.0.0.1:" + std::to_string(refused_loopback_port());
    configure(refused, refused);
    keep(ai::chat(sample_messages()));
    texts.push_back(ai::me().dump());
    configure("http://192.0.2.1:9", "http://192.0.2.1:9");
    keep(ai::chat(sample_messages()));
    {
        ScopedEnv bad("QUILLORA_TEAM_CODE", CODE + "\nX: y");
        keep(ai::chat(sample_messages()));
    }
    // Key mode on its own: first an OpenRouter address that refuses connections, then a 401 from
    // the loopback OpenRouter.
    save_secret("team_code", "");
    configure(relay.url(), refused);
    keep(ai::chat(sample_messages()));
    openrouter_answers(answer(401, "{}"));
    configure(relay.url(), openrouter.url());
    keep(ai::chat(sample_messages()));

    std::string logs = written_files();
    // Both checks guard the scan itself. Without log content, a failed search for the secrets
    // would prove nothing.
    EXPECT_FALSE(logs.empty()) << "nothing was logged, so the check below proves nothing";
    EXPECT_TRUE(contains(read_file(home / "recorder.log").value_or(""), "ai: "));
    EXPECT_FALSE(contains(logs, CODE)) << "the team code was written to a file in the data folder";
    EXPECT_FALSE(contains(logs, KEY)) << "the key was written to a file in the data folder";
    for (const auto& t : texts) {
        EXPECT_FALSE(contains(t, CODE)) << "an error text holds the team code";
        EXPECT_FALSE(contains(t, KEY)) << "an error text holds the key";
    }
}

}  // namespace
