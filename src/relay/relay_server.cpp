/*
 * Serves the relay's JSON API over cpp-httplib, plain or TLS depending on whether a certificate or
 * key is configured. Each route authenticates the bearer code against the store, checks the body
 * with the request checks, and answers through reply or refuse, so every error has the shape
 * {"error", optional "detail"}. A chat runs admit, then the upstream call, then settle: the store
 * reserves an estimate before the upstream is called, and the Settlement guard swaps it for the
 * real cost when the handler leaves. The constructor builds the server and its routes; bind must
 * come before serve, and stop ends serve from another thread.
 */
#include "relay/relay_server.h"

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <set>
#include <sys/socket.h>

#include "relay/codes.h"
#include "relay/request_checks.h"
#include "relay/upstream.h"
#include "util/clock.h"

namespace relay {
namespace {

// Paths that have at least one route. The error handler uses them to tell a wrong method (405)
// from an unknown path (404), so this set must stay in step with install_routes.
const std::set<std::string> KNOWN_PATHS = {"/v1/chat", "/v1/me", "/v1/team", "/v1/version", "/v1/admin/users"};

// The body is compact JSON (indent -1), and set_content replaces anything set earlier.
void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(dump_json(body, -1), "application/json");
}

// "detail" is added only when given, so an empty detail leaves the key out entirely.
void refuse(httplib::Response& res, int status, const std::string& code, const std::string& detail = "") {
    Json body = Json{{"error", code}};
    if (!detail.empty()) body["detail"] = detail;
    reply(res, status, body);
}

// Kept out of every reply body a client may see when a store fails.
std::string what_of(std::exception_ptr ep) {
    // Rethrows the stored exception only to read its message. A null pointer, or a thrown value
    // that is not a std::exception, gives "unknown failure".
    try {
        if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown failure";
}

// Shared by /v1/me and /v1/admin/users so both report use the same way. remaining_usd counts
// reservations as spent and never goes below zero: a cap of 1e9 with 7e8 booked and 4e8 reserved
// gives -1e8, which is reported as 0.
Json day_use_record(const CodeRow& code, const DayUse& use) {
    Json j = Json::object();
    j["used_usd"] = nanos_to_usd(use.booked);
    j["reserved_usd"] = nanos_to_usd(use.reserved);
    j["cap_usd"] = nanos_to_usd(code.cap);
    j["remaining_usd"] = nanos_to_usd(std::max<Nanos>(0, code.cap - use.booked - use.reserved));
    j["calls"] = use.calls;
    return j;
}

// Puts the reservation right even when the exchange ends in an exception.
class Settlement {
public:
    // Holds references to the store, the code row and the log function, so it must not outlive any
    // of them. In the chat handler all three live beyond the handler's scope.
    Settlement(RelayStore& store, const CodeRow& code, std::string day, Nanos estimate,
               const std::function<void(const std::string&)>& log)
        : store_(store), code_(code), day_(std::move(day)), estimate_(estimate), log_(log) {}
    // Runs when the chat handler's scope ends, by return or by exception, and settles with
    // whatever cost was set. A failing settle is only logged, because a throw from a destructor
    // during unwinding would end the program.
    ~Settlement() {
        try {
            store_.settle(code_.id, day_, estimate_, cost);
        } catch (const std::exception& e) {
            log_("settling a chat of code " + std::to_string(code_.id) + " failed: " + e.what());
        }
    }
    Settlement(const Settlement&) = delete;
    Settlement& operator=(const Settlement&) = delete;
    // Set by the handler once the upstream answers. Left at 0, the estimate is released without
    // booking any cost.
    Nanos cost = 0;

private:
    RelayStore& store_;
    const CodeRow& code_;
    std::string day_;
    Nanos estimate_;
    const std::function<void(const std::string&)>& log_;
};

}  // namespace

// Missing options get defaults: wall_time for the clock and a log that drops every line. A
// certificate or key given alone still selects TLS, and an unloadable pair throws here rather than
// at bind.
RelayServer::RelayServer(const RelayConfig& config, RelayStore& store, RelayServerOptions options)
    : config_(config), store_(store), options_(std::move(options)) {
    if (!options_.wall_now) options_.wall_now = wall_time;
    if (!options_.log) options_.log = [](const std::string&) {};
    if (!config_.tls_cert.empty() || !config_.tls_key.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(config_.tls_cert.c_str(), config_.tls_key.c_str());
        if (!tls->is_valid()) throw std::runtime_error("cannot load the TLS certificate or key");
        http_ = std::move(tls);
    } else {
        http_ = std::make_unique<httplib::Server>();
    }
    const size_t threads = static_cast<size_t>(config_.threads);
    // Connections are handled on a pool of config_.threads workers, so handlers run concurrently.
    http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // The library refuses larger bodies with 413, which the error handler below turns into
    // "too_large".
    http_->set_payload_max_length(MAX_BODY_BYTES);
    // The library listens with a backlog of 5; bursts of clients need a longer queue
    // (see bind()), so the listening socket is noted when it is made.
    http_->set_socket_options([this](int sock) {
        // Setting this callback replaces the library's default socket options, so they are applied
        // here first.
        httplib::default_socket_options(sock);
        // Only the first socket passed in is kept; later calls leave listen_fd_ unchanged.
        if (listen_fd_ < 0) listen_fd_ = sock;
    });
    install_routes();
}

RelayServer::~RelayServer() = default;

// Port 0 asks the library for any free port and returns the one chosen; otherwise the configured
// port is bound as given. Either failure throws with the address in the message.
int RelayServer::bind() {
    int port = config_.port;
    if (port == 0) {
        port = http_->bind_to_any_port(config_.host);
        if (port < 0) throw std::runtime_error("cannot listen on " + config_.host);
    } else if (!http_->bind_to_port(config_.host, port)) {
        throw std::runtime_error("cannot listen on " + config_.host + ":" + std::to_string(port));
    }
    // On Linux listening again on a listening socket only changes its queue length.
    if (listen_fd_ >= 0) ::listen(listen_fd_, 1024);
    return port;
}

// Blocks the calling thread until stop and needs a successful bind first.
void RelayServer::serve() { http_->listen_after_bind(); }

void RelayServer::stop() { http_->stop(); }

void RelayServer::install_routes() {
    // The route lambdas keep references to config_, store_ and options_.log, plus a copy of the
    // clock function.
    auto& log = options_.log;
    auto& store = store_;
    const RelayConfig& config = config_;
    auto now = options_.wall_now;

    // The holder of the request's bearer code; none for a missing, unknown or disabled one.
    auto authenticate = [&store](const httplib::Request& req) -> std::optional<CodeRow> {
        // A header that is not a well-formed bearer value fails here. Only the hash of the code is
        // looked up, matching how codes are stored.
        auto code = bearer_code(req.get_header_value("Authorization"));
        if (!code) return std::nullopt;
        auto row = store.code_by_hash(code_hash(*code));
        // A disabled code is treated exactly like an unknown one, so the client cannot tell them
        // apart from the 401.
        if (!row || row->disabled) return std::nullopt;
        return row;
    };

    http_->Post("/v1/chat", [=, &store, &config, &log](const httplib::Request& req, httplib::Response& res) {
        // Authentication, body checks and admission all come before any reservation, so a request
        // refused at these steps leaves booked and reserved untouched.
        auto code = authenticate(req);
        if (!code) return refuse(res, 401, "bad_code");
        auto checked = check_chat_request(req.body, config.max_tokens);
        if (auto* bad = std::get_if<BadInput>(&checked)) return refuse(res, 400, "bad_request", bad->detail);
        const ChatRequest& chat = std::get<ChatRequest>(checked);

        ChatCall call;
        // The configuration picks the model from the team, the purpose and the requested model,
        // and the upstream key from the team. The other request fields go through as checked.
        call.model = config.model_for(code->team, chat.purpose, chat.model);
        call.messages = chat.messages;
        call.max_tokens = chat.max_tokens;
        call.temperature = chat.temperature;
        call.key = config.key_for(code->team);

        // One clock reading gives both windows: t = 90061.5 gives day "1970-01-02" and minute
        // floor(90061.5 / 60) = 1501.
        const double t = now();
        AdmitRequest admit;
        admit.code_id = code->id;
        admit.day = utc_day(t);
        admit.minute = static_cast<int64_t>(std::floor(t / 60.0));
        // The estimate is made from the messages and max_tokens before the call; settlement later
        // replaces it with the real cost.
        admit.estimate = estimate_cost(config, call.messages, call.max_tokens);
        admit.cap = code->cap;
        admit.rate_per_minute = config.rate_per_minute;
        switch (store.admit(admit)) {
            case Admission::daily_limit: return refuse(res, 429, "daily_limit");
            case Admission::rate_limited: return refuse(res, 429, "rate_limited");
            case Admission::admitted: break;
        }
        // Created only after admission succeeds, so only admitted chats are settled. From here on
        // the reservation is put right on every exit, including an exception thrown by
        // call_upstream.
        Settlement settlement(store, *code, admit.day, admit.estimate, log);
        UpstreamAnswer answer = call_upstream(config, call);
        // Assigned before the ok check, so a failed call is also settled, with whatever cost its
        // answer carries.
        settlement.cost = answer.cost;
        if (!answer.ok) {
            // The log gets the fuller answer.log when there is one, while the client sees only
            // answer.detail.
            log("chat of code " + std::to_string(code->id) + " failed: " + (answer.log.empty() ? answer.detail : answer.log));
            // Never the upstream's own status: a 401 or 429 from there would read as the
            // user's code or the user's rate being at fault.
            return refuse(res, 502, "upstream", answer.detail);
        }
        // Reports the settled cost in dollars together with the token counts from the upstream.
        Json usage = Json::object();
        usage["usd"] = nanos_to_usd(answer.cost);
        usage["prompt_tokens"] = answer.prompt_tokens;
        usage["completion_tokens"] = answer.completion_tokens;
        reply(res, 200, Json{{"text", answer.text}, {"usage", usage}, {"model", call.model}});
    });

    http_->Get("/v1/me", [=, &store, &config](const httplib::Request& req, httplib::Response& res) {
        auto code = authenticate(req);
        if (!code) return refuse(res, 401, "bad_code");
        // The store's use for the current UTC day is merged flat into the reply, next to the
        // holder fields.
        const std::string day = utc_day(now());
        Json j = Json::object();
        j["holder"] = code->holder;
        j["team"] = code->team;
        j["role"] = code->admin ? "admin" : "member";
        j["day"] = day;
        Json use = day_use_record(*code, store.day_use(code->id, day));
        for (auto it = use.begin(); it != use.end(); ++it) j[it.key()] = it.value();
        j["rate_per_minute"] = config.rate_per_minute;
        reply(res, 200, j);
    });

    http_->Get("/v1/team", [=, &store](const httplib::Request& req, httplib::Response& res) {
        auto code = authenticate(req);
        if (!code) return refuse(res, 401, "bad_code");
        // Lists belong to the team, so every member of a team reads the same lists.
        TeamLists lists = store.lists(code->team_id);
        Json j = Json::object();
        j["dictionary"] = lists.dictionary;
        j["snippets"] = lists.snippets;
        // null until the lists have been set once.
        j["updated"] = lists.updated ? Json(*lists.updated) : Json();
        j["team"] = code->team;
        reply(res, 200, j);
    });

    http_->Put("/v1/team", [=, &store](const httplib::Request& req, httplib::Response& res) {
        auto code = authenticate(req);
        if (!code) return refuse(res, 401, "bad_code");
        // The role check comes before body validation, so a member gets 403 even for a malformed
        // body.
        if (!code->admin) return refuse(res, 403, "forbidden", "only the team's administrators may change its lists");
        auto checked = check_lists_request(req.body);
        if (auto* bad = std::get_if<BadInput>(&checked)) return refuse(res, 400, "bad_request", bad->detail);
        const ListsRequest& lists = std::get<ListsRequest>(checked);
        // The same timestamp is stored and returned, so the reply's "updated" matches a later GET.
        const double updated = now();
        store.set_lists(code->team_id, lists.dictionary, lists.snippets, updated);
        // The lists as now stored, in the shapes of the GET reply.
        reply(res, 200, Json{{"updated", updated}, {"dictionary", lists.dictionary}, {"snippets", lists.snippets}});
    });

    // Needs no code; config.version is sent as the JSON body exactly as configured.
    http_->Get("/v1/version", [&config](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, config.version);
    });

