// The dictation and command pipelines against a temporary data folder (store,
// settings, secrets, team.json) and loopback servers that play the relay and
// OpenRouter. Each test checks the result record and what reached the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "data/secrets.h"
#include "data/settings.h"
#include "data/store.h"
#include "support/ai_servers.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "text/ai_client.h"
#include "text/pipelines.h"
#include "text/prompts.h"

namespace {

using namespace std::chrono_literals;
using B = HttpResponse::Behaviour;

// Drives process_dictation, process_command, clean and vocabulary from end to end. Each test
// writes config.json through configure, seeds the Store and team.json, and saves a secret to
// choose the mode: CODE as team code sends requests to the relay, KEY sends them to OpenRouter,
// and with neither the result is no_ai. It then queues a canned reply and compares the whole
// result record, and the parsed request body, with what polish_messages or command_messages build.
// Saved secrets and queued replies stay in place for the rest of a test. This is why table-driven
// cases count requests from a `before` snapshot.
const std::string CODE = "tc-pipe-4q8w2";
const std::string KEY = "sk-or-v1-pipe-93kd";

// Relay reply of the shape {"text": ...}. The delay holds the reply back, so a test can check that
// polish_ms covers the wait: 40ms must give polish_ms >= 40.
HttpResponse relay_text(const std::string& text, std::chrono::milliseconds delay = 0ms) {
    HttpResponse r = HttpResponse::json(200, Json{{"text", text}}.dump());
    r.delay = delay;
    return r;
}

// OpenRouter reply in chat-completion shape, with the text at choices[0].message.content.
HttpResponse openrouter_text(const std::string& text) {
    Json message = Json{{"role", "assistant"}, {"content", text}};
    return HttpResponse::json(200, Json{{"choices", Json::array({Json{{"message", message}}})}}.dump());
}

// Free status and body for failure cases. B::close_silently is paired with status 200 so that the
// call ends as "network" rather than as any HTTP outcome.
HttpResponse answer(int status, const std::string& body, B behaviour = B::normal) {
    HttpResponse r = HttpResponse::json(status, body);
    r.behaviour = behaviour;
    return r;
}

// Full dictation result. Tests compare the whole Json with EXPECT_EQ, so the pipeline must return
// exactly these seven keys and no others.
Json dictation_record(const std::string& text, const std::string& raw, const std::string& status, const Json& error,
                      int64_t polish_ms, bool press_enter, const std::string& category) {
    return Json{{"text", text},         {"raw", raw},
                {"status", status},     {"error", error},
                {"polish_ms", polish_ms}, {"press_enter", press_enter},
                {"category", category}};
}

// Command Mode result with five keys: the model's reply lands in either text or answer, never
// both.
Json command_record(const std::string& text, const std::string& answer, const Json& error, int64_t polish_ms,
                    const std::string& status) {
    return Json{{"text", text}, {"answer", answer}, {"error", error}, {"polish_ms", polish_ms}, {"status", status}};
}

// Relay request body as the tests expect it. It has no "model" key; the command test adds one only
// when command_model is non-empty.
Json chat_body(const std::string& purpose, const Json& messages, int max_tokens, double temperature) {
    return Json{{"purpose", purpose}, {"messages", messages}, {"max_tokens", max_tokens}, {"temperature", temperature}};
}

// Gives n distinct words "w0 w1 ... w(n-1)", so the word count, and with it max_tokens, is known
// exactly; n = 0 gives "".
std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(i);
    return s;
}

class PipelinesTest : public AiServersTest {
protected:
    // Creation times one second apart, so "newest first" is well defined.
    double created = 1.7e9;
    // The clock lambda adds 1 before returning, so the first row gets 1.7e9 + 1 and the next 1.7e9
    // + 2. dictionary() then lists a later word before an earlier one.
    Store store{home.path(), [this] { return created += 1; }};

    // Every test starts with the loopback URLs written. A test with no saved secret is therefore
    // in no-AI mode but still pointed at the fake servers.
    void SetUp() override { configure(Json::object()); }

