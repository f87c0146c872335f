#pragma once
// One HTTP(S) exchange over libcurl. Certificates are always verified, against the
// CA file in SSL_CERT_FILE when set (the entry's CA setup puts the program's own
// there), else libcurl's default. Any thread may call these.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct HttpOptions {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // Bounds the connection and every wait for data, not the whole exchange, so a
    // slow but moving download is not cut off. The wait is checked about once a
    // second, so it may run up to a second over.
    double timeout_s = 15.0;
    // Bounds the whole exchange when set.
    std::optional<double> total_timeout_s;
    bool follow_redirects = false;
    // Stream the body into this file instead of memory.
    std::optional<std::filesystem::path> body_file;
    // Called as data arrives (bytes so far, total or 0 when unknown); false aborts.
    // What it throws aborts the transfer and comes out of http_request.
    std::function<bool(uint64_t, uint64_t)> on_progress;
};

struct HttpResult {
    bool transport_ok = false;  // a complete HTTP response arrived
    long status = 0;            // final status after redirects
    std::string body;           // empty when streamed to a file
    std::string content_type;
    std::string error;          // what went wrong when !transport_ok
};

// Header names or values holding a line break are refused (transport failure),
// so no value can smuggle in a header of its own.
HttpResult http_request(const HttpOptions& options);

// True for an https URL, or an http URL whose host is this machine (localhost,
// 127.0.0.0/8, ::1): the only places a bearer secret may be sent.
bool url_is_https_or_loopback(const std::string& url);

// CA file in effect: SSL_CERT_FILE when set and non-empty, else libcurl's default.
std::optional<std::string> effective_ca_file();
// libcurl's built-in default CA file, if it has one.
std::optional<std::string> default_ca_file();
// "libcurl 7.88.1 (OpenSSL/3.0.x)".
std::string curl_version_text();
