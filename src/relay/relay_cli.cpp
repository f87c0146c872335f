/*
 * Runs the relay's command line. It splits the arguments into words, options and flags, loads the
 * configuration, then dispatches to serve or to an administration command that opens the store for
 * one call. serve blocks the stop signals, binds, records the port and runs the server on the
 * calling thread while a waiter thread takes a signal and stops it. relay_main maps a UsageError
 * to exit 2 with the usage text and any other exception to exit 1.
 */
#include "relay/relay_cli.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay/codes.h"
#include "relay/relay_config.h"
#include "relay/relay_server.h"
#include "relay/relay_store.h"
#include "util/clock.h"
#include "util/fs_atomic.h"
#include "util/http.h"

namespace relay {
namespace {

// Printed for help, when no command is given, and after every UsageError.
const char* const USAGE =
    "usage: quillora-relay [--config FILE] [--database PATH|postgres://...] COMMAND\n"
    "  serve [--listen HOST:PORT] [--port-file FILE]   run the relay\n"
    "  team add NAME --cap-usd N                        add a team; N: each member's dollars per day\n"
    "  code add TEAM --holder NAME [--admin]            make a code (printed once, stored as a hash)\n"
    "  code disable ID|CODE                             refuse a code from now on\n"
    "  usage [--team NAME] [--day YYYY-MM-DD]           each code's use of a day (default today, UTC)\n"
    "The configuration file may also come from QUILLORA_RELAY_CONFIG, the upstream key from\n"
    "QUILLORA_RELAY_UPSTREAM_KEY and the database from QUILLORA_RELAY_DATABASE.\n";

// Kept apart from other errors so relay_main can answer wrong usage with status 2 and the usage
// text.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Positional words and --options (with a value unless listed as a flag).
struct Args {
    std::vector<std::string> words;
    // A repeated option keeps its last value.
    std::map<std::string, std::string> options;
    std::map<std::string, bool> flags;

    std::optional<std::string> option(const std::string& name) const {
        auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return it->second;
    }
};

// Options take "--name=value" or "--name value" and may stand anywhere, before or after the
// command words. A lone "--" or a single-dash word stays positional because of the size check.
Args parse_args(int argc, char** argv) {
    static const std::vector<std::string> FLAGS = {"--admin"};
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        if (w.rfind("--", 0) == 0 && w.size() > 2) {
            if (std::find(FLAGS.begin(), FLAGS.end(), w) != FLAGS.end()) {
                a.flags[w] = true;
                continue;
            }
            auto eq = w.find('=');
            if (eq != std::string::npos) {
                a.options[w.substr(0, eq)] = w.substr(eq + 1);
            } else {
                if (i + 1 >= argc) throw UsageError(w + " needs a value");
                // The next argument is taken as the value even when it starts with "--".
                a.options[w] = argv[++i];
            }
        } else {
            a.words.push_back(w);
        }
    }
    return a;
}

// The word count includes the command words: "team add NAME" is 3, "serve" is 1.
void expect_only(const Args& a, const std::vector<std::string>& allowed, size_t words) {
    for (const auto& [k, v] : a.options)
        if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) throw UsageError("unknown option " + k);
    for (const auto& [k, v] : a.flags)
        if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) throw UsageError("unknown option " + k);
    if (a.words.size() != words) throw UsageError("wrong number of arguments");
}

// Control characters from a request (a decoded path may hold a line break) never
// reach the log as themselves, so a line cannot be forged.
std::string printable(const std::string& s) {
    std::string out;
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
    for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    return out;
}

void log_line(const std::string& message) {
    // One lock for all callers keeps lines from server threads whole; the stamp, in local time, is
    // made before taking it.
    static std::mutex mu;
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::lock_guard lock(mu);
    std::cerr << stamp << "  " << printable(message) << std::endl;
}