    // config.json with the loopback servers plus `extra`; returns the settings as loaded.
    Json configure(const Json& extra) {
        write_config(relay.url(), openrouter.url(), extra);
        return load_config();
    }
    // The saved team code puts the pipelines in relay mode. It stays saved while configure
    // rewrites the settings.
    void team_mode() { save_secret("team_code", CODE); }
    // Rewrites team.json whole, so a later call replaces whatever add_vocabulary wrote.
    void write_team(const Json& dictionary, const Json& snippets) {
        write_text(home / "team.json",
                   dump_json(Json{{"dictionary", dictionary}, {"snippets", snippets}, {"updated", "2024-05-01"}}));
    }

    // The user's own entries and a team list that repeats one of each in other
    // letter case. Terms as the prompt lists them: own newest first, then the team's.
    void add_vocabulary() {
        store.add_word("quill ora", "Quillora");
        store.add_word("k8s", "Kubernetes");
        store.save_snippet("my sign off", "Best,\nAda");
        write_team(Json::array({Json{{"phrase", "K8S"}, {"replacement", "K-eight-S"}},
                                Json{{"phrase", "postgres"}, {"replacement", "PostgreSQL"}}}),
                   Json::array({Json{{"trigger", "MY SIGN OFF"}, {"text", "Cheers, team"}},
                                Json{{"trigger", "standup link"}, {"text", "https://meet.example/standup"}}}));
    }
    // Kubernetes comes before Quillora because k8s was added later. The team's K8S and MY SIGN OFF
    // repeat own entries in another case and are left out, so only PostgreSQL and standup link
    // come from the team.
    const std::vector<std::string> terms = {"Kubernetes", "Quillora", "PostgreSQL"};
    const std::vector<std::string> triggers = {"my sign off", "standup link"};

    // Reads the "used" counter of the user's own row whose key_field equals key. A missing row
    // records a failure and returns -1, so the comparison after it fails too.
    int64_t used(const char* table, const std::string& key_field, const std::string& key) {
        Json rows = std::string(table) == "dictionary" ? store.dictionary() : store.snippets();
        for (const auto& r : rows)
            if (r[key_field] == key) return r["used"].get<int64_t>();
        ADD_FAILURE() << "no row " << key << " in " << table;
        return -1;
    }
    bool nothing_sent() const { return relay.requests().empty() && openrouter.requests().empty(); }
    // Key mode: one request went to OpenRouter, none to the relay.
    void expect_openrouter_call(const Json& messages, const std::string& model, int max_tokens, double temperature) {
        EXPECT_TRUE(relay.requests().empty());
        auto reqs = openrouter.requests();
        // ASSERT stops the helper before reqs[0] is read when no request arrived.
        ASSERT_EQ(reqs.size(), 1u);
        Json body = Json::parse(reqs[0].body);
        EXPECT_EQ(body["model"], model);
        EXPECT_EQ(body["messages"], messages);
        EXPECT_EQ(body["max_tokens"], max_tokens);
        EXPECT_EQ(body["temperature"], temperature);
    }
};

// --- dictation ---

TEST_F(PipelinesTest, WithoutAiTheRawTextGetsEveryLocalStep) {
    add_vocabulary();
    const std::string raw = "  tell the quill ora team new line my sign off  ";
    const Json ctx = {{"app", "Slack"}, {"before", "Notes:"}};

    // No team code or key is saved, so no request is made.
    Json res = process_dictation(raw, configure(Json::object()), ctx);

    // Layout, dictionary, snippet, then a space against "Notes:".
    EXPECT_EQ(res, dictation_record(" tell the Quillora team\nBest,\nAda", raw, "raw", "no_ai", 0, false, "work"));
    // error_text maps the code to the HUD message the user sees.
    EXPECT_EQ(error_text(res["error"].get<std::string>()), "No AI set up \u00B7 pasted the raw text");
    EXPECT_TRUE(nothing_sent());
}

