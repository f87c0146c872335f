#pragma once
// A real quillora-relay process for tests and benchmarks: writes its configuration
// file (mode 0600) into a folder, starts `serve` on a free loopback port and stops
// it at destruction. Its log (standard error) goes to a file in the same folder.
// Use from one thread.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "util/json.h"

class RelayProcess {
public:
    // `database` is a SQLite file path or a postgres:// address. Throws when the
    // relay does not come up within a few seconds.
    RelayProcess(std::filesystem::path folder, const Json& config, std::string database);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    std::string url() const;  // http://127.0.0.1:<port>
    std::string log() const;
    bool running() { return process_ && process_->running(); }
    void stop();

    static std::string binary();
    // The relay's command line with this relay's configuration and database.
    ProcessResult admin(const std::vector<std::string>& args) const;
    void add_team(const std::string& name, double cap_usd) const;
    // The new code as printed.
    std::string add_code(const std::string& team, const std::string& holder, bool admin = false) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path config_file_;
    std::string database_;
    int port_ = 0;
    std::unique_ptr<BackgroundProcess> process_;
};
