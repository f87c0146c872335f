/*
 * Runs a quillora-relay as a child process for one test. The constructor writes the configuration,
 * starts `serve` on a port the system picks and blocks until the relay reports that port in a
 * file. admin() runs the same binary once, synchronously, with the same configuration file and
 * database, so teams and codes added through add_team() and add_code() land in the database the
 * running server uses. The server's standard error is appended to relay.log, which log() reads
 * back for failure messages.
 */
#include "support/relay_process.h"

#include <stdexcept>

#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"
#include "util/text.h"

RelayProcess::RelayProcess(std::filesystem::path folder, const Json& config, std::string database)
    : folder_(std::move(folder)), database_(std::move(database)) {
    std::filesystem::create_directories(folder_);
    config_file_ = folder_ / "relay.json";
    write_file_atomic(config_file_, dump_json(config), 0600);
    const auto port_file = folder_ / "relay.port";
    // A port file left over from an earlier relay in the same folder would end the wait below at
    // once with an old port, so it is removed before the start.
    std::filesystem::remove(port_file);
    ProcessOptions o;
    o.env["RELAY_LOG"] = (folder_ / "relay.log").string();
    o.env["QUILLORA_RELAY_UPSTREAM_KEY"] = std::nullopt;
    // The shell appends standard error to the log named in RELAY_LOG, then execs the relay in its
    // own place ("$0" is binary(), "$@" the rest), so the background process is the relay itself;
    // the path travels in the environment rather than being quoted into the script.
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$RELAY_LOG\"", binary(), "--config",
                                 config_file_.string(), "--database", database_, "serve", "--listen", "127.0.0.1:0",
                                 "--port-file", port_file.string()},
        o);
    // Waits up to 20 s for the relay to exit or to finish a line in the port file; waiting for the
    // newline keeps a half-written number from being parsed.
    bool up = wait_for([&] { return !process_->running() || read_file(port_file).value_or("").find('\n') != std::string::npos; },
                       std::chrono::seconds(20));
    // A relay that exited and one that never wrote its port both throw, with the log so far as the
    // reason.
    if (!up || !process_->running()) throw std::runtime_error("quillora-relay did not start: " + log());
    port_ = std::stoi(trim(*read_file(port_file)));
}

RelayProcess::~RelayProcess() { stop(); }

void RelayProcess::stop() {
    if (process_) process_->stop();
}

std::string RelayProcess::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string RelayProcess::log() const { return read_file(folder_ / "relay.log").value_or(""); }

std::string RelayProcess::binary() { return std::string(QUILLORA_BINARY_DIR) + "/src/relay/quillora-relay"; }

ProcessResult RelayProcess::admin(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {binary(), "--config", config_file_.string(), "--database", database_};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.env["QUILLORA_RELAY_UPSTREAM_KEY"] = std::nullopt;
    o.timeout = std::chrono::milliseconds(30000);
    return run_process(argv, o);
}

void RelayProcess::add_team(const std::string& name, double cap_usd) const {
    // std::to_string on a double writes six decimals, so a cap of 2.5 is passed as "2.500000".
    ProcessResult r = admin({"team", "add", name, "--cap-usd", std::to_string(cap_usd)});
    if (r.exit_code != 0) throw std::runtime_error("team add failed: " + r.err);
}

std::string RelayProcess::add_code(const std::string& team, const std::string& holder, bool is_admin) const {
    std::vector<std::string> args = {"code", "add", team, "--holder", holder};
    if (is_admin) args.push_back("--admin");
    ProcessResult r = admin(args);
    if (r.exit_code != 0) throw std::runtime_error("code add failed: " + r.err);
    // The relay prints the new code on standard output; trimming drops the trailing newline.
    return trim(r.out);
}