TEST_F(PipelinesTest, ModelOutcomesDecideBetweenTheCleanUpAndTheRawText) {
    add_vocabulary();
    team_mode();
    const Json settings = configure(Json::object());
    // Eleven words with a spoken line break.
    const std::string raw = "tell the quill ora team new line the build is green";
    // The fallback is the raw text after the local steps only: "new line" becomes "\n" and the
    // dictionary fixes quill ora. It has no leading space because the context has no "before".
    const std::string fallback = "tell the Quillora team\nthe build is green";
    struct Case {
        const char* name;
        HttpResponse reply;
        std::string text, status;
        Json error;
        // hud is error_text of the error code; "rejected" and the relay's own "slow_down" map to
        // "".
        std::string hud;
    } cases[] = {
        {"wrapped clean-up, corrected by the dictionary",
         relay_text("<transcript>\"Tell the quill ora team:\nthe build is green.\"</transcript>"),
         "Tell the Quillora team:\nthe build is green.", "ok", nullptr, ""},
        {"spoken commands in the model's output stay words",
         relay_text("Tell the quill ora team: say new line for a break."),
         "Tell the Quillora team: say new line for a break.", "ok", nullptr, ""},
        {"two words for eleven", relay_text("Build green."), fallback, "raw", "rejected", ""},
        {"empty reply", relay_text(""), fallback, "raw", "rejected", ""},
        {"an answer instead of the text", relay_text("Sure, here is the message: tell the team the build is green."),
         fallback, "raw", "rejected", ""},
        {"unknown code", answer(401, R"({"error": "bad_code"})"), fallback, "raw", "bad_code",
         "Team code not recognised \u00B7 raw text"},
        {"day's cap", answer(429, R"({"error": "daily_limit"})"), fallback, "raw", "daily_limit",
         "Today's AI limit reached \u00B7 raw text"},
        {"too fast", answer(429, ""), fallback, "raw", "rate_limited", "AI busy \u00B7 pasted the raw text"},
        {"relay's own 429 code", answer(429, R"({"error": "slow_down"})"), fallback, "raw", "slow_down", ""},
        {"server error", answer(500, "{}"), fallback, "raw", "upstream", "AI unavailable \u00B7 pasted the raw text"},
        {"no answer", answer(200, "", B::close_silently), fallback, "raw", "network",
         "Offline \u00B7 pasted the raw text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new reply serves the next request. `before` keeps the count from the earlier cases,
        // so each case must add exactly one request.
        relay_answers(c.reply);
        const size_t before = relay.requests().size();
        Json res = process_dictation(raw, settings, Json{{"app", "Slack"}});

        Json expected = dictation_record(c.text, raw, c.status, c.error, 0, false, "work");
        ASSERT_TRUE(res["polish_ms"].is_number_integer());
        // polish_ms depends on timing, so only its type is checked; the value is then copied into
        // expected.
        expected["polish_ms"] = res["polish_ms"];
        EXPECT_EQ(res, expected);
        // For "ok" results the error is null, so "" is passed and must also map to "".
        EXPECT_EQ(error_text(res["error"].is_string() ? res["error"].get<std::string>() : ""), c.hud);

        auto reqs = relay.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        Json body = Json::parse(reqs.back().body);
        EXPECT_EQ(body["purpose"], "polish");
        // 11 words give 200 + 4 * 11 = 244 tokens, the same for every case whatever the reply.
        EXPECT_EQ(body["max_tokens"], 200 + 4 * 11);
        EXPECT_EQ(body["temperature"], 0.1);
        // A clean-up sent to the relay names no model.
        EXPECT_FALSE(body.contains("model"));
    }
}

TEST_F(PipelinesTest, CleanUpRequestCarriesThePlaceStyleAndSettings) {
    add_vocabulary();
    team_mode();
    const std::string text = "the deploy went fine";
    struct Case {
        const char* name;
        Json config;
        Json ctx;
        // nullopt lets the app choose the category; a given value wins over the app.
        std::optional<std::string> category;
        // What the prompt must be built from.
        std::string want_category, style, level;
        // These flags go straight into polish_messages to build the prompt the relay must receive.
        bool smart, translate, use_context;
        // Only the first case has a leading space: its context is on and "before" is "Status:".
        // The second turns context off, and the third has no "before".
        std::string result;
    } cases[] = {
        {"defaults in a work chat", Json::object(), Json{{"app", "Slack"}, {"title", "general"}, {"before", "Status:"}},
         std::nullopt, "work", "casual", "light", true, false, true, " The deploy went fine."},
        {"a given category wins; no style for it; options off",
         Json{{"cleanup_level", "medium"}, {"smart_formatting", false}, {"translate_to_english", true},
              {"context_awareness", false}},
         Json{{"app", "Slack"}, {"before", "Status:"}}, "code", "code", "formal", "medium", false, true, false,
         "The deploy went fine."},
        {"the user's style for the category", Json{{"styles", Json{{"personal", "very_casual"}}}},
         Json{{"app", "Telegram"}}, std::nullopt, "personal", "very_casual", "light", true, false, true,
         "The deploy went fine."},
    };
    // One reply serves all three cases; its 40ms delay must show in polish_ms.
    relay_answers(relay_text("The deploy went fine.", 40ms));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These are settings as loaded, so keys a case leaves out take the loaded defaults. The
        // first case therefore gets style casual for work without setting one.
        const Json settings = configure(c.config);
        const size_t before = relay.requests().size();
        Json res = process_dictation(text, settings, c.ctx, c.category);

        EXPECT_EQ(res["text"], c.result);
        EXPECT_EQ(res["status"], "ok");
        EXPECT_EQ(res["error"], nullptr);
        EXPECT_EQ(res["category"], c.want_category);
        EXPECT_GE(res["polish_ms"].get<int64_t>(), 40);

        auto reqs = relay.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        const Json messages = polish_messages(text, c.want_category, c.style, c.level, c.ctx, terms, triggers, c.smart,
                                              c.translate, c.use_context);
        // 4 words give 200 + 4 * 4 = 216 tokens at temperature 0.1.
        EXPECT_EQ(Json::parse(reqs.back().body), chat_body("polish", messages, 200 + 4 * 4, 0.1));
    }
}

