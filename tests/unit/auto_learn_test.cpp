// The auto-learn watcher with a fake focus reader and a hand-stepped timer over a
// real store: when it reads the field back, what blocks a word, how it fails.
#include "text/auto_learn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/fake_scheduler.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "text/ignored_words.h"
#include "util/fs_atomic.h"

namespace {

using Words = std::vector<std::string>;

// PASTED and CORRECTED differ only where "click up" became "ClickUp". Since "every" and "day" are
// in the fixture's common-word file, "ClickUp" is the one word the tests expect to be learned.
const std::string PASTED = "we track tasks in click up every day";
const std::string CORRECTED = "we track tasks in ClickUp every day";

// The frontmost application and its field, as the test sets them.
class FakeFocusReader final : public FocusReader {
public:
    // Sets the bundle, text and pid together under the mutex, so frontmost() and field_value()
    // never see a mix of two calls. Keeping the bundle but changing the pid stands for a second
    // window of the same application class.
    void show(std::string bundle, std::string text, int pid = 4242) {
        std::lock_guard<std::mutex> lock(mu_);
        bundle_ = std::move(bundle);
        text_ = std::move(text);
        pid_ = pid;
    }
    // The flag is atomic and read without the mutex. While it is set, field_value counts the read
    // and then throws.
    void fail_reads(bool fail = true) { fail_ = fail; }
    // Counts every field_value call, including ones that throw, so a result of 0 proves the
    // watcher never read the field.
    int field_reads() const { return field_reads_; }

    Json capture(bool) override { return empty_focus_record(); }
    std::pair<std::string, std::string> field_value() override {
        ++field_reads_;
        if (fail_) throw std::runtime_error("accessibility bus gone");
        std::lock_guard<std::mutex> lock(mu_);
        return {bundle_, text_};
    }
    std::string copy_selection() override { return ""; }
    // Returns the bundle in both name slots, together with the pid that was set last.
    FrontApp frontmost() override {
        std::lock_guard<std::mutex> lock(mu_);
        return {bundle_, bundle_, pid_};
    }

private:
    std::mutex mu_;
    std::string bundle_, text_;
    int pid_ = 0;
    std::atomic<bool> fail_{false};
    std::atomic<int> field_reads_{0};
};

class AutoLearn : public ::testing::Test {
protected:
    AutoLearn() {
        write_text(dir / "words", "every\nday\n");
        common = CommonWords::load(dir / "words");
    }

    // With no callback given, each learned word list is appended to heard under mu, and
    // heard_words() reads it under the same lock. The options wire in the hand-stepped clock and
    // scheduler, the ignore file in the data folder and the fixture's two-word common list.
    std::unique_ptr<Watcher> make(Watcher::Learned learned = {}) {
        if (!learned)
            learned = [this](const Words& words) {
                std::lock_guard<std::mutex> lock(mu);
                heard.push_back(words);
            };
        WatcherOptions options;
        options.clock = &clock;
        options.scheduler = &scheduler;
        options.ignore_file = ignore_file();
        options.common_words = &common;
        return std::make_unique<Watcher>(focus, store, std::move(learned), options);
    }

    std::filesystem::path data() const { return dir / "data"; }
    std::filesystem::path ignore_file() const { return data() / "ignored-words.txt"; }

    // Phrase and source of every dictionary entry.
    std::vector<std::pair<std::string, std::string>> dictionary() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& e : store.dictionary()) out.emplace_back(e["phrase"], e["source"]);
        return out;
    }

    std::vector<Words> heard_words() {
        std::lock_guard<std::mutex> lock(mu);
        return heard;
    }

    // Member order matters here: dir must exist before home and store are built from it, and
    // scheduler takes clock by reference, so clock comes first.
    TempDir dir;
    ScopedEnv home{"QUILLORA_HOME", (dir / "data").string()};
    CommonWords common;
    FakeClock clock;
    FakeScheduler scheduler{clock};
    FakeFocusReader focus;
    Store store{dir / "data"};
    std::mutex mu;
    std::vector<Words> heard;
};

}  // namespace

