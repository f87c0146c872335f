#pragma once
// Auto-learn: after a dictation is pasted, the Watcher reads the focused field
// back CHECK_AFTER_S seconds later and adds the words the user corrected (see
// text/corrections.h) to the dictionary with source "auto".
//
// pasted() and ignore() may be called from any thread and return at once.
// check() runs on the scheduler's thread (or any caller's); it reads the field
// through the FocusReader and writes the store outside the watcher's lock, and
// calls on_learned on that same thread.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "data/store.h"
#include "desktop/focus.h"
#include "text/corrections.h"
#include "text/paste_watcher.h"
#include "util/clock.h"
#include "util/scheduler.h"

inline constexpr double CHECK_AFTER_S = 12.0;  // from a paste to reading the field back
inline constexpr double MAX_AGE_S = 120.0;     // a pending paste older than this is dropped

struct WatcherOptions {
    Clock* clock = nullptr;                      // system_clock() when null
    Scheduler* scheduler = nullptr;              // a TimerThread of the watcher's own when null
    std::optional<std::filesystem::path> ignore_file;  // ignored_words_file() when unset
    const CommonWords* common_words = nullptr;   // CommonWords::system() when null
};

class Watcher final : public PasteWatcher {
public:
    using Learned = std::function<void(const std::vector<std::string>&)>;

    // `focus` must outlive the watcher; the store is copied (it names a file).
    // An injected scheduler must outlive the watcher.
    Watcher(FocusReader& focus, Store store, Learned on_learned = {}, WatcherOptions options = {});
    // Drops the pending paste and waits for a check already running.
    ~Watcher() override;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Remembers the paste, replacing an earlier one, and checks it CHECK_AFTER_S
    // from now. An empty application, an empty text or one of fewer than two words
    // is not watched (an earlier paste then stays pending).
    void pasted(const std::string& bundle, const std::string& text) override;

    // Checks the pending paste now and forgets it; the words added to the
    // dictionary. A store failure (locked past its busy timeout, damaged) is
    // logged with the words it kept out and thrown after on_learned heard the
    // words added before it.
    std::vector<std::string> check();

    static std::vector<std::string> corrections(const std::string& pasted, const std::string& field);

    // Puts the word on the ignore list, so it is never learned again.
    void ignore(const std::string& word) const;

private:
    struct Pending {
        std::string bundle;
        std::string text;
        double at = 0;
        uint64_t serial = 0;
        int pid = 0;  // the process in front just after the paste; 0 while unknown
    };

    // Runs `body` unless the watcher is closing, counted so the destructor can
    // wait for it.
    std::function<void()> guarded(std::function<void()> body);
    void note_front(uint64_t serial);
    std::filesystem::path ignore_file() const;
    void tell(const std::vector<std::string>& words) const;

    FocusReader& focus_;
    Store store_;
    Learned on_learned_;
    Clock& clock_;
    std::optional<std::filesystem::path> ignore_file_;
    const CommonWords* common_;

    std::mutex mu_;
    std::condition_variable idle_;
    std::optional<Pending> pending_;
    uint64_t serial_ = 0;
    std::optional<Scheduler::TaskId> timer_;      // the check
    std::optional<Scheduler::TaskId> note_task_;  // note_front()
    int running_ = 0;
    bool closing_ = false;

    // Last: destroyed first, so its thread is gone before the state it uses.
    std::unique_ptr<Scheduler> own_scheduler_;
    Scheduler* scheduler_;
};
