// Auto-learn against a real GTK application on the virtual desktop: the dictation
// is pasted through the clipboard, the user corrects a word on the keyboard, and
// the watcher reads the field back over AT-SPI when its (hand-stepped) timer fires.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "data/store.h"
#include "desktop/focus_atspi.h"
#include "desktop/injector_x11.h"
#include "support/fake_scheduler.h"
#include "support/gtk_loop.h"
#include "support/gtk_test_app.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xtest_keyboard.h"
#include "text/auto_learn.h"

namespace {

using Words = std::vector<std::string>;

const std::string DRAFT = "Draft: ";
const std::string PASTED = "we track tasks in click up every day";
const std::string CORRECTED = "we track tasks in ClickUp every day";

class AutoLearnField : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(start_gtk_loop()) << "needs an X display: run inside scripts/with-desktop";
        WatcherOptions options;
        options.clock = &clock_;
        options.scheduler = &scheduler_;
        options.ignore_file = dir_ / "ignored-words.txt";
        watcher_ = std::make_unique<Watcher>(reader_, store_, [this](const Words& words) {
            std::lock_guard<std::mutex> lock(mu_);
            heard_.push_back(words);
        }, options);
    }

    // A notes application holding DRAFT in `widget`, registered on the
    // accessibility bus.
    std::unique_ptr<TestApp> open_notes(const std::string& widget = "entry") {
        auto app = std::make_unique<TestApp>(
            std::vector<std::string>{"--prgname=notesapp", "--class=Notesapp", "--focus=" + widget, "--text=" + DRAFT});
        EXPECT_TRUE(app->ready());
        // The application joins the accessibility bus a moment after its window shows.
        const std::string expected = widget == "password" ? "" : DRAFT;
        EXPECT_TRUE(wait_for([&] { return reader_.field_value() == std::make_pair(std::string("Notesapp"), expected); },
                             std::chrono::seconds(10)));
        return app;
    }

    // What the agent does after a dictation: paste, then tell the watcher.
    void dictate(TestApp& app, const std::string& widget = "entry") {
        injector_.paste_text(PASTED);
        ASSERT_TRUE(app.wait_for_text(widget, DRAFT + PASTED)) << app.text(widget);
        watcher_->pasted("Notesapp", PASTED);
        scheduler_.advance(0);  // the application in front is noted at once
    }

    // The user puts the caret before " every day" and retypes "click up" as
    // "ClickUp".
    void correct(TestApp& app, const std::string& widget = "entry") {
        for (int i = 0; i < 10; ++i) keyboard_.tap("Left");
        for (int i = 0; i < 8; ++i) keyboard_.tap("BackSpace");
        keyboard_.type_letters("ClickUp");
        ASSERT_TRUE(app.wait_for_text(widget, DRAFT + CORRECTED)) << app.text(widget);
    }

    std::vector<Words> heard() {
        std::lock_guard<std::mutex> lock(mu_);
        return heard_;
    }

    TempDir dir_;
    FakeClock clock_;
    FakeScheduler scheduler_{clock_};
    AtspiFocusReader reader_;
    X11Injector injector_;
    XTestKeyboard keyboard_;
    Store store_{dir_.path()};
    std::mutex mu_;
    std::vector<Words> heard_;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace

TEST_F(AutoLearnField, ACorrectedWordBecomesADictionaryEntry) {
    auto app = open_notes();
    dictate(*app);
    correct(*app);
    scheduler_.advance(CHECK_AFTER_S - 1);
    EXPECT_FALSE(store_.has_word("ClickUp"));
    scheduler_.advance(1);

    Json dictionary = store_.dictionary();
    ASSERT_EQ(dictionary.size(), 1u) << dictionary.dump();
    EXPECT_EQ(dictionary[0]["phrase"], "ClickUp");
    EXPECT_EQ(dictionary[0]["source"], "auto");
    EXPECT_EQ(heard(), (std::vector<Words>{{"ClickUp"}}));
}

TEST_F(AutoLearnField, NothingIsLearnedWhereTheFieldIsNotTheOnePastedInto) {
    struct Case {
        const char* name;
        std::vector<std::string> other_app;  // started after the correction; takes the focus
    } cases[] = {
        {"another application", {"--prgname=mailapp", "--class=Mailapp", "--focus=view"}},
        {"a second window of the same class", {"--prgname=notesapp", "--class=Notesapp", "--focus=view"}},
    };
    for (const auto& c : cases) {
        auto app = open_notes();
        dictate(*app);
        correct(*app);
        // The other window holds the corrected text too: only reading the wrong
        // field could learn from it.
        auto args = c.other_app;
        args.push_back("--text=" + DRAFT + CORRECTED);
        TestApp other(args);
        ASSERT_TRUE(other.ready()) << c.name;
        ASSERT_TRUE(wait_for([&] { return reader_.field_value().second == DRAFT + CORRECTED; },
                             std::chrono::seconds(10)))
            << c.name;
        scheduler_.advance(CHECK_AFTER_S);
        EXPECT_TRUE(store_.dictionary().empty()) << c.name;
        EXPECT_TRUE(heard().empty()) << c.name;
    }
}

TEST_F(AutoLearnField, APasswordFieldIsNeverRead) {
    auto app = open_notes("password");
    dictate(*app, "password");
    correct(*app, "password");
    scheduler_.advance(CHECK_AFTER_S);
    EXPECT_TRUE(store_.dictionary().empty());
    EXPECT_TRUE(heard().empty());
}

TEST_F(AutoLearnField, AFrozenApplicationEndsTheCheckQuickly) {
    auto app = open_notes();
    dictate(*app);
    correct(*app);
    app->pause();
    const auto started = std::chrono::steady_clock::now();
    scheduler_.advance(CHECK_AFTER_S);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    app->resume();
    EXPECT_TRUE(store_.dictionary().empty());
    // Each accessibility request gives up after AX_TIMEOUT instead of the bus's 25 s.
    EXPECT_LT(took, 5.0);
}
