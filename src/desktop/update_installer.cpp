/*
 * Downloads, verifies and stages a release, then starts a detached script that swaps it in.
 * install_release checks the request and fetches the archive and its ".sig" into a work folder
 * beside the install folder. It unpacks only after the signature matches, checks that the unpacked
 * program reports the expected version, then writes and starts the swap script. WorkFolder removes
 * the folder on every early return. Each failure prints its detail to standard error through fail
 * and returns a fixed message.
 */
#include "desktop/update_installer.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "desktop/install_folder.h"
#include "desktop/update_archive.h"
#include "desktop/update_signature.h"
#include "desktop/update_swap.h"
#include "util/fs_atomic.h"
#include "util/http.h"
#include "util/process.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {
constexpr uint64_t kMaxSignatureBytes = 4096;

// The work folder, removed with everything in it unless kept for the swap.
class WorkFolder {
public:
    explicit WorkFolder(const fs::path& parent) {
        std::string tmpl = (parent / "quillora-update-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which
        // install_release reports.
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~WorkFolder() {
        if (!keep_ && !path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return path_; }
    void keep() { keep_ = true; }

private:
    fs::path path_;
    bool keep_ = false;
};

UpdateOutcome fail(const char* message, const std::string& detail) {
    std::fprintf(stderr, "update: %s\n", detail.c_str());
    return {false, message};
}

HttpOptions download_options(const UpdateRequest& r, const std::string& url, uint64_t limit) {
    HttpOptions o;
    o.url = url;
    o.follow_redirects = true;
    o.timeout_s = r.idle_timeout_s;
    o.total_timeout_s = r.total_timeout_s;
    // The progress check answers true only while both the received and the announced byte counts
    // stay within limit.
    o.on_progress = [limit](uint64_t now, uint64_t total) { return now <= limit && total <= limit; };
    return o;
}
}  // namespace

UpdateOutcome install_release(const UpdateRequest& r) {
    // Without an install folder, no download is tried.
    if (!r.install_folder) return {false, UPDATE_PACKAGED_ONLY};
    auto key = parse_update_key(r.public_key_hex);
    if (!key) return fail(UPDATE_DAMAGED, "this build has no update key");
    if (r.url.empty() || !url_is_https_or_loopback(r.url))
        return fail(UPDATE_DOWNLOAD_FAILED, "refused address " + r.url);

    std::error_code ec;
    fs::path app = fs::weakly_canonical(*r.install_folder, ec);
    if (ec) app = *r.install_folder;
    // The work folder is created in the install folder's parent.
    WorkFolder work(app.parent_path());
    if (work.path().empty()) return fail(UPDATE_DOWNLOAD_FAILED, "cannot create a work folder beside " + app.string());
    // Canonical, so libarchive's link checks do not trip over a linked parent.
    fs::path dir = fs::canonical(work.path(), ec);
    if (ec) return fail(UPDATE_DOWNLOAD_FAILED, "work folder vanished");

    fs::path archive = dir / "quillora.tar.gz";
    HttpOptions get = download_options(r, r.url, r.max_archive_bytes);
    get.body_file = archive;
    HttpResult got = http_request(get);
    if (!got.transport_ok || got.status < 200 || got.status >= 300)
        return fail(UPDATE_DOWNLOAD_FAILED, got.transport_ok ? "HTTP " + std::to_string(got.status) : got.error);
    // The size is checked again after the download. file_size errors are caught through ec, so a
    // missing archive also fails here.
    if (fs::file_size(archive, ec) > r.max_archive_bytes || ec)
        return fail(UPDATE_DOWNLOAD_FAILED, "archive larger than the limit");

    HttpResult sig = http_request(download_options(r, r.url + ".sig", kMaxSignatureBytes));
    // A transport failure or a server error (5xx) counts as a failed download. Any other answer
    // outside 2xx, such as 404, marks the release as damaged.
    if (!sig.transport_ok || sig.status >= 500)
        return fail(UPDATE_DOWNLOAD_FAILED, "signature: " + (sig.transport_ok ? "HTTP " + std::to_string(sig.status) : sig.error));
    if (sig.status < 200 || sig.status >= 300)
        return fail(UPDATE_DAMAGED, "signature: HTTP " + std::to_string(sig.status));
    // Only a verified archive is ever unpacked.
    if (!signature_matches(archive, sig.body, *key)) return fail(UPDATE_DAMAGED, "the signature does not match");

    // Unpacked content may reach four times the archive limit: a 500 MiB limit allows 2000 MiB.
    UnpackResult unpacked = unpack_release(archive, dir, 4 * r.max_archive_bytes);
    if (!unpacked.ok) return fail(UPDATE_DAMAGED, unpacked.error);
    fs::remove(archive, ec);
    fs::path fresh = dir / "quillora";
    fs::path exe = install_executable(fresh);
    if (!fs::is_directory(fresh / "share" / "quillora", ec) || !fs::is_regular_file(exe, ec) ||
        ::access(exe.c_str(), X_OK) != 0)
        return fail(UPDATE_DAMAGED, "the archive holds no program");
    CaptureResult answered = run_and_capture({exe.string(), "--version"}, r.version_timeout_s);
    // The new program must exit with 0, and its trimmed --version output must equal the requested
    // version exactly.
    if (answered.exit_code != 0 || trim(answered.out) != r.version)
        return fail(UPDATE_DAMAGED, "the new program answers version \"" + trim(answered.out) + "\", not " + r.version);

    fs::path script = dir / "swap.sh";
    try {
        write_file_atomic(script, swap_script({r.agent_pid, app, dir, fresh}), 0755);
    } catch (const std::exception& e) {
        return fail(UPDATE_NOT_STARTED, e.what());
    }
    StartResult started = start_detached({"/bin/bash", script.string()});
    if (!started.ok) return fail(UPDATE_NOT_STARTED, started.error);
    // The folder is kept only once the script has started, since the script and the new program
    // live in it; every earlier return removes it.
    work.keep();
    return {true, UPDATE_INSTALLING};
}
