#include "audio/model_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "audio/whisper_model.h"
#include "data/paths.h"
#include "data/settings.h"
#include "util/digest.h"
#include "util/fs_atomic.h"
#include "util/http.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

// Set only by ScopedModelDigestsForTests.
std::atomic<const ModelDigests*> digests_in_use{nullptr};

const ModelDigests& model_digests() {
    const ModelDigests* d = digests_in_use.load();
    return d ? *d : published_model_digests();
}

// The repository of whisper.cpp's ggml conversions, as the hub's cache names it.
constexpr const char* kHubRepoFolder = "models--ggerganov--whisper.cpp";

// The name comes from the settings file and ends up in paths and a URL: only the
// characters of real model names ("base.en", "large-v3-turbo").
void check_name(const std::string& name) {
    const bool ok = !name.empty() && name.size() <= 64 && name.front() != '.' && name.find("..") == std::string::npos &&
                    std::all_of(name.begin(), name.end(), [](unsigned char c) {
                        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                               c == '-' || c == '_';
                    });
    if (!ok) throw std::runtime_error("invalid voice model name \"" + name + "\"");
}

// The 8-bit file first: that is the one the program is meant to run.
std::vector<std::string> file_names(const std::string& name) {
    return {"ggml-" + name + "-q8_0.bin", "ggml-" + name + ".bin"};
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Where the hub's tools keep their per-user cache: HF_HUB_CACHE, else HF_HOME/hub,
// else $XDG_CACHE_HOME/huggingface/hub, else ~/.cache/huggingface/hub.
fs::path hub_cache_dir() {
    if (auto v = env("HF_HUB_CACHE"); !v.empty()) return v;
    if (auto v = env("HF_HOME"); !v.empty()) return fs::path(v) / "hub";
    if (auto v = env("XDG_CACHE_HOME"); !v.empty()) return fs::path(v) / "huggingface" / "hub";
    return home_dir() / ".cache" / "huggingface" / "hub";
}

// Snapshot folders, the one refs/main points at first.
std::vector<fs::path> hub_snapshots() {
    const fs::path repo = hub_cache_dir() / kHubRepoFolder;
    std::vector<fs::path> snapshots;
    std::error_code ec;
    std::string main_rev = trim(read_file(repo / "refs" / "main").value_or(""));
    const bool main_ok = !main_rev.empty() && main_rev.find('/') == std::string::npos && main_rev.find("..") == std::string::npos;
    if (main_ok) snapshots.push_back(repo / "snapshots" / main_rev);
    std::vector<fs::path> others;
    for (fs::directory_iterator it(repo / "snapshots", ec), end; !ec && it != end; it.increment(ec)) {
        if (!main_ok || it->path().filename() != main_rev) others.push_back(it->path());
    }
    std::sort(others.begin(), others.end());
    snapshots.insert(snapshots.end(), others.begin(), others.end());
    return snapshots;
}

// A file that passes the structure check; a damaged or half-written one is passed
// over so the next place gets its turn.
std::optional<fs::path> usable(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    try {
        check_whisper_model_file(file);
        return file;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<fs::path> find_in(const fs::path& dir, const std::string& name) {
    for (const auto& f : file_names(name))
        if (auto found = usable(dir / f)) return found;
    return std::nullopt;
}

// Holds an exclusive lock on the models folder: an agent and a self-test that start
// downloading the same model at once must not write the same .part file.
class FolderLock {
public:
    explicit FolderLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
};

std::string base_url() {
    const Json cfg = load_config();
    std::string url = default_config()["model_url"].get<std::string>();
    if (auto it = cfg.find("model_url"); it != cfg.end() && it->is_string() && !trim(it->get<std::string>()).empty())
        url = trim(it->get<std::string>());
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

fs::path download(const std::string& name, const fs::path& models,
                  const std::function<void(const std::string&)>& on_status) {
    const std::string what = "voice model (" + name + ")…";
    if (on_status) on_status("Downloading " + what);
    const std::string base = base_url();
    const std::string failed = "Could not download the voice model " + name + ": ";
    for (const auto& file : file_names(name)) {
        const std::string url = base + "/" + file;
        const fs::path final_path = models / file;
        RemoveOnExit part{models / (file + ".part")};

        HttpOptions req;
        req.url = url;
        req.follow_redirects = true;
        req.timeout_s = 30.0;
        req.body_file = part.path;
        int shown = -1;
        req.on_progress = [&](uint64_t now, uint64_t total) {
            if (total == 0 || !on_status) return true;
            const int percent = static_cast<int>(std::min<uint64_t>(100, now * 100 / total));
            if (percent != shown) {
                shown = percent;
                on_status("Downloading " + std::to_string(percent) + "% of " + what);
            }
            return true;
        };
        const HttpResult res = http_request(req);
        if (res.transport_ok && res.status == 404) continue;  // no file of that kind: try the next
        if (!res.transport_ok) throw std::runtime_error(failed + res.error + " (" + url + ")");
        if (res.status < 200 || res.status > 299)
            throw std::runtime_error(failed + "the server answered HTTP " + std::to_string(res.status) + " (" + url + ")");
        // A text answer (an error or sign-in page) explains itself best by its type.
        const std::string sent = starts_with(res.content_type, "text/") ? "; the server sent " + res.content_type : "";
        // Checked before the file is parsed at all: a known name gets the known bytes only.
        const ModelDigests& digests = model_digests();
        if (auto known = digests.find(file); known != digests.end()) {
            const auto got = file_sha1_hex(part.path);
            if (!got) throw std::runtime_error(failed + "cannot read the downloaded file " + part.path.string());
            if (*got != known->second)
                throw std::runtime_error(failed + "the file from " + url + " is not the published " + file +
                                         " (SHA-1 " + *got + ", expected " + known->second + sent + ")");
        }
        try {
            WhisperModel::load(part.path);
        } catch (const std::exception& e) {
            // The reason without the name of the .part file, which is gone by then.
            std::string why = e.what();
            if (const std::string prefix = part.path.string() + ": "; starts_with(why, prefix)) why.erase(0, prefix.size());
            throw std::runtime_error(failed + "the file from " + url + " is not a whisper model (" + why + sent + ")");
        }
        std::error_code ec;
        fs::rename(part.path, final_path, ec);
        if (ec) throw std::runtime_error(failed + "cannot save " + final_path.string() + ": " + ec.message());
        part.path.clear();
        return final_path;
    }
    throw std::runtime_error(failed + "the server has no " + file_names(name).front() + " and no " +
                             file_names(name).back() + " (" + base + ")");
}

}  // namespace

const ModelDigests& published_model_digests() {
    // The 8-bit files the program prefers, then the plain files it falls back to (the
    // table whisper.cpp's models README gives).
    static const ModelDigests table = {
        {"ggml-tiny.en-q8_0.bin", "802d6668e7d411123e672abe4cb6c18f12306abb"},
        {"ggml-base-q8_0.bin", "7bb89bb49ed6955013b166f1b6a6c04584a20fbe"},
        {"ggml-base.en-q8_0.bin", "bb1574182e9b924452bf0cd1510ac034d323e948"},
        {"ggml-small.en-q8_0.bin", "9d75ff4ccfa0a8217870d7405cf8cef0a5579852"},
        {"ggml-tiny.bin", "bd577a113a864445d4c299885e0cb97d4ba92b5f"},
        {"ggml-tiny.en.bin", "c78c86eb1a8faa21b369bcd33207cc90d64ae9df"},
        {"ggml-base.bin", "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
        {"ggml-base.en.bin", "137c40403d78fd54d454da0f9bd998f78703390c"},
        {"ggml-small.bin", "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
        {"ggml-small.en.bin", "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022"},
        {"ggml-small.en-tdrz.bin", "b6c6e7e89af1a35c08e6de56b66ca6a02a2fdfa1"},
        {"ggml-medium.bin", "fd9727b6e1217c2f614f9b698455c4ffd82463b4"},
        {"ggml-medium.en.bin", "8c30f0e44ce9560643ebd10bbe50cd20eafd3723"},
        {"ggml-large-v1.bin", "b1caaf735c4cc1429223d5a74f0f4d0b9b59a299"},
        {"ggml-large-v2.bin", "0f4c8e34f21cf1a914c59d8b3ce882345ad349d6"},
        {"ggml-large-v2-q5_0.bin", "00e39f2196344e901b3a2bd5814807a769bd1630"},
        {"ggml-large-v3.bin", "ad82bf6a9043ceed055076d0fd39f5f186ff8062"},
        {"ggml-large-v3-q5_0.bin", "e6e2ed78495d403bef4b7cff42ef4aaadcfea8de"},
        {"ggml-large-v3-turbo.bin", "4af2b29d7ec73d781377bfd1758ca957a807e941"},
        {"ggml-large-v3-turbo-q5_0.bin", "e050f7970618a659205450ad97eb95a18d69c9ee"},
    };
    return table;
}

ScopedModelDigestsForTests::ScopedModelDigestsForTests(ModelDigests digests)
    : digests_(std::move(digests)), previous_(digests_in_use.exchange(&digests_)) {}

ScopedModelDigestsForTests::~ScopedModelDigestsForTests() { digests_in_use.store(previous_); }

fs::path find_or_download_model(const std::string& name, const std::function<void(const std::string&)>& on_status) {
    check_name(name);
    if (auto dir = packaged_model_dir(name)) return *dir / "model.bin";
    for (const auto& snapshot : hub_snapshots())
        if (auto found = find_in(snapshot, name)) return *found;
    const fs::path models = data_dir() / "models";
    if (auto found = find_in(models, name)) return *found;

    std::error_code ec;
    fs::create_directories(models, ec);
    if (ec) throw std::runtime_error("Could not download the voice model " + name + ": cannot create " + models.string());
    FolderLock lock(models);
    // Another process may have finished the same download while we waited.
    if (auto found = find_in(models, name)) return *found;
    return download(name, models, on_status);
}
