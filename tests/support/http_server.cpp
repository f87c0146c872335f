/*
 * Binds a listening socket to a free loopback port and runs an accept thread that polls every 100
 * ms so it notices stopping_. Each accepted connection gets its own worker thread running serve.
 * serve parses requests on a kept-alive connection and records each under mu_. It then calls the
 * handler copied under the lock and writes a reply shaped by its Behaviour. stop() runs once: it
 * closes the listener, joins the acceptor, shuts down open connections to wake their workers, and
 * joins them.
 */
#include "support/http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "util/text.h"

std::string HttpRequest::header(const std::string& lower_name) const {
    // The name must already be lower-case, since serve stores header names lower-cased; a missing
    // header gives "".
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
}

HttpResponse HttpResponse::json(int status, const std::string& body) {
    return text(status, body, "application/json");
}

HttpResponse HttpResponse::text(int status, const std::string& body, const std::string& type) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    // Only the type is set here; serve adds Content-Length when it writes the reply.
    r.headers.emplace_back("Content-Type", type);
    return r;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, after port_ is known and the socket is listening.
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

std::string LoopbackHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void LoopbackHttpServer::set_handler(Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(handler);
}

void LoopbackHttpServer::stop() {
    // The exchange makes a second call, such as the destructor after an explicit stop, return at
    // once.
    if (stopping_.exchange(true)) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Shutting a connection down makes a blocked recv return 0, so its worker reaches done;
        // hanging workers also poll stopping_ every 50 ms.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // No lock is needed here: the acceptor has been joined, so workers_ no longer grows.
    for (auto& t : workers_)
        if (t.joinable()) t.join();
}

void LoopbackHttpServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The timeout lets the loop recheck stopping_ even when nobody connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mu_);
        open_fds_.push_back(fd);
        // Finished workers stay in workers_ until stop joins them.
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {
bool send_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        // Codes not listed get a generic word, while the number itself still goes out as given.
        default: return "Status";
    }
}
}  // namespace

void LoopbackHttpServer::serve(int fd) {
    std::string buf;
    char chunk[8192];
    auto read_more = [&]() -> bool {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<size_t>(n));
        return true;
    };
    // Keep-alive: serve requests on this connection until the client closes it.
    while (!stopping_) {
        size_t head_end;
        // Reads until the blank line that ends the header block.
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
            if (!read_more()) goto done;
        {
            HttpRequest req;
            auto lines = split(buf.substr(0, head_end), '\n');
            auto first = split(trim(lines[0]), ' ');
            // The request line is split on spaces; missing parts become "".
            req.method = first.size() > 0 ? first[0] : "";
            req.path = first.size() > 1 ? first[1] : "";
            for (size_t i = 1; i < lines.size(); ++i) {
                auto colon = lines[i].find(':');
                if (colon == std::string::npos) continue;
                // Names are lower-cased and values trimmed; a repeated header keeps its last
                // value, and lines without a colon are skipped.
                req.headers[lower_ascii(trim(lines[i].substr(0, colon)))] = trim(lines[i].substr(colon + 1));
            }
            size_t want = 0;
            // Without Content-Length the body is empty.
            if (auto cl = req.header("content-length"); !cl.empty()) want = std::stoul(cl);
            // Drops the head and its four-byte terminator: with head_end 100, bytes 0 to 103 go,
            // leaving the body and any pipelined request.
            buf.erase(0, head_end + 4);
            while (buf.size() < want)
                if (!read_more()) goto done;
            req.body = buf.substr(0, want);
            // Leftover bytes stay in buf as the start of the next request on this connection.
            buf.erase(0, want);

            Handler h;
            {
                std::lock_guard<std::mutex> lock(mu_);
                requests_.push_back(req);
                // The request is recorded before the handler runs. The handler is copied, so
                // set_handler during a call affects only later requests, and it runs without the
                // lock.
                h = handler_;
            }
            HttpResponse res = h ? h(req) : HttpResponse::text(404, "no handler");
            using B = HttpResponse::Behaviour;
            if (res.behaviour == B::close_silently) goto done;
            if (res.behaviour == B::hang) {
                while (!stopping_) {
                    pollfd p{fd, POLLIN, 0};
                    // Waits until the peer closes (recv returns 0) or the server stops.
                    if (::poll(&p, 1, 50) > 0 && ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) == 0) break;
                }
                goto done;
            }
            // For normal replies the delay comes before anything is sent; slow_body uses it per
            // byte instead.
            if (res.behaviour == B::normal && res.delay.count() > 0) std::this_thread::sleep_for(res.delay);
            std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
            for (auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
            head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
            // The header still counts the whole body: for 10 bytes it says 10 and 5 are sent
            // before closing.
            if (res.behaviour == B::truncate_body) head += "Connection: close\r\n";
            head += "\r\n";
            if (!send_all(fd, head.data(), head.size())) goto done;
            if (res.behaviour == B::truncate_body) {
                send_all(fd, res.body.data(), res.body.size() / 2);
                goto done;
            }
            if (res.behaviour == B::slow_body) {
                for (char c : res.body) {
                    if (stopping_ || !send_all(fd, &c, 1)) goto done;
                    std::this_thread::sleep_for(res.delay);
                }
                // After a slow body the connection stays open for the next request.
                continue;
            }
            if (!send_all(fd, res.body.data(), res.body.size())) goto done;
        }
    }
done:
    ::shutdown(fd, SHUT_RDWR);
    // The fd leaves open_fds_ and is closed under the lock, so stop never shuts down a descriptor
    // number that has already been reused.
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
}

// Binds a free loopback port without listening, then closes it; connecting there is refused unless
// something else takes the port in the meantime.
int refused_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}