TEST_F(AutoLearn, LearnsTheCorrectionTwelveSecondsAfterThePaste) {
    auto watcher = make();
    focus.show("Notesapp", PASTED);
    watcher->pasted("Notesapp", PASTED);
    focus.show("Notesapp", CORRECTED);  // the user fixes the word meanwhile

    // The field is due to be read exactly CHECK_AFTER_S after the paste, so stopping 0.01 short
    // must neither read it nor add anything.
    scheduler.advance(CHECK_AFTER_S - 0.01);
    EXPECT_EQ(focus.field_reads(), 0);
    EXPECT_TRUE(dictionary().empty());

    scheduler.advance(0.01);
    EXPECT_EQ(focus.field_reads(), 1);
    using Entry = std::pair<std::string, std::string>;
    EXPECT_EQ(dictionary(), (std::vector<Entry>{{"ClickUp", "auto"}}));
    // A learned entry has source "auto" and an empty replacement.
    EXPECT_EQ(store.dictionary()[0]["replacement"], "");
    EXPECT_EQ(heard_words(), (std::vector<Words>{{"ClickUp"}}));

    // Back to idle: nothing more is scheduled and a check finds nothing.
    EXPECT_EQ(scheduler.pending(), 0u);
    EXPECT_TRUE(watcher->check().empty());
    EXPECT_EQ(focus.field_reads(), 1);
}

TEST_F(AutoLearn, ShortOrUnplacedPastesAreNotWatched) {
    auto watcher = make();
    struct Case {
        std::string bundle, text;
    } cases[] = {{"", PASTED}, {"Notesapp", ""}, {"Notesapp", "ClickUp"}, {"Notesapp", "  ClickUp \n"}};
    for (const auto& c : cases) {
        watcher->pasted(c.bundle, c.text);
        EXPECT_EQ(scheduler.pending(), 0u) << "'" << c.bundle << "' '" << c.text << "'";
    }

    // An earlier paste stays pending through them.
    watcher->pasted("Notesapp", PASTED);
    scheduler.advance(3);
    for (const auto& c : cases) watcher->pasted(c.bundle, c.text);
    focus.show("Notesapp", CORRECTED);
    // 3 plus CHECK_AFTER_S minus 3 lands exactly on the first paste's deadline, so those ignored
    // pastes did not cancel or delay it.
    scheduler.advance(CHECK_AFTER_S - 3);
    EXPECT_EQ(heard_words(), (std::vector<Words>{{"ClickUp"}}));
}

TEST_F(AutoLearn, ASecondPasteReplacesTheFirstAndRestartsTheWait) {
    auto watcher = make();
    watcher->pasted("Notesapp", "send it to jon tomorrow morning");
    scheduler.advance(5);
    watcher->pasted("Notesapp", PASTED);
    // The field holds both pastes' words. Only the second paste is compared, so "Jhon" must not be
    // learned.
    focus.show("Notesapp", "send it to Jhon tomorrow morning. " + CORRECTED);

    // Time is now CHECK_AFTER_S after the first paste and 5 short of the second paste's deadline.
    scheduler.advance(CHECK_AFTER_S - 5);  // the first paste's time: cancelled
    EXPECT_EQ(focus.field_reads(), 0);
    scheduler.advance(5);                   // the second's
    EXPECT_EQ(focus.field_reads(), 1);
    EXPECT_EQ(heard_words(), (std::vector<Words>{{"ClickUp"}}));  // not Jhon
    // No timer is left over, even long after the age limit.
    scheduler.advance(MAX_AGE_S);
    EXPECT_EQ(focus.field_reads(), 1);
}

TEST_F(AutoLearn, NothingIsLearnedOnceTheUserMovedOn) {
    struct Case {
        const char* name;
        std::function<void()> after_paste;
    } cases[] = {
        {"another application in front", [&] { focus.show("Mailapp", CORRECTED); }},
        {"a second window of the same class", [&] { focus.show("Notesapp", CORRECTED, 777); }},
        {"a password field or one without text", [&] { focus.show("Notesapp", ""); }},
        {"the field cannot be read", [&] { focus.fail_reads(); }},
        {"the text was rewritten", [&] { focus.show("Notesapp", "completely different words now"); }},
    };
    // The store, scheduler and heard carry over between cases. Every case must therefore leave
    // them empty, or later cases would fail too.
    for (const auto& c : cases) {
        // Clears the failure flag the "cannot be read" case left set.
        focus.fail_reads(false);
        auto watcher = make();
        focus.show("Notesapp", PASTED);
        watcher->pasted("Notesapp", PASTED);
        scheduler.advance(1);  // the application in front right after the paste is noted
        focus.show("Notesapp", CORRECTED);
        c.after_paste();
        scheduler.advance(CHECK_AFTER_S);
        EXPECT_TRUE(dictionary().empty()) << c.name;
        EXPECT_TRUE(heard_words().empty()) << c.name;
        EXPECT_EQ(scheduler.pending(), 0u) << c.name;
    }
}