TEST_F(PipelinesTest, MissingSettingsReadAsTheirDefaults) {
    add_vocabulary();
    team_mode();
    relay_answers(relay_text("Ship it, press enter."));
    const std::string text = "ship it press enter";
    const Json ctx = {{"app", "Slack"}, {"before", "Notes:"}};

    // A record the agent builds itself may hold no keys at all: clean-up on at level
    // light, team lists used, no press-enter cut, context used, and a category
    // without a style writes formally.
    Json res = process_dictation(text, Json::object(), ctx);

    // "press enter" stays in the text because the cut is off when unset, and "Notes:" gives the
    // leading space.
    Json expected = dictation_record(" Ship it, press enter.", text, "ok", nullptr, 0, false, "work");
    expected["polish_ms"] = res["polish_ms"];
    EXPECT_EQ(res, expected);
    auto reqs = relay.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // Formal style, compared with casual for work in the loaded settings of the test above.
    const Json messages = polish_messages(text, "work", "formal", "light", ctx, terms, triggers, true, false, true);
    EXPECT_EQ(Json::parse(reqs[0].body), chat_body("polish", messages, 200 + 4 * 4, 0.1));
}

TEST_F(PipelinesTest, MaxTokensFollowTheWordsUpToACap) {
    team_mode();
    const Json settings = configure(Json::object());
    struct Case {
        std::string text;
        int max_tokens;
    } cases[] = {{"hello", 204}, {words(450), 2000}, {words(600), 2000}};
    size_t sent = relay.requests().size();
    for (const auto& c : cases) {
        // The reply repeats the input word for word.
        relay_answers(relay_text(c.text));
        process_dictation(c.text, settings, Json::object());
        const auto reqs = relay.requests();
        ASSERT_EQ(reqs.size(), ++sent) << "one request per dictation; " << c.max_tokens;
        EXPECT_EQ(Json::parse(reqs.back().body)["max_tokens"], c.max_tokens) << c.max_tokens;
    }
}

