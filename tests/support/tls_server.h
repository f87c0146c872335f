#pragma once
// An HTTPS server on loopback for tests: `openssl s_server -HTTP` serving the files
// of a folder, each holding a whole HTTP reply, with a self-signed certificate made
// for 127.0.0.1. Used from the test's thread.
#include <filesystem>
#include <string>
#include <sys/types.h>

#include "support/temp_dir.h"

// Whether the openssl command is there to make certificates and serve.
bool openssl_available();

// A self-signed certificate for 127.0.0.1 (its own CA) as `dir`/`name`.pem and its
// key as `name`-key.pem; false when openssl failed.
bool make_certificate(const std::filesystem::path& dir, const std::string& name);

class TlsServer {
public:
    // Serves `dir` on 127.0.0.1:`port` with `dir`/server.pem and server-key.pem.
    TlsServer(const TempDir& dir, int port);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
    // Started and accepting connections.
    bool started() const;

private:
    pid_t pid_ = -1;
    int port_;
};

// Whether something accepts connections on 127.0.0.1:`port`.
bool loopback_accepts(int port);
