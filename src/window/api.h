#pragma once
// `Api`, the bridge between the window page and everything it shows or changes:
// the store, the settings and secrets, the team cache and the relay, the
// microphone, the system services, and the request files that ask the running
// agent for what only it can do. It keeps nothing in memory: every call reads and
// writes the shared data folder (fixed when the Api is made), whose writers take
// care of the other process.
//
// Threads: every method may be called from any worker thread, several at once,
// but never from the main thread (copy, request_perm and selftest_report hand
// work to it, and test_mic and the relay calls block for seconds). The page calls
// them through the Dispatcher (window/dispatcher.h), which converts the page's
// JSON arguments; the typed arguments here are already converted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "audio/audio_input.h"
#include "audio/audio_types.h"
#include "data/store.h"
#include "desktop/system_services.h"
#include "util/json.h"

// What the bridge needs from the process around it. Members left empty get the
// real ones, except `system`, which is required.
struct ApiServices {
    SystemServices* system = nullptr;
    // devices(); default: the PortAudio input.
    std::shared_ptr<AudioInput> audio_input;
    // test_mic(): records `seconds` from the named input, blocking; throws with a
    // message. Default: record_input (PortAudio).
    std::function<Audio(const std::string& device, double seconds)> record;
    // copy(): default copy_to_clipboard (GTK, through the main thread).
    std::function<bool(const std::string&)> copy;
    // Runs work on the main thread (request_perm). Default: on_main.
    std::function<void(std::function<void()>)> on_main;
    // Runs work on the main thread `seconds` from now. Default: a GLib timeout on
    // the default main context.
    std::function<void(double seconds, std::function<void()>)> run_later;
    // Closes every window of the window process (which then ends). Default: nothing.
    std::function<void()> close_windows;
};

// Seconds selftest_report waits before closing the windows.
inline constexpr double SELFTEST_CLOSE_DELAY = 0.3;

class Api {
public:
    explicit Api(ApiServices services);

    // --- start-up and navigation ---
    Json boot();
    std::string poll_nav();

    // --- history ---
    Json entries(int64_t limit = 800);
    Json stats();
    bool copy(const std::string& text);
    void delete_entry(int64_t entry_id);  // the page's "delete"
    void delete_all();
    void retry(int64_t entry_id);
    std::string audio(int64_t entry_id);
    bool reveal_audio(int64_t entry_id);

    // --- dictionary ---
    Json words();
    bool add_word(const std::string& phrase, const std::string& replacement);
    void update_word(int64_t word_id, const std::string& phrase, const std::string& replacement);
    void star_word(int64_t word_id, bool starred);
    void delete_word(int64_t word_id);
    int64_t import_words(const std::string& csv_text);

    // --- snippets ---
    Json snippets();
    // `snippet_id` 0 creates one (or overwrites the one with the same trigger).
    bool save_snippet(int64_t snippet_id, const std::string& trigger, const std::string& text);
    void delete_snippet(int64_t snippet_id);
    // -1 when the text is not JSON; throws for a member that is not text, keeping
    // the snippets saved before it.
    int64_t import_snippets(const std::string& json_text);

    // --- notes ---
    Json notes();
    int64_t save_note(int64_t note_id, const std::string& body);  // 0 creates
    void pin_note(int64_t note_id, bool pinned);
    void delete_note(int64_t note_id);

    // --- settings and microphone ---
    Json get_settings();
    Json save_settings(const Json& patch);
    Json devices();
    // `seconds` as the page sent it: anything but a number of 0 or more fails.
    Json test_mic(const Json& seconds);

    // --- permissions and the agent ---
    Json perms();
    void request_perm(const std::string& name);
    void open_pane(const std::string& name);
    void restart_agent();

    // --- team and AI access ---
    Json team_status(bool local_only = false);
    Json set_team_code(const std::string& code);
    void clear_team_code();
    Json set_own_key(const std::string& key);
    Json team_lists();
    Json save_team_lists(const Json& dictionary, const Json& snippets);
    Json admin_users();

    // --- updates, onboarding, self-test and links ---
    Json version();
    Json install_update();
    void finish_onboarding();
    void selftest_report(const std::string& report);
    // Opens http(s) addresses in the browser; anything else is ignored.
    void open_url(const Json& url);

    const Store& store() const { return store_; }

private:
    ApiServices services_;
    Store store_;
};