TEST_F(AutoLearn, APasteOlderThanTheAgeLimitIsDroppedUnread) {
    auto watcher = make();
    focus.show("Notesapp", CORRECTED);
    watcher->pasted("Notesapp", PASTED);
    // Only the clock moves here, so no scheduled check runs and the test calls check() by hand.
    clock.advance(MAX_AGE_S + 1);  // the timer never ran (a suspended machine)
    EXPECT_TRUE(watcher->check().empty());
    EXPECT_EQ(focus.field_reads(), 0);

    watcher->pasted("Notesapp", PASTED);
    clock.advance(MAX_AGE_S);  // at the limit it still counts
    // The age limit is inclusive: a paste exactly MAX_AGE_S old is still read.
    EXPECT_EQ(watcher->check(), Words{"ClickUp"});
}

TEST_F(AutoLearn, TheIgnoreListAndExistingEntriesBlockAWord) {
    std::string megabyte;
    while (megabyte.size() < (1u << 20)) megabyte += "ignored\xFF\xFEword\r\n\xC3\x28 other line\n";
    struct Case {
        const char* name;
        std::function<void(Watcher&)> before;
        bool learned;
    } cases[] = {
        {"entry in another letter case", [&](Watcher&) { store.add_word("clickup"); }, false},
        {"learned entry", [&](Watcher&) { store.add_word("CLICKUP", "", "auto"); }, false},
        {"ignore line ending in CR LF", [&](Watcher&) { write_text(ignore_file(), "first\r\nCLICKUP\r\nlast\r\n"); },
         false},
        {"ignore list of 1 MB with malformed UTF-8",
         [&](Watcher&) { write_text(ignore_file(), megabyte + "  clickUp \r\n" + megabyte); }, false},
        {"ignored through the watcher", [&](Watcher& w) { w.ignore("  ClickUp\n"); }, false},
        {"1 MB of other words", [&](Watcher&) { write_text(ignore_file(), megabyte); }, true},
        {"an entry that only contains it", [&](Watcher&) { store.add_word("ClickUp board"); }, true},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty dictionary, no ignore file and an empty heard. The
        // previous case's watcher is already destroyed by then.
        for (const Json& e : store.dictionary()) store.delete_word(e["id"].get<int64_t>());
        std::filesystem::remove(ignore_file());
        heard.clear();
        auto watcher = make();
        c.before(*watcher);
        // Counted after before(), so cases that add their own entry expect exactly one more only
        // when a word is learned.
        const size_t entries = store.dictionary().size();
        focus.show("Notesapp", CORRECTED);
        watcher->pasted("Notesapp", PASTED);
        scheduler.advance(CHECK_AFTER_S);
        EXPECT_EQ(store.dictionary().size(), entries + (c.learned ? 1 : 0)) << c.name;
        EXPECT_EQ(heard_words().size(), c.learned ? 1u : 0u) << c.name;
    }
}