double parse_usd(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // Rejects empty text, trailing characters ("5x"), out-of-range values such as "1e999" (errno
    // set), infinities, NaN and negatives.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0)
        throw UsageError("--cap-usd wants a number of dollars, 0 or more");
    return v;
}

int serve(RelayConfig config, const Args& a) {
    expect_only(a, {"--config", "--database", "--listen", "--port-file"}, 1);
    if (auto listen = a.option("--listen")) {
        Json part = Json{{"listen", *listen}};
        // rfind splits at the last colon, so a host that itself holds colons keeps them.
        auto colon = listen->rfind(':');
        if (colon == std::string::npos) throw UsageError("--listen wants HOST:PORT");
        config.host = listen->substr(0, colon);
        try {
            config.port = std::stoi(listen->substr(colon + 1));
        } catch (const std::exception&) {
            throw UsageError("--listen wants HOST:PORT");
        }
    }
    // Checked after the command line is applied, so the address from either source is tested.
    if (!url_is_https_or_loopback(config.upstream_url))
        throw RelayConfigError("upstream_url must be an https address (plain http only to this machine): the "
                               "upstream key travels with every chat");
    if (config.upstream_key.empty())
        log_line("warning: no upstream key configured (upstream_key or QUILLORA_RELAY_UPSTREAM_KEY)");

    // Signals are taken by one thread of our own, so the server stops cleanly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before this function starts any thread; threads inherit the mask, so the signals
    // stay pending until sigwait in the waiter takes them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto store = open_relay_store(config.database);
    RelayServerOptions options;
    options.log = log_line;
    RelayServer server(config, *store, options);
    int port = server.bind();
    // Written atomically, so a reader never sees a partial port number.
    if (auto file = a.option("--port-file")) write_file_atomic(*file, std::to_string(port) + "\n");
    log_line("quillora-relay listening on " + config.host + ":" + std::to_string(port) + " (" +
             (is_postgres_address(config.database) ? "PostgreSQL" : "SQLite " + config.database) + ")");

    // Captures server by reference; the join before returning keeps server alive while the waiter
    // uses it.
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        log_line("stopping");
        server.stop();
    });
    server.serve();
    // serve() also returns when listening fails; wake the waiter either way.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

int team_add(RelayStore& store, const Args& a) {
    expect_only(a, {"--config", "--database", "--cap-usd"}, 3);
    auto cap = a.option("--cap-usd");
    if (!cap) throw UsageError("team add needs --cap-usd N");
    const std::string& name = a.words[2];
    if (name.empty()) throw UsageError("the team needs a name");
    // An existing name ends with status 1 instead of adding a second team.
    if (store.team(name)) {
        std::cerr << "quillora-relay: there is already a team " << name << "\n";
        return 1;
    }
    store.add_team(name, usd_to_nanos(parse_usd(*cap)), wall_time());
    std::cerr << "Team " << name << " added; each member may spend $" << *cap << " a day.\n";
    return 0;
}

int code_add(RelayStore& store, const Args& a) {
    expect_only(a, {"--config", "--database", "--holder", "--admin"}, 3);
    auto holder = a.option("--holder");
    if (!holder || holder->empty()) throw UsageError("code add needs --holder NAME");
    auto team = store.team(a.words[2]);
    if (!team) {
        std::cerr << "quillora-relay: there is no team " << a.words[2] << "\n";
        return 1;
    }
    NewCode c;
    c.team_id = team->id;
    c.holder = *holder;
    c.admin = a.flags.count("--admin") > 0;
    c.created = wall_time();
    // Only the hash is stored; the plain code goes alone to standard output so a script can
    // capture it.
    std::string code = new_team_code();
    c.hash = code_hash(code);
    int64_t id = store.add_code(c);
    std::cout << code << std::endl;
    std::cerr << "Code " << id << " for " << *holder << " (" << team->name << ", "
              << (c.admin ? "administrator" : "member")
              << "). It is shown only now; the relay keeps just its hash.\n";
    return 0;
}

