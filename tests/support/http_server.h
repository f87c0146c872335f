#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests that play the relay, OpenRouter or
// a model host. One connection at a time is enough for a client under test, but
// each connection is served on its own thread so a hanging reply never blocks the
// next test step.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpRequest {
    std::string method;
    std::string path;  // with the query string
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string header(const std::string& lower_name) const;
};

struct HttpResponse {
    enum class Behaviour {
        normal,            // send status, headers and body
        close_silently,    // close the connection without answering
        hang,              // keep the connection open and never answer (until the server stops)
        truncate_body,     // announce Content-Length of the whole body, send only half, close
        slow_body,         // send the headers at once, then the body a byte per `delay`
    };
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
    Behaviour behaviour = Behaviour::normal;
    std::chrono::milliseconds delay{0};  // wait before answering (normal) or per byte (slow_body)

    static HttpResponse json(int status, const std::string& body);
    static HttpResponse text(int status, const std::string& body, const std::string& type = "text/plain");
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    std::string url() const;  // http://127.0.0.1:<port>
    std::vector<HttpRequest> requests() const;
    void set_handler(Handler handler);
    void stop();

private:
    void accept_loop();
    void serve(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    Handler handler_;
    std::vector<HttpRequest> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 that refuses connections (bound, never listened on, then closed).
int refused_loopback_port();
