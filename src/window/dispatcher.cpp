/*
 * Turns the page's JSON call messages into Api calls and JSON reply text. handle checks the size
 * and parses with a depth limit. It then picks out id, method and args, looks the method up in a
 * static name table and runs its lambda. The lambda converts arguments with the page_values
 * helpers before calling Api. Any exception becomes a failure reply with the same id. submit hands
 * the same work to Pool, a fixed set of threads draining one shared queue, and passes the reply
 * text to the caller's callback on that worker.
 */
#include "window/dispatcher.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "window/page_values.h"

namespace {

// Deeper than any settings patch or team list the page sends; bounds the
// recursion of everything that later writes the value out again.
constexpr int kMaxDepth = 64;

using Method = std::function<Json(Api&, const Json& args)>;

// A missing argument reads as null, so each method's converter decides what absent means;
// text_arg, for example, turns it into empty text.
const Json& arg(const Json& args, size_t i) {
    static const Json missing = nullptr;
    return i < args.size() ? args[i] : missing;
}

// The result of methods that return nothing to the page.
Json done() { return true; }

const std::vector<std::pair<std::string, Method>>& method_table() {
    static const std::vector<std::pair<std::string, Method>> table = {
        // start-up and navigation
        {"boot", [](Api& a, const Json&) { return a.boot(); }},
        {"poll_nav", [](Api& a, const Json&) { return Json(a.poll_nav()); }},
        // history
        {"entries",
         [](Api& a, const Json& args) {
             const Json& limit = arg(args, 0);
             if (limit.is_null()) return a.entries();
             // A null limit asks for the Api default; "20" and 20.7 both give 20, while "abc"
             // fails the call.
             auto n = whole_number(limit);
             if (!n) throw BridgeError("limit must be a whole number");
             return a.entries(*n);
         }},
        {"stats", [](Api& a, const Json&) { return a.stats(); }},
        {"copy", [](Api& a, const Json& args) { return Json(a.copy(text_arg(arg(args, 0), "text"))); }},
        {"delete",
         [](Api& a, const Json& args) {
             a.delete_entry(id_value(arg(args, 0)));
             return done();
         }},
        {"delete_all",
         [](Api& a, const Json&) {
             a.delete_all();
             return done();
         }},
        {"retry",
         [](Api& a, const Json& args) {
             a.retry(id_value(arg(args, 0)));
             return done();
         }},
        {"audio", [](Api& a, const Json& args) { return Json(a.audio(id_value(arg(args, 0)))); }},
        {"reveal_audio", [](Api& a, const Json& args) { return Json(a.reveal_audio(id_value(arg(args, 0)))); }},
        // dictionary
        {"words", [](Api& a, const Json&) { return a.words(); }},
        {"add_word",
         [](Api& a, const Json& args) {
             return Json(a.add_word(text_arg(arg(args, 0), "phrase"), text_arg(arg(args, 1), "replacement")));
         }},
        {"update_word",
         [](Api& a, const Json& args) {
             a.update_word(id_value(arg(args, 0)), text_arg(arg(args, 1), "phrase"),
                           text_arg(arg(args, 2), "replacement"));
             return done();
         }},
        {"star_word",
         [](Api& a, const Json& args) {
             a.star_word(id_value(arg(args, 0)), truth_value(arg(args, 1)));
             return done();
         }},
        {"delete_word",
         [](Api& a, const Json& args) {
             a.delete_word(id_value(arg(args, 0)));
             return done();
         }},
        {"import_words",
         [](Api& a, const Json& args) { return Json(a.import_words(text_arg(arg(args, 0), "text"))); }},
        // snippets
        {"snippets", [](Api& a, const Json&) { return a.snippets(); }},
        {"save_snippet",
         [](Api& a, const Json& args) {
             const Json& id = arg(args, 0);
             // A null, false, zero or empty-text id saves a new snippet with id 0; any other id
             // must convert with id_value.
             return Json(a.save_snippet(means_new(id) ? 0 : id_value(id), text_arg(arg(args, 1), "trigger"),
                                        text_arg(arg(args, 2), "text")));
         }},
        {"delete_snippet",
         [](Api& a, const Json& args) {
             a.delete_snippet(id_value(arg(args, 0)));
             return done();
         }},
        {"import_snippets",
         [](Api& a, const Json& args) { return Json(a.import_snippets(text_arg(arg(args, 0), "text"))); }},
        // notes
        {"notes", [](Api& a, const Json&) { return a.notes(); }},
        {"save_note",
         [](Api& a, const Json& args) {
             const Json& id = arg(args, 0);
             return Json(a.save_note(means_new(id) ? 0 : id_value(id), text_arg(arg(args, 1), "body")));
         }},
        {"pin_note",
         [](Api& a, const Json& args) {
             a.pin_note(id_value(arg(args, 0)), truth_value(arg(args, 1)));
             return done();
         }},
        {"delete_note",
         [](Api& a, const Json& args) {
             a.delete_note(id_value(arg(args, 0)));
             return done();
         }},
        // settings and microphone
        {"get_settings", [](Api& a, const Json&) { return a.get_settings(); }},
        {"save_settings", [](Api& a, const Json& args) { return a.save_settings(arg(args, 0)); }},
        {"devices", [](Api& a, const Json&) { return a.devices(); }},
        {"test_mic",
         [](Api& a, const Json& args) {
             // Without a first argument, or with null, the test runs with 2.5; any other value is
             // passed on unchecked.
             return a.test_mic(args.size() > 0 && !args[0].is_null() ? args[0] : Json(2.5));
         }},
        // permissions and the agent
        {"perms", [](Api& a, const Json&) { return a.perms(); }},
        {"request_perm",
         [](Api& a, const Json& args) {
             // A non-text argument is ignored, and the call still reports success.
             if (arg(args, 0).is_string()) a.request_perm(arg(args, 0).get<std::string>());
             return done();
         }},
        {"open_pane",
         [](Api& a, const Json& args) {
             if (arg(args, 0).is_string()) a.open_pane(arg(args, 0).get<std::string>());
             return done();
         }},
        {"restart_agent",
         [](Api& a, const Json&) {
             a.restart_agent();
             return done();
         }},
        // team and AI access
        {"team_status", [](Api& a, const Json& args) { return a.team_status(truth_value(arg(args, 0))); }},
        {"set_team_code", [](Api& a, const Json& args) { return a.set_team_code(text_arg(arg(args, 0), "code")); }},
        {"clear_team_code",
         [](Api& a, const Json&) {
             a.clear_team_code();
             return done();
         }},
        {"set_own_key", [](Api& a, const Json& args) { return a.set_own_key(text_arg(arg(args, 0), "key")); }},
        {"team_lists", [](Api& a, const Json&) { return a.team_lists(); }},
        {"save_team_lists", [](Api& a, const Json& args) { return a.save_team_lists(arg(args, 0), arg(args, 1)); }},
        {"admin_users", [](Api& a, const Json&) { return a.admin_users(); }},
        // updates, onboarding, self-test and links
        {"version", [](Api& a, const Json&) { return a.version(); }},
        {"install_update", [](Api& a, const Json&) { return a.install_update(); }},
        {"finish_onboarding",
         [](Api& a, const Json&) {
             a.finish_onboarding();
             return done();
         }},
        {"selftest_report",
         [](Api& a, const Json& args) {
             a.selftest_report(text_arg(arg(args, 0), "report"));
             return done();
         }},
        {"open_url",
         [](Api& a, const Json& args) {
             a.open_url(arg(args, 0));
             return done();
         }},
    };
    return table;
}

const Method* find_method(const std::string& name) {
    // Built once from method_table; its pointers stay valid because the table is a static that is
    // never changed. With duplicate names, emplace keeps the first.
    static const std::map<std::string, const Method*> by_name = [] {
        std::map<std::string, const Method*> m;
        for (const auto& [n, f] : method_table()) m.emplace(n, &f);
        return m;
    }();
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

// ok picks the key, result on success and error on failure, so a reply never has both.
std::string reply_text(const Json& id, bool ok, Json payload) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["ok"] = ok;
    reply[ok ? "result" : "error"] = std::move(payload);
    return dump_json(reply, -1);
}

std::string failure(const Json& id, const std::string& message) { return reply_text(id, false, message); }

// Thrown from the parse callback to stop parsing past kMaxDepth; a type of its own lets handle
// tell it apart from ordinary parse errors.
struct TooDeep {};

}  // namespace