TEST_F(PipelinesTest, SpokenPressEnterIsCutBeforeTheModelSeesTheText) {
    team_mode();
    relay_answers(relay_text("Send it."));
    struct Case {
        const char* name;
        bool option;
        std::string raw;
        std::optional<int> max_tokens;  // none: no request
        std::string text;
        // With the option on, a trailing "press enter" is cut: "Send it, press enter." goes out as
        // 2 words (208) and press_enter is true. With it off, all 4 words go (216). In the middle
        // of the text nothing is cut (3 words, 212).
        bool press_enter;
    } cases[] = {
        {"command cut", true, "Send it, press enter.", 200 + 4 * 2, "Send it.", true},
        {"option off", false, "Send it, press enter.", 200 + 4 * 4, "Send it.", false},
        {"not at the end", true, "press enter now", 200 + 4 * 3, "Send it.", false},
        {"nothing but the command", true, "Press enter.", std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The team code saved above keeps relay mode while only press_enter_command changes.
        const Json settings = configure(Json{{"press_enter_command", c.option}});
        const size_t before = relay.requests().size();
        Json res = process_dictation(c.raw, settings, Json::object());

        EXPECT_EQ(res["text"], c.text);
        EXPECT_EQ(res["press_enter"], c.press_enter);
        EXPECT_EQ(res["status"], "ok");
        EXPECT_EQ(res["error"], nullptr);
        auto reqs = relay.requests();
        // When the cut leaves nothing, no request is made, text is "" and polish_ms is 0, yet
        // press_enter is still true.
        if (c.max_tokens) {
            ASSERT_EQ(reqs.size(), before + 1);
            EXPECT_EQ(Json::parse(reqs.back().body)["max_tokens"], *c.max_tokens);
        } else {
            EXPECT_EQ(reqs.size(), before);
            EXPECT_EQ(res["polish_ms"], 0);
        }
    }
}

TEST_F(PipelinesTest, NoModelCallWhenTheCleanUpIsNotWanted) {
    add_vocabulary();
    team_mode();
    // The reply is queued so that a stray request would also show up in the text.
    relay_answers(relay_text("This reply must not be used."));
    struct Case {
        const char* name;
        Json config;
        // "new paragraph" becomes "\n\n", and a whitespace-only transcript becomes "".
        std::string raw, text;
    } cases[] = {
        {"level none", Json{{"cleanup_level", "none"}}, "hello quill ora new paragraph bye", "hello Quillora\n\nbye"},
        {"clean-up off", Json{{"ai_cleanup", false}}, "hello quill ora new paragraph bye", "hello Quillora\n\nbye"},
        {"blank transcript", Json::object(), " \n ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json res = process_dictation(c.raw, configure(c.config), Json::object());
        // Status is "ok", not "raw", because no AI was wanted. An empty context gives category
        // "other".
        EXPECT_EQ(res, dictation_record(c.text, c.raw, "ok", nullptr, 0, false, "other"));
    }
    EXPECT_TRUE(nothing_sent());
}

TEST_F(PipelinesTest, DictationThatIsATriggerBecomesTheSnippetEvenAfterCleanUp) {
    add_vocabulary();
    team_mode();
    // The model's capital letter and full stop do not stop the trigger from matching the whole
    // dictation.
    relay_answers(relay_text("My sign off."));
    Json res = process_dictation("my sign off", configure(Json::object()), Json::object());
    // The user's own text, not the team's "Cheers, team".
    EXPECT_EQ(res["text"], "Best,\nAda");
    EXPECT_EQ(res["status"], "ok");
    EXPECT_EQ(relay.requests().size(), 1u);
    // The match runs after clean-up, and the user's snippet counts it once.
    EXPECT_EQ(used("snippets", "trigger", "my sign off"), 1);
}

TEST_F(PipelinesTest, TeamEntriesMergeBehindTheUsersOwn) {
    store.add_word("k8s", "Kubernetes");
    store.add_word("\u00C4rger", "trouble");  // newer
    store.star_word(store.dictionary()[1]["id"].get<int64_t>(), true);  // k8s: starred goes first
    store.save_snippet("\u00E9t\u00E9", "summer");
    // Team rows may carry the relay's own ids; they must never be taken for the user's.
    write_team(Json::array({Json{{"phrase", "K8S"}, {"replacement", "K-eight-S"}, {"id", 1}},
                            Json{{"phrase", " k8s "}, {"replacement", "kates"}},
                            Json{{"phrase", "\u00C4RGER"}, {"replacement", "anger"}},
                            Json{{"phrase", "postgres"}, {"replacement", "PostgreSQL"}, {"id", 2}},
                            Json{{"replacement", "no phrase"}}}),
               Json::array({Json{{"trigger", "\u00C9T\u00C9"}, {"text", "team summer"}},
                            Json{{"trigger", "standup link"}, {"text", "https://meet.example/standup"}, {"id", 1}}}));
    // After starring, k8s is at index 0 and Ärger at 1.
    const int64_t k8s_id = store.dictionary()[0]["id"].get<int64_t>();
    const int64_t arger_id = store.dictionary()[1]["id"].get<int64_t>();
    const int64_t ete_id = store.snippets()[0]["id"].get<int64_t>();

    // With team lists on, K8S, " k8s " and ÄRGER are dropped as repeats of own phrases: letter
    // case, including Ä, and outer spaces are ignored. postgres and the row with no phrase stay,
    // the latter with phrase "". ÉTÉ repeats été and is dropped. No kept team row takes an id.
    struct Case {
        bool team_lists;
        std::vector<DictionaryEntry> dictionary;
        std::vector<Snippet> snippets;
    } cases[] = {
        {true,
         {{"k8s", "Kubernetes", k8s_id},
          {"\u00C4rger", "trouble", arger_id},
          {"postgres", "PostgreSQL", std::nullopt},
          {"", "no phrase", std::nullopt}},
         {{"\u00E9t\u00E9", "summer", ete_id}, {"standup link", "https://meet.example/standup", std::nullopt}}},
        {false, {{"k8s", "Kubernetes", k8s_id}, {"\u00C4rger", "trouble", arger_id}}, {{"\u00E9t\u00E9", "summer", ete_id}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.team_lists);
        // use_team_lists false leaves only the user's entries, in the same order.
        Vocabulary v = vocabulary(configure(Json{{"use_team_lists", c.team_lists}}));
        ASSERT_EQ(v.dictionary.size(), c.dictionary.size());
        for (size_t i = 0; i < v.dictionary.size(); ++i) {
            EXPECT_EQ(v.dictionary[i].phrase, c.dictionary[i].phrase) << i;
            EXPECT_EQ(v.dictionary[i].replacement, c.dictionary[i].replacement) << i;
            EXPECT_EQ(v.dictionary[i].id, c.dictionary[i].id) << i;
        }
        ASSERT_EQ(v.snippets.size(), c.snippets.size());
        for (size_t i = 0; i < v.snippets.size(); ++i) {
            EXPECT_EQ(v.snippets[i].trigger, c.snippets[i].trigger) << i;
            EXPECT_EQ(v.snippets[i].text, c.snippets[i].text) << i;
            EXPECT_EQ(v.snippets[i].id, c.snippets[i].id) << i;
        }
    }

    // With level none and no secret only the local steps run. K8s and ÄRGER match regardless of
    // case, and the team's postgres applies because team lists are on by default.
    Json res = process_dictation("K8s \u00C4RGER with postgres", configure(Json{{"cleanup_level", "none"}}),
                                 Json::object());
    EXPECT_EQ(res["text"], "Kubernetes trouble with PostgreSQL");
}

TEST_F(PipelinesTest, DictionaryRunsBeforeSnippets) {
    store.add_word("stand up", "standup");
    store.add_word("k8s", "Kubernetes");
    store.save_snippet("standup link", "https://meet.example/standup");
    store.save_snippet("docs link", "see k8s docs");
    // The dictionary's spelling makes a trigger; a snippet's text is inserted as stored.
    Json res = process_dictation("post the stand up link and docs link", configure(Json{{"cleanup_level", "none"}}),
                                 Json::object());
    // "stand up" became "standup", which turned "standup link" into a trigger. "see k8s docs"
    // keeps k8s because snippet text is not run through the dictionary.
    EXPECT_EQ(res["text"], "post the https://meet.example/standup and see k8s docs");
    EXPECT_EQ(used("dictionary", "phrase", "stand up"), 1);
    // k8s appears only inside snippet output, so it is never counted.
    EXPECT_EQ(used("dictionary", "phrase", "k8s"), 0);
    EXPECT_EQ(used("snippets", "trigger", "standup link"), 1);
    EXPECT_EQ(used("snippets", "trigger", "docs link"), 1);
}

TEST_F(PipelinesTest, UseCountsGoToTheUsersOwnEntriesOnly) {
    add_vocabulary();
    // Index 1, because k8s was added later and is listed first.
    const int64_t own_word = store.dictionary()[1]["id"].get<int64_t>();     // quill ora
    const int64_t own_snippet = store.snippets()[0]["id"].get<int64_t>();   // my sign off
    // Team entries whose relay ids equal the user's rows.
    write_team(Json::array({Json{{"phrase", "postgres"}, {"replacement", "PostgreSQL"}, {"id", own_word}}}),
               Json::array({Json{{"trigger", "standup link"}, {"text", "https://meet.example/s"}, {"id", own_snippet}}}));
    const Json settings = configure(Json{{"cleanup_level", "none"}});

    Json res = process_dictation("ask postgres and quill ora about quill ora, standup link", settings, Json::object());
    EXPECT_EQ(res["text"], "ask PostgreSQL and Quillora about Quillora, https://meet.example/s");
    EXPECT_EQ(used("dictionary", "phrase", "quill ora"), 1);  // one entry, however many matches
    EXPECT_EQ(used("dictionary", "phrase", "k8s"), 0);
    // The team snippet carries own_snippet's id, yet matching it leaves my sign off at 0.
    EXPECT_EQ(used("snippets", "trigger", "my sign off"), 0);

    process_dictation("Thanks, my sign off", settings, Json::object());
    EXPECT_EQ(used("snippets", "trigger", "my sign off"), 1);
    // The second dictation has no quill ora, so that counter stays at 1.
    EXPECT_EQ(used("dictionary", "phrase", "quill ora"), 1);
}

TEST_F(PipelinesTest, KeyModeCleansUpThroughOpenRouter) {
    // Key only, no team code: the request must go to OpenRouter with the configured model.
    save_secret("openrouter_key", KEY);
    openrouter_answers(openrouter_text("Hello there."));
    const Json settings = configure(Json{{"openrouter_model", "vendor/polish-model"}});

    Json res = process_dictation("hello there", settings, Json::object());

    Json expected = dictation_record("Hello there.", "hello there", "ok", nullptr, 0, false, "other");
    expected["polish_ms"] = res["polish_ms"];
    EXPECT_EQ(res, expected);
    // 2 words give 208 tokens. Terms and triggers are empty because this test adds no vocabulary,
    // and the empty context gives category other.
    expect_openrouter_call(polish_messages("hello there", "other", "formal", "light", Json::object(), {}, {}, true,
                                           false, true),
                           "vendor/polish-model", 208, 0.1);
}

TEST_F(PipelinesTest, StoreFailureReachesTheCaller) {
    // 4096 bytes of 'x' stand where history.db should be. Even with no AI the dictation reaches
    // the store, and StoreError reaches the caller instead of becoming a status.
    write_text(home / "history.db", std::string(4096, 'x'));
    EXPECT_THROW(process_dictation("hello", configure(Json::object()), Json::object()), StoreError);
}

TEST_F(PipelinesTest, CleanUsesTheSavedSettingsAndNoContext) {
    add_vocabulary();
    team_mode();
    relay_answers(relay_text("Hello, quill ora.\nBye."));
    configure(Json::object());

    // Whitespace only returns "" without a request.
    EXPECT_EQ(clean(" \t "), "");
    EXPECT_TRUE(relay.requests().empty());

    // The text is trimmed before sending, so 6 words give 224 tokens. The dictionary runs on the
    // model's output, turning "quill ora" into Quillora.
    EXPECT_EQ(clean("  hello quill ora new line bye "), "Hello, Quillora.\nBye.");
    auto reqs = relay.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // clean passes no context, so the category is other and the style formal.
    const Json messages = polish_messages("hello quill ora new line bye", "other", "formal", "light", Json::object(),
                                          terms, triggers, true, false, true);
    EXPECT_EQ(Json::parse(reqs[0].body), chat_body("polish", messages, 200 + 4 * 6, 0.1));

    configure(Json{{"cleanup_level", "none"}});
    // Level none now comes from the saved settings: only the local steps run, and the request
    // count stays at 1.
    EXPECT_EQ(clean("hello quill ora new line bye"), "hello Quillora\nbye");
    EXPECT_EQ(relay.requests().size(), 1u);
}

// --- Command Mode ---

TEST_F(PipelinesTest, CommandReplyIsAnAnswerOnlyWithTheMarker) {
    add_vocabulary();
    team_mode();
    const Json settings = configure(Json::object());
    // Any local step would show: a word right before the cursor, and in the last
    // reply a dictionary phrase, a spoken line break and a snippet trigger.
    const Json ctx = {{"app", "Mail"}, {"before", "word"}};
    struct Case {
        // A reply is an answer only when it starts with "answer:" in any letter case, with or
        // without a space and possibly inside quotes; the rest goes to answer and text is empty.
        // Any other reply becomes text with its <output> wrapper removed and no local step
        // applied: k8s, "new line" and the trigger stay as sent.
        std::string reply, text, answer;
    } cases[] = {
        {"answer: It means yes.", "", "It means yes."},
        {"Answering your note, I can't make it.", "Answering your note, I can't make it.", ""},
        {"ANSWER:yes", "", "yes"},
        {"An\u017FWER: sure", "", "sure"},  // long s upper-cases to S
        {"\"answer: in quotes\"", "", "in quotes"},
        {"ANSWER:", "", ""},
        {"The answer: no.", "The answer: no.", ""},
        {"<output>see k8s new line my sign off</output>", "see k8s new line my sign off", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // The 20ms delay must show in polish_ms.
        relay_answers(relay_text(c.reply, 20ms));
        Json res = process_command("what does this mean", settings, ctx, "selected words");
        Json expected = command_record(c.text, c.answer, nullptr, 0, "ok");
        EXPECT_GE(res["polish_ms"].get<int64_t>(), 20);
        expected["polish_ms"] = res["polish_ms"];
        EXPECT_EQ(res, expected);
    }
    // Command replies never bump the dictionary's use counts.
    EXPECT_EQ(used("dictionary", "phrase", "k8s"), 0);
}

TEST_F(PipelinesTest, CommandRequestCarriesTheInstructionAndCommandModel) {
    add_vocabulary();
    team_mode();
    relay_answers(relay_text("Dear Sam, I can't make it."));
    const std::string instruction = "  make this formal ";  // sent as given
    const Json ctx = {{"app", "Mail"}, {"title", "Re: plans"}, {"before", "Hi Sam,"}};
    struct Case {
        const char* name;
        Json config;
        std::optional<std::string> model;
        // use_context mirrors context_awareness. The model key appears only when command_model is
        // non-empty.
        bool use_context;
    } cases[] = {
        {"command model set", Json{{"command_model", "vendor/command-model"}}, "vendor/command-model", true},
        {"command model empty", Json{{"command_model", ""}, {"context_awareness", false}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = relay.requests().size();
        Json res = process_command(instruction, configure(c.config), ctx, "cant make it");
        EXPECT_EQ(res["text"], "Dear Sam, I can't make it.");

        auto reqs = relay.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        Json want = chat_body("command", command_messages(instruction, "cant make it", ctx, terms, c.use_context),
                              2000, 0.4);
        if (c.model) want["model"] = *c.model;
        EXPECT_EQ(Json::parse(reqs.back().body), want);
    }
}

TEST_F(PipelinesTest, CommandFailuresComeBackRaw) {
    team_mode();
    const Json settings = configure(Json::object());
    struct Case {
        HttpResponse reply;
        // 503 and a 200 without "text" both give upstream, an empty 429 gives rate_limited, and a
        // silent close gives network.
        std::string error;
    } cases[] = {
        {answer(401, R"({"error": "bad_code"})"), "bad_code"},
        {answer(429, R"({"error": "daily_limit"})"), "daily_limit"},
        {answer(429, ""), "rate_limited"},
        {answer(503, "{}"), "upstream"},
        {answer(200, R"({"usage": {}})"), "upstream"},
        {answer(200, "", B::close_silently), "network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        relay_answers(c.reply);
        Json res = process_command("fix the grammar", settings, Json::object(), "");
        // On failure both text and answer are empty and the status is raw.
        Json expected = command_record("", "", c.error, 0, "raw");
        expected["polish_ms"] = res["polish_ms"];
        EXPECT_EQ(res, expected);
    }
}

TEST_F(PipelinesTest, CommandRunsInKeyModeAndNeedsSomeAi) {
    const Json settings = configure(Json{{"command_model", "vendor/command-model"}});
    openrouter_answers(openrouter_text("Three ideas."));
    // Both servers have a reply ready, so nothing_sent shows the no-AI check runs before any call.
    relay_answers(relay_text("From the relay."));

    Json res = process_command("list three ideas", settings, Json::object(), "");
    EXPECT_EQ(res, command_record("", "", "no_ai", 0, "raw"));
    EXPECT_TRUE(nothing_sent());

    // The key alone now enables Command Mode through OpenRouter.
    save_secret("openrouter_key", KEY);
    res = process_command("list three ideas", settings, Json::object(), "");
    EXPECT_EQ(res["text"], "Three ideas.");
    EXPECT_EQ(res["status"], "ok");
    expect_openrouter_call(command_messages("list three ideas", "", Json::object(), {}, true), "vendor/command-model",
                           2000, 0.4);
}

}  // namespace
