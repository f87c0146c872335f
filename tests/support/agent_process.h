#pragma once
// The built agent as a child process in the virtual desktop, for end-to-end tests
// and benchmarks: a data folder and a home folder of its own, a generated model
// where the model lookup finds it, a tray watcher of the test's own to read its
// menu, and the store read back from its SQLite file. Speech is played into the
// virtual microphone and keys are XTest. Used from the test's thread.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/sni_watcher.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "util/json.h"

class XTestKeyboard;

struct AgentEntry {
    int64_t id = 0;
    std::string text, status, audio, mode;
    double transcribe_ms = 0, polish_ms = 0;
};

class AgentRig {
public:
    // Generates (once per build tree) and places the model `model`.
    explicit AgentRig(const std::string& model = "tiny.en");
    // Ends a running agent with SIGTERM, and a window process it opened.
    ~AgentRig();
    AgentRig(const AgentRig&) = delete;
    AgentRig& operator=(const AgentRig&) = delete;

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& data() const { return data_; }
    SniWatcher& tray() { return *tray_; }
    const std::optional<SniItem>& item() const { return item_; }
    BackgroundProcess& process() { return *process_; }

    // The settings the agent starts with: onboarded, the model, clean-up off, no
    // relay, OpenRouter at `openrouter_url`, then the keys of `extra`.
    Json config(const std::string& openrouter_url, const Json& extra = Json::object()) const;
    void write_config(const Json& cfg) const;
    // HOME, QUILLORA_HOME, an OpenRouter key, no team code, no model caches.
    ProcessOptions env() const;

    // Starts `quillora --background`; false when its tray item did not register.
    bool start(double timeout_s = 20);
    // Waits until the tray's status line reads `text`.
    bool wait_status(const std::string& text, std::chrono::milliseconds timeout);
    // The status line, or the D-Bus error reading it.
    std::string status();
    // SIGTERM, then the exit code (-1 when it did not end within 10 s).
    int stop();

    // The window process the agent opened, while it runs; 0 otherwise.
    int window_pid() const;

    std::string log(const std::string& name) const;
    // Newest first.
    std::vector<AgentEntry> entries() const;
    // Waits until there are `n` entries; the newest.
    std::optional<AgentEntry> wait_entries(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(90));

private:
    TempDir root_;
    std::filesystem::path home_, data_;
    std::unique_ptr<SniWatcher> tray_;
    std::optional<SniItem> item_;
    std::unique_ptr<BackgroundProcess> process_;
};

// A WAV file of `text` spoken by espeak-ng, made once per process.
const std::filesystem::path& speech_file(const std::string& text);
// Plays a WAV file into the microphone's sink and returns when it has played.
void play_into_microphone(const std::filesystem::path& wav);
// Holds right Control while `wav` plays, then lets go.
void hold_and_speak(XTestKeyboard& keys, const std::filesystem::path& wav);
// Resident memory of a process in kB; -1 when it cannot be read.
long rss_kb(int pid);