// A fixed set of worker threads taking jobs from one queue under mu; closing tells them to stop
// once the queue is empty.
struct Dispatcher::Pool {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool closing = false;
    std::vector<std::thread> threads;

    explicit Pool(size_t n) {
        // Zero workers is raised to one, so posted jobs always have a thread to run them.
        for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) threads.emplace_back([this] { run(); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mu);
            closing = true;
        }
        cv.notify_all();
        // Workers finish every queued job before returning, so destruction waits for pending
        // replies.
        for (auto& t : threads) t.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mu);
            queue.push_back(std::move(job));
        }
        cv.notify_one();
    }
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mu);
                cv.wait(lock, [this] { return closing || !queue.empty(); });
                // The queue can be empty here only when closing is set, because the wait returns
                // only on closing or a job.
                if (queue.empty()) return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            try {
                job();
            } catch (...) {
                // A reply callback that throws must not end the worker.
            }
        }
    }
};

// Members are built in declaration order, so api_ is bound before the pool's threads start.
Dispatcher::Dispatcher(Api& api, size_t workers) : api_(api), pool_(std::make_unique<Pool>(workers)) {}

Dispatcher::~Dispatcher() = default;

std::vector<std::string> Dispatcher::method_names() {
    std::vector<std::string> names;
    for (const auto& [n, f] : method_table()) names.push_back(n);
    return names;
}