    // team_id comes from the caller's own code, so only that team's codes are listed, disabled
    // ones included, each with its use for the current UTC day.
    http_->Get("/v1/admin/users", [=, &store](const httplib::Request& req, httplib::Response& res) {
        auto code = authenticate(req);
        if (!code) return refuse(res, 401, "bad_code");
        if (!code->admin) return refuse(res, 403, "forbidden", "only the team's administrators may list its members");
        const std::string day = utc_day(now());
        Json users = Json::array();
        for (const MemberUse& m : store.members(code->team_id, day)) {
            Json u = Json::object();
            u["id"] = m.code.id;
            u["holder"] = m.code.holder;
            u["role"] = m.code.admin ? "admin" : "member";
            u["disabled"] = m.code.disabled;
            Json use = day_use_record(m.code, m.use);
            for (auto it = use.begin(); it != use.end(); ++it) u[it.key()] = it.value();
            users.push_back(u);
        }
        reply(res, 200, Json{{"team", code->team}, {"day", day}, {"users", users}});
    });

    // Errors the library produces itself (unknown path, too large, unreadable
    // request) get a JSON body like every other error.
    http_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req,
                                                                      httplib::Response& res) {
        // A body that is already set means a handler answered through refuse, so it is left as it
        // is; only bare library errors are rewritten.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        switch (res.status) {
            case 404:
                // The library also answers 404 when a path exists but no route matches the method,
                // so a known path here means a wrong method: PUT /v1/me becomes 405.
                if (KNOWN_PATHS.count(req.path)) {
                    refuse(res, 405, "method_not_allowed");
                } else {
                    refuse(res, 404, "not_found");
                }
                break;
            case 413: refuse(res, 413, "too_large", "bodies are limited to 1 MB"); break;
            case 414: refuse(res, 414, "too_large", "the address is too long"); break;
            // Any other bare error keeps its status and gets a generic code.
            default: refuse(res, res.status, "bad_request"); break;
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
    // Any exception that escapes a handler is answered with 503, and the exception's text goes
    // only to the log.
    http_->set_exception_handler([&log](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        log(req.method + " " + req.path + " failed: " + what_of(ep));
        refuse(res, 503, "unavailable", "the relay's storage is not available; try again");
    });
    // One line per request with method, path and final status; no header or body is written.
    http_->set_logger([&log](const httplib::Request& req, const httplib::Response& res) {
        log(req.method + " " + req.path + " " + std::to_string(res.status));
    });
}

}  // namespace relay
