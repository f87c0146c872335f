/*
 * Performs single libcurl exchanges and checks URLs. http_request validates the headers, sets
 * every option through Options so that any refused setting stops the request, then lets on_data
 * store the received bytes into a Sink (a string or a file) while on_xfer watches Progress for
 * stalls and forwards progress to the caller. Exceptions raised inside those C callbacks are kept
 * in exception_ptr fields and rethrown once curl_easy_perform has returned. global_init runs
 * curl_global_init once before any handle or version query. url_is_https_or_loopback parses with
 * libcurl's URL API and accepts http only for a loopback host.
 */
#include "util/http.h"

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>

#include "util/text.h"

namespace {
bool starts_with_https(const std::string& url) { return lower_ascii(url.substr(0, 8)) == "https://"; }

void global_init() {
    static std::once_flag once;
    // call_once makes the one-time libcurl setup happen exactly once, whichever thread calls
    // first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// on_data uses file when set, else memory; write_failed covers only the file path.
struct Sink {
    std::string* memory = nullptr;
    FILE* file = nullptr;
    bool write_failed = false;
    std::exception_ptr error;  // thrown while storing; rethrown once libcurl returned
};

// Returning fewer bytes than given makes libcurl abort the transfer with a write error, which
// http_request then reports.
size_t on_data(char* ptr, size_t size, size_t n, void* user) noexcept {
    auto* sink = static_cast<Sink*>(user);
    size_t len = size * n;
    if (sink->file) {
        if (std::fwrite(ptr, 1, len, sink->file) != len) {
            sink->write_failed = true;
            return 0;
        }
        return len;
    }
    try {
        sink->memory->append(ptr, len);
    } catch (...) {
        sink->error = std::current_exception();
        return 0;
    }
    return len;
}

// Ends the exchange when no byte has moved either way for `idle_limit`. libcurl's own
// low-speed check averages over a window of several seconds, so right after a request
// body went out it let a silent server hold the caller for that much longer.
struct Progress {
    const std::function<bool(uint64_t, uint64_t)>* user = nullptr;
    std::chrono::duration<double> idle_limit{0};
    // Start at -1 so the first callback always counts as movement and resets the idle clock.
    curl_off_t last_dl = -1, last_ul = -1;
    std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
    bool idle_timeout = false;
    // What the caller's callback threw: an exception must not unwind through libcurl's
    // C frames, so the transfer is aborted and it is rethrown after curl_easy_perform.
    std::exception_ptr error;
};

int on_xfer(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) noexcept {
    auto* p = static_cast<Progress*>(data);
    auto now = std::chrono::steady_clock::now();
    // Any change in either counter restarts the idle clock. With idle_limit 15 s, a call whose
    // counters have not moved for 16 s returns 1 and libcurl aborts.
    if (dlnow != p->last_dl || ulnow != p->last_ul) {
        p->last_dl = dlnow;
        p->last_ul = ulnow;
        p->last_move = now;
    } else if (now - p->last_move > p->idle_limit) {
        p->idle_timeout = true;
        return 1;
    }
    if (!p->user) return 0;
    try {
        // The caller's false, like an exception, becomes 1, which aborts the transfer.
        return (*p->user)(static_cast<uint64_t>(dlnow), static_cast<uint64_t>(dltotal)) ? 0 : 1;
    } catch (...) {
        p->error = std::current_exception();
        return 1;
    }
}

struct CurlCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;
using FileHandle = std::unique_ptr<FILE, FileClose>;

// Collects the first failing curl_easy_setopt: a request whose options did not all
// take (above all the protocol restriction) is never performed.
class Options {
public:
    // Wraps the handle only; it owns nothing and frees nothing.
    explicit Options(CURL* curl) : curl_(curl) {}
    template <typename T>
    void set(CURLoption option, T value) {
        CURLcode rc = curl_easy_setopt(curl_, option, value);
        // Later errors are ignored so the message names the first option that failed.
        if (rc != CURLE_OK && first_error_ == CURLE_OK) first_error_ = rc;
    }
    CURLcode first_error() const { return first_error_; }

private:
    CURL* curl_;
    CURLcode first_error_ = CURLE_OK;
};
}  // namespace

std::optional<std::string> default_ca_file() {
    global_init();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // libcurl may report no built-in CA file, or an empty path; both give nothing.
    if (info && info->cainfo && *info->cainfo) return std::string(info->cainfo);
    return std::nullopt;
}

std::optional<std::string> effective_ca_file() {
    // A set but empty SSL_CERT_FILE is ignored, falling back to libcurl's default.
    if (const char* env = std::getenv("SSL_CERT_FILE"); env && *env) return std::string(env);
    return default_ca_file();
}

std::string curl_version_text() {
    global_init();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::string s = "libcurl ";
    // Writes "?" when libcurl gives no version string; the TLS library is added in parentheses
    // only when reported.
    s += info && info->version ? info->version : "?";
    if (info && info->ssl_version) {
        s += " (";
        s += info->ssl_version;
        s += ")";
    }
    return s;
}

HttpResult http_request(const HttpOptions& o) {
    global_init();
    HttpResult result;
    for (const auto& [k, v] : o.headers) {
        // Checking name and value joined catches a CR or LF in either with one search.
        if ((k + v).find_first_of("\r\n") != std::string::npos) {
            // The value is not quoted: it may be a secret.
            result.error = "header " + k + " contains a line break";
            return result;
        }
    }
    // Everything libcurl holds a pointer to outlives the handle.
    char errbuf[CURL_ERROR_SIZE] = {0};
    Sink sink;
    sink.memory = &result.body;
    Progress progress;
    progress.idle_limit = std::chrono::duration<double>(o.timeout_s);
    if (o.on_progress) progress.user = &o.on_progress;
    FileHandle file;
    HeaderList headers;
    CurlHandle handle(curl_easy_init());
    if (!handle) {
        result.error = "cannot start an HTTP session";
        return result;
    }
    CURL* curl = handle.get();
    // The file is opened, and truncated, before any byte arrives, so a failed request still leaves
    // it empty.
    if (o.body_file) {
        file.reset(std::fopen(o.body_file->c_str(), "wb"));
        if (!file) {
            result.error = "cannot write " + o.body_file->string();
            return result;
        }
        sink.file = file.get();
    }
    for (const auto& [k, v] : o.headers) {
        // curl_slist_append returns the list head, the same pointer once the list exists, or null
        // on failure with the old list intact; release before reset keeps the list from being
        // freed when it is adopted again.
        curl_slist* grown = curl_slist_append(headers.get(), (k + ": " + v).c_str());
        if (!grown) {
            result.error = "cannot build the request headers";
            return result;
        }
        headers.release();
        headers.reset(grown);
    }

    Options opt(curl);
    opt.set(CURLOPT_URL, o.url.c_str());
    opt.set(CURLOPT_NOSIGNAL, 1L);
    opt.set(CURLOPT_ERRORBUFFER, errbuf);
    // Restricts libcurl to http and https, so no URL can reach file: or another scheme.
    opt.set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves TLS once the exchange started with it.
    opt.set(CURLOPT_REDIR_PROTOCOLS_STR, starts_with_https(o.url) ? "https" : "http,https");
    opt.set(CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
    opt.set(CURLOPT_MAXREDIRS, 10L);
    opt.set(CURLOPT_SSL_VERIFYPEER, 1L);
    // Level 2 requires the certificate to match the host name, not only to chain to a trusted CA.
    opt.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (auto ca = effective_ca_file()) opt.set(CURLOPT_CAINFO, ca->c_str());
    // Rounded up to whole milliseconds: 0.0015 s becomes 2 ms, so a tiny positive timeout never
    // turns into 0.
    long timeout_ms = static_cast<long>(std::ceil(o.timeout_s * 1000.0));
    // The same timeout_s bounds the connection and, through on_xfer, each wait for data.
    opt.set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // No byte for timeout_s seconds ends the exchange (checked in on_xfer).
    opt.set(CURLOPT_NOPROGRESS, 0L);
    opt.set(CURLOPT_XFERINFOFUNCTION, on_xfer);
    opt.set(CURLOPT_XFERINFODATA, &progress);
    if (o.total_timeout_s) opt.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(*o.total_timeout_s * 1000.0)));
    opt.set(CURLOPT_CUSTOMREQUEST, o.method.c_str());
    // With a custom "HEAD" method alone libcurl would still wait for a body; NOBODY makes it read
    // only the headers.
    if (o.method == "HEAD") opt.set(CURLOPT_NOBODY, 1L);
    if (o.body) {
        // libcurl points at the body without copying it; o outlives curl_easy_perform, so the
        // pointer stays valid.
        opt.set(CURLOPT_POSTFIELDS, o.body->data());
        opt.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body->size()));
    }
    if (headers) opt.set(CURLOPT_HTTPHEADER, headers.get());
    opt.set(CURLOPT_WRITEFUNCTION, on_data);
    opt.set(CURLOPT_WRITEDATA, &sink);
    if (opt.first_error() != CURLE_OK) {
        result.error = std::string("cannot set up the HTTP request: ") + curl_easy_strerror(opt.first_error());
        return result;
    }

    CURLcode rc = curl_easy_perform(curl);
    // Callback exceptions take precedence over every other outcome; the unique_ptr members still
    // close the file and the handle while they unwind.
    if (progress.error) std::rethrow_exception(progress.error);
    if (sink.error) std::rethrow_exception(sink.error);
    // release hands the FILE to fclose so the destructor does not close it again; a failed close
    // may mean buffered bytes were lost, so it counts as a write failure.
    if (file && std::fclose(file.release()) != 0) sink.write_failed = true;
    // status stays 0 when no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    char* ct = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) result.content_type = ct;
    // A write failure is reported ahead of the libcurl code, since it caused the abort; an idle
    // timeout is named next because libcurl would only report a callback abort.
    if (rc == CURLE_OK && !sink.write_failed) {
        result.transport_ok = true;
    } else if (sink.write_failed) {
        result.error = "cannot write " + (o.body_file ? o.body_file->string() : std::string("the response"));
    } else if (progress.idle_timeout) {
        std::ostringstream what;
        what << "no data for " << o.timeout_s << " s";
        result.error = what.str();
    } else {
        // The error buffer holds libcurl's detailed message when it wrote one, else the generic
        // text for the code.
        result.error = *errbuf ? errbuf : curl_easy_strerror(rc);
    }
    return result;
}

namespace {
bool is_loopback_host(std::string host) {
    if (host == "localhost") return true;
    // libcurl returns an IPv6 host with its brackets, e.g. "[::1]"; only ::1 itself is loopback.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr a6{};
        return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&a6);
    }
    in_addr a4{};
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}
}  // namespace

bool url_is_https_or_loopback(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = false;
    char* scheme = nullptr;
    char* host = nullptr;
    // Anything libcurl cannot parse, or a URL without a scheme or host, gives false.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string s = lower_ascii(scheme);
        ok = s == "https" || (s == "http" && is_loopback_host(lower_ascii(host)));
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    return ok;
}
