/*
 * Learns words from the user's own edits after a paste: a timer later reads the focused field of
 * the same app, and ::corrections finds words between the pasted text and the field. Those words
 * go to the dictionary store and are reported through a callback. pasted records the latest paste
 * and schedules both the check and a probe of the front process. Both tasks run inside guarded,
 * which counts running tasks under mu_ so the destructor can cancel pending work and wait until
 * none is running. Only one paste is pending at a time, and a newer paste replaces it.
 */
#include "text/auto_learn.h"

#include "data/logs.h"
#include "text/ignored_words.h"
#include "util/text.h"
#include "util/timer_thread.h"
#include "util/utf8.h"

// Without an injected scheduler the watcher creates and owns a TimerThread and schedules on it.
Watcher::Watcher(FocusReader& focus, Store store, Learned on_learned, WatcherOptions options)
    : focus_(focus),
      store_(std::move(store)),
      on_learned_(std::move(on_learned)),
      clock_(options.clock ? *options.clock : system_clock()),
      ignore_file_(std::move(options.ignore_file)),
      common_(options.common_words),
      own_scheduler_(options.scheduler ? nullptr : std::make_unique<TimerThread>()),
      scheduler_(options.scheduler ? options.scheduler : own_scheduler_.get()) {}

Watcher::~Watcher() {
    std::unique_lock<std::mutex> lock(mu_);
    // Setting closing_ first makes any task that starts from now on return at once; the wait below
    // covers the tasks already inside their body.
    closing_ = true;
    pending_.reset();
    for (auto* task : {&timer_, &note_task_})
        if (*task) scheduler_->cancel(**task);
    timer_.reset();
    note_task_.reset();
    idle_.wait(lock, [this] { return running_ == 0; });
}

std::function<void()> Watcher::guarded(std::function<void()> body) {
    return [this, body = std::move(body)] {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (closing_) return;
            ++running_;
        }
        try {
            body();
        } catch (const StoreError&) {
            // check() logged it with the words it could not keep.
        } catch (const std::exception& e) {
            log_recorder(std::string("Auto-learn failed: ") + e.what());
        } catch (...) {
            log_recorder("Auto-learn failed");
        }
        // Notified under the lock: once it is released the destructor may
        // return, and nothing of the watcher may be touched after that.
        std::lock_guard<std::mutex> lock(mu_);
        --running_;
        idle_.notify_all();
    };
}

void Watcher::pasted(const std::string& bundle, const std::string& text) {
    // Empty texts and single words are not tracked; a paste needs at least two words.
    if (bundle.empty() || text.empty() || utf8_word_count(text) < 2) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return;
    // Each paste gets a new serial, so a late front-process probe for an older paste cannot set
    // the pid of this one.
    pending_ = Pending{bundle, text, clock_.now(), ++serial_, 0};
    if (timer_) scheduler_->cancel(*timer_);
    // Rescheduling restarts the CHECK_AFTER_S wait from the latest paste.
    timer_ = scheduler_->schedule(CHECK_AFTER_S, guarded([this] { check(); }));
    // Which process is in front right after the paste, so a check can tell a
    // second window of the same class from the one pasted into. Read on the
    // timer's thread: the accessibility query must not hold the caller up.
    const uint64_t serial = serial_;
    if (note_task_) scheduler_->cancel(*note_task_);
    note_task_ = scheduler_->schedule(0, guarded([this, serial] { note_front(serial); }));
}

void Watcher::note_front(uint64_t serial) {
    const FrontApp front = focus_.frontmost();
    std::lock_guard<std::mutex> lock(mu_);
    // pid stays 0 when another app is already in front, and a pid of 0 skips the process check
    // later.
    if (pending_ && pending_->serial == serial && front.bundle == pending_->bundle) pending_->pid = front.pid;
}

std::vector<std::string> Watcher::check() {
    std::optional<Pending> paste;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Taking the paste out under the lock means each paste is checked at most once, even if
        // check runs twice.
        paste.swap(pending_);
        if (timer_) scheduler_->cancel(*timer_);
        timer_.reset();
    }
    // A paste older than MAX_AGE_S is dropped, for example when the timer ran late.
    if (!paste || clock_.now() - paste->at > MAX_AGE_S) return {};

    std::pair<std::string, std::string> field;
    try {
        // A different process in front, even one with the same bundle, means the field is not the
        // one pasted into, so nothing is learned.
        if (paste->pid > 0 && focus_.frontmost().pid != paste->pid) return {};
        field = focus_.field_value();
    } catch (const std::exception&) {
        return {};
    }
    // The field must belong to the bundle pasted into and must hold text.
    if (field.first != paste->bundle || field.second.empty()) return {};

    const std::vector<std::string> candidates =
        ::corrections(paste->text, field.second, common_ ? *common_ : CommonWords::system());
    std::vector<std::string> added;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& word = candidates[i];
        try {
            // Ignored words and words already in the store are skipped without error.
            if (is_ignored_word(word, ignore_file()) || store_.has_word(word)) continue;
            if (store_.add_word(word, "", "auto")) added.push_back(word);
        } catch (const StoreError& e) {
            // Logs the failing word and every word after it, since none of them was added.
            log_recorder("Auto-learn could not add " +
                         join(std::vector<std::string>(candidates.begin() + static_cast<long>(i), candidates.end()),
                              ", ") +
                         ": " + e.what());
            // Words added before the failure are still reported before the error is rethrown to
            // guarded.
            tell(added);
            throw;
        }
    }
    tell(added);
    return added;
}

void Watcher::tell(const std::vector<std::string>& words) const {
    if (words.empty() || !on_learned_) return;
    try {
        on_learned_(words);
    } catch (...) {
        // The agent's handler only reports; its failure changes nothing learned.
    }
}

std::vector<std::string> Watcher::corrections(const std::string& pasted, const std::string& field) {
    return ::corrections(pasted, field);
}

void Watcher::ignore(const std::string& word) const { add_ignored_word(word, ignore_file()); }

// Falls back to the shared ignored-words file when the options gave no path.
std::filesystem::path Watcher::ignore_file() const { return ignore_file_ ? *ignore_file_ : ignored_words_file(); }
