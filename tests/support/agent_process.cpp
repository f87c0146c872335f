/*
 * Runs the built agent as a child process for end-to-end tests. AgentRig's constructor lays out a
 * private home and data folder, links a cached test model into data/models and writes a config
 * whose relay points at a refused loopback port. start then launches the binary with env() and
 * waits for its tray item, after which status, wait_status and entries read its tray menu and
 * history database. The free functions synthesise speech into WAV files, play them through the
 * virtual sink, hold right Control around playback and read a process's resident memory.
 */
#include "support/agent_process.h"

#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/http_server.h"
#include "support/speech.h"
#include "support/sqlite_file.h"
#include "support/wait_for.h"
#include "support/whisper_test_model.h"
#include "support/xtest_keyboard.h"
#include "util/fs_atomic.h"
#include "util/wav.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const fs::path kExe = fs::path(QUILLORA_BINARY_DIR) / "quillora";
}

// home_ and data_ are built from root_, which is declared before them, so the temporary folder
// already exists when they initialise.
AgentRig::AgentRig(const std::string& model) : home_(root_ / "home"), data_(root_ / "data") {
    fs::create_directories(home_);
    fs::create_directories(data_ / "models");
    fs::create_symlink(cached_test_model(model), data_ / "models" / test_model_file_name(model, TestModelType::q8_0));
    tray_ = std::make_unique<SniWatcher>();
    // Both servers point at a port nothing listens on. The model is set afterwards because
    // config() keeps a model only when config.json already holds one, and none exists yet.
    Json cfg = config("http://127.0.0.1:" + std::to_string(refused_loopback_port()));
    cfg["model"] = model;
    write_config(cfg);
}

AgentRig::~AgentRig() {
    // stop() is skipped when start() never ran or the agent already exited, since stop
    // dereferences process_.
    if (process_ && process_->running()) stop();
    // A window the agent opened runs detached and would outlive the test.
    if (int pid = window_pid()) {
        ::kill(pid, SIGTERM);
        wait_for([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, 10s);
    }
}

int AgentRig::window_pid() const {
    auto text = read_file(home_ / ".quillora" / "window.lock");
    if (!text) return 0;
    try {
        int pid = std::stoi(*text);
        // A lock file naming a process that has gone yields 0 rather than a dead pid.
        return pid > 0 && fs::exists("/proc/" + std::to_string(pid)) ? pid : 0;
    } catch (...) {
        return 0;
    }
}

Json AgentRig::config(const std::string& openrouter_url, const Json& extra) const {
    Json cfg = {{"onboarded", true},
                {"model", "tiny.en"},
                {"ai_cleanup", false},
                {"launch_at_login", false},
                {"mute_music", false},
                {"relay_url", "http://127.0.0.1:" + std::to_string(refused_loopback_port())},
                {"openrouter_url", openrouter_url}};
    Json current = parse_json_or_discarded(read_file(data_ / "config.json").value_or(""));
    // A model already written to config.json carries across later config() calls; keys in extra
    // are applied last and can still replace it.
    if (!current.is_discarded() && current.contains("model")) cfg["model"] = current["model"];
    for (auto it = extra.begin(); it != extra.end(); ++it) cfg[it.key()] = it.value();
    return cfg;
}

void AgentRig::write_config(const Json& cfg) const { write_text(data_ / "config.json", dump_json(cfg)); }

ProcessOptions AgentRig::env() const {
    ProcessOptions o;
    o.env["HOME"] = home_.string();
    o.env["QUILLORA_HOME"] = data_.string();
    // The nullopt entries keep the host's team code and model-cache locations out of the child.
    o.env["QUILLORA_TEAM_CODE"] = std::nullopt;
    o.env["OPENROUTER_API_KEY"] = "test-key";
    o.env["HF_HOME"] = std::nullopt;
    o.env["HF_HUB_CACHE"] = std::nullopt;
    o.env["XDG_CACHE_HOME"] = std::nullopt;
    o.timeout = 30s;
    return o;
}

bool AgentRig::start(double timeout_s) {
    process_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{kExe.string(), "--background"}, env());
    // The tray item is looked up only on the first start; a later start reuses the item already
    // found.
    if (!item_) item_ = tray_->wait_for_item(timeout_s);
    return item_.has_value();
}

std::string AgentRig::status() {
    try {
        auto m = tray_->menu(*item_);
        // The status is the second menu entry's label; a menu with one entry or none reads as
        // empty.
        return m.size() > 1 ? m[1].label : "";
    } catch (const std::exception& e) {
        // The error text becomes the status, so it matches no expected status and the caller can
        // print it.
        return e.what();
    }
}

bool AgentRig::wait_status(const std::string& text, std::chrono::milliseconds timeout) {
    // Without a registered item this returns false at once instead of dereferencing item_ inside
    // status().
    return item_ && wait_for([&] { return status() == text; }, timeout);
}

int AgentRig::stop() {
    ::kill(process_->pid(), SIGTERM);
    return process_->wait(10s);
}

std::string AgentRig::log(const std::string& name) const { return read_file(data_ / name).value_or(""); }

std::vector<AgentEntry> AgentRig::entries() const {
    if (!fs::exists(data_ / "history.db")) return {};
    SqliteFile db(data_ / "history.db");
    std::vector<AgentEntry> out;
    for (auto& r : db.rows("SELECT id, text, status, audio, mode, transcribe_ms, polish_ms FROM dictations "
                           "ORDER BY id DESC")) {
        AgentEntry e{std::stoll(r[0]), r[1], r[2], r[3], r[4]};
        // A column that reads "NULL" becomes 0 ms; any other text must parse as a number, or stod
        // throws.
        e.transcribe_ms = r[5] == "NULL" ? 0 : std::stod(r[5]);
        e.polish_ms = r[6] == "NULL" ? 0 : std::stod(r[6]);
        out.push_back(e);
    }
    return out;
}

std::optional<AgentEntry> AgentRig::wait_entries(size_t n, std::chrono::milliseconds timeout) {
    // entries() is read again after the wait, so an entry added meanwhile may be the one returned;
    // front() is the newest because the query orders by id descending.
    if (!wait_for([&] { return entries().size() >= n; }, timeout)) return std::nullopt;
    return entries().front();
}

const fs::path& speech_file(const std::string& text) {
    static std::mutex mu;
    static TempDir dir;
    // Each distinct text is synthesised once per process; the mutex lets threads share the cache.
    static std::map<std::string, fs::path> made;
    std::lock_guard<std::mutex> lock(mu);
    auto it = made.find(text);
    if (it != made.end()) return it->second;
    // Files are numbered by cache size, so the third distinct text becomes speech2.wav.
    fs::path file = dir / ("speech" + std::to_string(made.size()) + ".wav");
    write_wav_pcm16(file, espeak_clip(text, 0.2));
    // The returned reference stays valid because map entries never move.
    return made.emplace(text, file).first->second;
}

void play_into_microphone(const fs::path& wav) {
    auto r = run_process({"paplay", "--device=quillora_sink", wav.string()});
    if (r.exit_code != 0) throw std::runtime_error("paplay failed: " + r.err);
}

void hold_and_speak(XTestKeyboard& keys, const fs::path& wav) {
    keys.press("Control_R");
    std::this_thread::sleep_for(200ms);  // the microphone opens
    play_into_microphone(wav);
    // The wait after playback keeps the key down past the clip's end.
    std::this_thread::sleep_for(150ms);
    keys.release("Control_R");
}

long rss_kb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
