#pragma once
// The relay's HTTP interface: the chat, holder, team-list, version and
// administrators' endpoints, wired onto a cpp-httplib server. Handlers run on the
// server's worker threads, many at once; they share only the read-only
// configuration and the store, which locks for itself.
#include <functional>
#include <memory>
#include <string>

#include "relay/relay_config.h"
#include "relay/relay_store.h"

namespace httplib {
class Server;
}

namespace relay {

// Bodies larger than this are refused with 413.
inline constexpr size_t MAX_BODY_BYTES = 1024 * 1024;

struct RelayServerOptions {
    // Wall-clock seconds since 1970: the day of the cap and the minute of the rate
    // limit, shared with other instances through the store.
    std::function<double()> wall_now;
    // Where one line per request goes (never a header, a code or a key).
    std::function<void(const std::string&)> log;
};

class RelayServer {
public:
    RelayServer(const RelayConfig& config, RelayStore& store, RelayServerOptions options = {});
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Binds to the configured address (port 0: any free port); the bound port. Throws
    // when the address cannot be taken or the certificate cannot be loaded.
    int bind();
    // Serves until stop(); call after bind().
    void serve();
    // From any thread.
    void stop();

private:
    void install_routes();

    const RelayConfig& config_;
    RelayStore& store_;
    RelayServerOptions options_;
    std::unique_ptr<httplib::Server> http_;
    int listen_fd_ = -1;
};

}  // namespace relay
