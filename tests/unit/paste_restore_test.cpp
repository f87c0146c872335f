// When the paste restorer puts the user's selections back, on a clock the test
// moves; the selections are fakes that record what was restored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/paste_restore.h"
#include "support/fake_clock.h"
#include "support/wait_for.h"

namespace {

using namespace std::chrono_literals;

class PasteRestoreTest : public ::testing::Test {
protected:
    struct Restored {
        Selection selection;
        std::string saved;  // the first saved item's data
    };

    PasteRestoreTest()
        : restorer_(clock_, [this](const HeldSelection& held) {
              std::lock_guard<std::mutex> lock(mu_);
              restored_.push_back({held.selection, held.saved.empty() ? "" : held.saved[0].data});
          }, {0.6, 30.0, 0.002}) {}

    // A delivery of one text on `selections`, the shortcut sent now.
    std::vector<std::shared_ptr<TextOffer>> hold(std::vector<Selection> selections,
                                                 std::function<bool()> awaiting = {}) {
        HeldDelivery d;
        std::vector<std::shared_ptr<TextOffer>> offers;
        for (Selection s : selections) {
            offers.push_back(std::make_shared<TextOffer>("dictated"));
            d.selections.push_back({s, {{"text/html", "text/html", 8, user_content(s)}}, offers.back()});
        }
        d.shortcut_at = clock_.now();
        d.awaiting_confirmation = std::move(awaiting);
        restorer_.hold(std::move(d));
        return offers;
    }

    static std::string user_content(Selection s) { return s == Selection::clipboard ? "<b>clip</b>" : "<i>prim</i>"; }

    void fetch(TextOffer& offer) {
        offer.last_answer_at = clock_.now();
        ++offer.answers;
    }

    // Moves the clock to `t` seconds after the start and lets the restorer look.
    void at(double t) {
        clock_.advance(start_ + t - clock_.now());
        std::this_thread::sleep_for(30ms);  // several of the restorer's looks
    }

    size_t restored_count() {
        std::lock_guard<std::mutex> lock(mu_);
        return restored_.size();
    }
    std::vector<Restored> restored() {
        std::lock_guard<std::mutex> lock(mu_);
        return restored_;
    }

    FakeClock clock_;
    double start_ = clock_.now();
    std::mutex mu_;
    std::vector<Restored> restored_;
    PasteRestorer restorer_;
};

TEST_F(PasteRestoreTest, RestoredOnceTheTextWasFetchedOrAtTheBound) {
    struct Case {
        const char* name;
        std::optional<double> fetch_at;  // seconds after the shortcut
        double not_yet;                  // still held at this time
        double done;                     // restored by this time
    };
    const Case cases[] = {
        {"fetched at once", 0.01, 0.6, 0.62},
        {"fetched after a confirmation", 10.0, 10.55, 10.61},
        {"never fetched", std::nullopt, 29.9, 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_ = clock_.now();
        const size_t before = restored_count();
        auto offers = hold({Selection::clipboard});
        if (c.fetch_at) {
            at(*c.fetch_at);
            fetch(*offers[0]);
        }
        at(c.not_yet);
        EXPECT_EQ(restored_count(), before);
        at(c.done);
        EXPECT_TRUE(wait_for([&] { return restored_count() == before + 1; }, 2s));
        EXPECT_EQ(restorer_.held_count(), 0u);
    }
}

TEST_F(PasteRestoreTest, DialogInFrontHoldsTheRestore) {
    std::atomic<bool> dialog{true};
    auto offers = hold({Selection::clipboard}, [&] { return dialog.load(); });
    at(0.01);
    fetch(*offers[0]);  // fetched to decide whether to ask
    at(5);
    EXPECT_EQ(restored_count(), 0u);
    dialog = false;  // the user agreed: the application may fetch it again
    at(5.05);
    EXPECT_EQ(restored_count(), 0u);
    at(5.7);
    EXPECT_TRUE(wait_for([&] { return restored_count() == 1; }, 2s));
}

TEST_F(PasteRestoreTest, BothSelectionsComeBackWhenEitherWasFetched) {
    auto offers = hold({Selection::clipboard, Selection::primary});
    at(0.01);
    fetch(*offers[1]);  // xterm fetches PRIMARY only
    at(0.7);
    ASSERT_TRUE(wait_for([&] { return restored_count() == 2; }, 2s));
    auto r = restored();
    EXPECT_EQ(r[0].saved, "<b>clip</b>");
    EXPECT_EQ(r[1].saved, "<i>prim</i>");
}

TEST_F(PasteRestoreTest, NextDeliveryTakesTheSavedSelectionOver) {
    hold({Selection::clipboard, Selection::primary});  // never fetched: pending for 30 s
    at(1);
    auto taken = restorer_.take_saved(Selection::clipboard);
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->saved.size(), 1u);
    EXPECT_EQ(taken->saved[0].data, "<b>clip</b>");  // the user's, not the dictated text
    EXPECT_FALSE(restorer_.take_saved(Selection::clipboard));  // given up by the old delivery
    // The old delivery keeps its PRIMARY and restores only that.
    at(30);
    ASSERT_TRUE(wait_for([&] { return restored_count() == 1; }, 2s));
    EXPECT_EQ(restored()[0].selection, Selection::primary);
}

TEST_F(PasteRestoreTest, TakenSelectionIsNotTakenOver) {
    auto offers = hold({Selection::clipboard});
    offers[0]->lost = true;  // the user copied something else
    EXPECT_FALSE(restorer_.take_saved(Selection::clipboard));  // a fresh snapshot reads theirs
    EXPECT_EQ(restorer_.held_count(), 0u);
}

TEST_F(PasteRestoreTest, WaitSettledEndsAtTheRestoreOrTheDeadline) {
    auto offers = hold({Selection::clipboard});
    // Nothing fetched: the caller stops waiting at its deadline.
    std::thread mover([&] {
        std::this_thread::sleep_for(20ms);
        clock_.advance(0.7);
    });
    EXPECT_FALSE(restorer_.wait_settled(1, clock_.now() + 0.65));
    mover.join();
    fetch(*offers[0]);
    std::thread later([&] {
        std::this_thread::sleep_for(20ms);
        clock_.advance(0.7);
    });
    EXPECT_TRUE(restorer_.wait_settled(1, clock_.now() + 5));
    later.join();
    EXPECT_EQ(restored_count(), 1u);
}

}  // namespace