TEST_F(AutoLearn, IgnoreAppendsALineAndNeedsNoDataFolder) {
    auto watcher = make();
    std::filesystem::create_directories(data());
    write_text(ignore_file(), "earlier\n");
    watcher->ignore("  Kubernetes \n");
    // ignore() trims the word and appends it on its own line after the existing content. Lookups
    // ignore letter case.
    EXPECT_EQ(read_file(ignore_file()), "earlier\nKubernetes\n");
    EXPECT_TRUE(is_ignored_word("KUBERNETES", ignore_file()));

    // The window's path: the data folder's list, which may not exist yet.
    ScopedEnv elsewhere{"QUILLORA_HOME", (dir / "missing").string()};
    // With the home pointing at a folder that does not exist, adding a word neither throws nor
    // creates the folder, and the word is not kept.
    EXPECT_NO_THROW(add_ignored_word("ClickUp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_FALSE(is_ignored_word("ClickUp"));
}

TEST_F(AutoLearn, AFailingCallbackLosesNothing) {
    // The callback throws, yet check() still returns the word and the store still holds it.
    auto watcher = make([](const Words&) { throw std::runtime_error("HUD gone"); });
    focus.show("Notesapp", CORRECTED);
    watcher->pasted("Notesapp", PASTED);
    EXPECT_EQ(watcher->check(), Words{"ClickUp"});
    EXPECT_TRUE(store.has_word("ClickUp"));
}

TEST_F(AutoLearn, AStoreLockedByTheWindowIsWaitedFor) {
    // Creates the database file and its tables before the second connection opens it.
    store.dictionary();  // the file and its tables exist
    SqliteFile window(data() / "history.db");
    // BEGIN IMMEDIATE takes the database's write lock at once. The other thread commits after 300
    // ms.
    window.exec("BEGIN IMMEDIATE");
    std::atomic<bool> released{false};
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        window.exec("COMMIT");
    });
    bool was_released = false;
    // The callback records whether the lock had gone when the word was added. A store that failed
    // or skipped the add would leave this false.
    auto watcher = make([&](const Words&) { was_released = released; });
    focus.show("Notesapp", CORRECTED);
    watcher->pasted("Notesapp", PASTED);
    scheduler.advance(CHECK_AFTER_S);
    release.join();
    EXPECT_TRUE(store.has_word("ClickUp"));
    EXPECT_TRUE(was_released);  // it was added after the lock went, not beside it
}

TEST_F(AutoLearn, AStoreFailureIsLoggedWithTheWordsItKeptOut) {
    // A folder at the database's path makes every store operation fail.
    std::filesystem::create_directories(data() / "history.db");  // a folder where the file should be
    auto watcher = make();
    focus.show("Notesapp", "send it to Jhon tomorrow morning. " + CORRECTED);
    watcher->pasted("Notesapp", "send it to jon tomorrow morning. " + PASTED);
    EXPECT_THROW(watcher->check(), StoreError);  // a direct caller hears of it

    watcher->pasted("Notesapp", "send it to jon tomorrow morning. " + PASTED);
    EXPECT_NO_THROW(scheduler.advance(CHECK_AFTER_S));  // the timer logs it
    const std::string log = read_file(data() / "recorder.log").value_or("");
    size_t lines = 0;
    // Counts each occurrence by searching again from one past the previous hit. Two hits mean the
    // direct check() and the timer both logged the failure, naming the words in field order.
    for (size_t at = log.find("Auto-learn could not add Jhon, ClickUp: "); at != std::string::npos;
         at = log.find("Auto-learn could not add Jhon, ClickUp: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_TRUE(heard_words().empty());
}

TEST_F(AutoLearn, DestroyingTheWatcherCancelsItsTimers) {
    {
        auto watcher = make();
        watcher->pasted("Notesapp", PASTED);
        // The pending paste leaves a timer queued, so the drop to zero at the end of the scope
        // shows destruction cancels it.
        EXPECT_GT(scheduler.pending(), 0u);
    }
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(AutoLearn, ItsOwnTimerThreadNeverHoldsItsDestructionUp) {
    // Built without options, so the watcher uses its real timer thread and a real clock.
    auto watcher = std::make_unique<Watcher>(focus, store);  // the real timer thread
    focus.show("Notesapp", CORRECTED);
    watcher->pasted("Notesapp", PASTED);
    std::atomic<bool> destroyed{false};
    std::thread destroy([&] {
        watcher.reset();  // twelve seconds before the check
        destroyed = true;
    });
    // Destruction runs on its own thread so that a hang fails wait_for instead of blocking the
    // test. Zero reads afterwards shows the pending check never ran.
    EXPECT_TRUE(wait_for([&] { return destroyed.load(); }));
    destroy.join();
    EXPECT_EQ(focus.field_reads(), 0);
}
