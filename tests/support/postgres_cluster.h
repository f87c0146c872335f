#pragma once
// A throw-away PostgreSQL cluster for tests, from Debian's server programs (under
// /usr/lib/postgresql/<version>/bin, not on PATH). The server refuses to run as
// root, so under root the cluster belongs to the `postgres` system user. It listens
// on 127.0.0.1 only, trusts local connections and is removed when it stops. A fresh
// cluster folder kept in the build folder serves as the template of each new one.
// Use from the test's main thread.
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

class PostgresCluster {
public:
    // Starts the cluster; available() tells whether that worked and why() why not.
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Whether Debian's server programs are there at all; without them the tests
    // that need a cluster are skipped, with them a cluster that fails to start is a failure.
    bool installed() const { return !bin_.empty(); }
    bool available() const { return running_; }
    const std::string& why() const { return why_; }
    // A new empty database; its postgres:// address.
    std::string new_database();

    // One cluster per test program, started at the first call and stopped at exit.
    static PostgresCluster& shared();

private:
    std::vector<std::string> as_owner(std::vector<std::string> argv) const;
    std::vector<std::string> initdb_command(const std::string& data) const;
    // A copy of the build folder's template cluster into data_ (made on first use).
    bool copy_template();

    std::unique_ptr<TempDir> dir_;
    std::string bin_;
    std::string data_;
    int port_ = 0;
    int databases_ = 0;
    bool running_ = false;
    std::string why_;
};