int code_disable(RelayStore& store, const Args& a) {
    expect_only(a, {"--config", "--database"}, 3);
    const std::string& which = a.words[2];
    std::optional<CodeRow> row;
    // All digits means an id; anything else is taken as the code itself and looked up by its hash.
    // Generated codes start with "qr_", so they never look like an id. A digit string too big for
    // stoll throws, which relay_main reports with status 1.
    if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos) {
        row = store.code_by_id(std::stoll(which));
    } else {
        row = store.code_by_hash(code_hash(which));
    }
    // A missing code and a failed disable get the same message and status 1.
    if (!row || !store.disable_code(row->id)) {
        std::cerr << "quillora-relay: no such code\n";
        return 1;
    }
    std::cerr << "Code " << row->id << " of " << row->holder << " (" << row->team << ") is disabled.\n";
    return 0;
}

int usage(RelayStore& store, const Args& a) {
    expect_only(a, {"--config", "--database", "--team", "--day"}, 1);
    // The --day text is passed to the store as given; only the default is computed, as today's UTC
    // day.
    std::string day = a.option("--day").value_or(utc_day(wall_time()));
    std::vector<TeamRow> teams;
    if (auto name = a.option("--team")) {
        auto t = store.team(*name);
        if (!t) {
            std::cerr << "quillora-relay: there is no team " << *name << "\n";
            return 1;
        }
        teams.push_back(*t);
    } else {
        teams = store.teams();
    }
    // The header's column widths match the row format below.
    std::printf("%-10s  %-16s  %4s  %-24s  %-6s  %10s  %10s  %6s  %s\n", "day", "team", "id", "holder", "role",
                "used_usd", "cap_usd", "calls", "state");
    for (const TeamRow& t : teams) {
        for (const MemberUse& m : store.members(t.id, day)) {
            std::printf("%-10s  %-16s  %4lld  %-24s  %-6s  %10.6f  %10.2f  %6lld  %s\n", day.c_str(), t.name.c_str(),
                        static_cast<long long>(m.code.id), m.code.holder.c_str(), m.code.admin ? "admin" : "member",
                        nanos_to_usd(m.use.booked), nanos_to_usd(m.code.cap), static_cast<long long>(m.use.calls),
                        m.code.disabled ? "disabled" : "active");
        }
    }
    return 0;
}

}  // namespace

int relay_main(int argc, char** argv) {
    try {
        Args a = parse_args(argc, argv);
        // "help" ends with 0; no command at all ends with 2.
        if (a.words.empty() || a.words[0] == "help" || a.options.count("--help")) {
            std::cerr << USAGE;
            return a.words.empty() ? 2 : 0;
        }
        std::optional<std::filesystem::path> config_file;
        // --config wins over the environment variable, and an empty variable counts as unset.
        if (auto c = a.option("--config")) {
            config_file = *c;
        } else if (const char* env = std::getenv("QUILLORA_RELAY_CONFIG"); env && *env) {
            config_file = env;
        }
        RelayConfig config = load_relay_config(config_file);
        // Applied after load_relay_config, so --database overrides both the file and
        // QUILLORA_RELAY_DATABASE.
        if (auto db = a.option("--database")) config.database = *db;

        const std::string& command = a.words[0];
        if (command == "serve") return serve(config, a);
        const std::string sub = a.words.size() > 1 ? a.words[1] : "";
        // The store returned by open_relay_store is a temporary that lives until the command
        // returns, then is released.
        if (command == "team" && sub == "add") return team_add(*open_relay_store(config.database), a);
        if (command == "code" && sub == "add") return code_add(*open_relay_store(config.database), a);
        if (command == "code" && sub == "disable") return code_disable(*open_relay_store(config.database), a);
        if (command == "usage") return usage(*open_relay_store(config.database), a);
        throw UsageError("unknown command");
    } catch (const UsageError& e) {
        std::cerr << "quillora-relay: " << e.what() << "\n" << USAGE;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "quillora-relay: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace relay