std::string Dispatcher::handle(const std::string& message) {
    const Json no_id = nullptr;
    // The size check comes before parsing, so an oversize message costs no parse work; these early
    // failures carry no id because none is known yet.
    if (message.size() > MAX_MESSAGE_BYTES) return failure(no_id, "message too large");
    Json msg;
    try {
        msg = Json::parse(message, [](int depth, Json::parse_event_t, Json&) {
            // Called on each parse event with the current depth; throwing stops parsing at once.
            if (depth > kMaxDepth) throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        return failure(no_id, "message nested too deeply");
    } catch (const std::exception&) {
        return failure(no_id, "malformed message");
    }
    if (!msg.is_object()) return failure(no_id, "malformed message");
    auto id_it = msg.find("id");
    // Only a number or text id is echoed; any other type counts as missing, as does a null id.
    Json id = id_it != msg.end() && (id_it->is_number() || id_it->is_string()) ? *id_it : no_id;
    if (id.is_null()) return failure(no_id, "malformed message: no id");
    auto method_it = msg.find("method");
    if (method_it == msg.end() || !method_it->is_string()) return failure(id, "malformed message: no method");
    const Method* method = find_method(method_it->get<std::string>());
    if (!method) return failure(id, "unknown method");
    Json args = Json::array();
    // Missing or null args mean no arguments; args is moved out because msg is not used
    // afterwards.
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
        if (!a->is_array()) return failure(id, "malformed message: args must be a list");
        args = std::move(*a);
    }
    try {
        return reply_text(id, true, (*method)(api_, args));
    } catch (const std::exception& e) {
        // Exceptions derived from std::exception pass their what() text to the page; anything else
        // gets a fixed message.
        return failure(id, e.what());
    } catch (...) {
        return failure(id, "the call failed");
    }
}

void Dispatcher::submit(std::string message, std::function<void(std::string)> reply) {
    // The job captures this, so it relies on pool_ joining its workers inside ~Dispatcher before
    // api_ goes away. The message and callback are moved into the job, so the caller's copies are
    // not needed afterwards.
    pool_->post([this, message = std::move(message), reply = std::move(reply)] { reply(handle(message)); });
}
