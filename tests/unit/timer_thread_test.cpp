// The real one-shot timer thread: order, cancelling, and that it never holds the
// process (or its owner) up for tasks that are not due.
#include "util/timer_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "support/wait_for.h"

// The tasks are scheduled out of due order, so the expected list only comes out if the thread runs
// them by due time. The throwing task at 0.02 s falls between "first" and "second", and the
// expected list shows that its failure does not stop the tasks after it.
TEST(TimerThread, RunsDueTasksInOrderOnItsOwnThread) {
    std::mutex mu;
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    // note(name) builds a task that records its name and the thread it ran on under mu, because
    // the timer thread writes these vectors while the test thread reads them.
    auto note = [&](std::string name) {
        return [&, name] {
            std::lock_guard<std::mutex> lock(mu);
            ran.push_back(name);
            threads.push_back(std::this_thread::get_id());
        };
    };
    TimerThread timer;
    timer.schedule(0.15, note("late"));
    timer.schedule(0.02, [] { throw std::runtime_error("a failing task"); });
    timer.schedule(0.05, note("second"));
    timer.schedule(0, note("first"));
    // Cancelling before the task is due keeps "cancelled" out of ran; if it ran, the wait below
    // would still end at three entries and the expected list would not match.
    const auto cancelled = timer.schedule(0.03, note("cancelled"));
    timer.cancel(cancelled);
    // 9999 is never returned by schedule in this test, so cancel has to accept an id it does not
    // know.
    timer.cancel(9999);  // unknown: ignored
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(mu);
        return ran.size() == 3;
    }));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "late"}));
    // threads[0] and threads[2] belong to "first" and "late", scheduled 0.15 s apart. Both ran on
    // one thread, and that thread is not the test's own.
    EXPECT_EQ(threads[0], threads[2]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(TimerThread, ATaskMayCancelAndScheduleOthers) {
    TimerThread timer;
    std::atomic<bool> later_ran{false}, rescheduled{false};
    const auto later = timer.schedule(0.2, [&] { later_ran = true; });
    // This task runs on the timer thread and calls cancel and schedule from there, so both must
    // work while a task is running without blocking the thread.
    timer.schedule(0, [&] {
        timer.cancel(later);
        timer.schedule(0, [&] { rescheduled = true; });
    });
    ASSERT_TRUE(wait_for([&] { return rescheduled.load(); }));
    // The new task is due 0.3 s after a point that comes after `later` was scheduled for 0.2 s.
    // Once it has run, `later` would already have run too, had it not been cancelled.
    std::promise<void> after;
    timer.schedule(0.3, [&] { after.set_value(); });
    after.get_future().wait();
    EXPECT_FALSE(later_ran);
}

TEST(TimerThread, DestroyingDropsTasksNotDueAndWaitsOnlyForARunningOne) {
    // A task an hour away does not hold the destructor.
    auto idle = std::make_unique<TimerThread>();
    std::atomic<bool> ran{false};
    idle->schedule(3600, [&] { ran = true; });
    std::atomic<bool> destroyed{false};
    // reset runs on another thread and sets destroyed only once the destructor has returned. An
    // hour-long task that has not fallen due must not delay that.
    std::thread destroy([&] {
        idle.reset();
        destroyed = true;
    });
    EXPECT_TRUE(wait_for([&] { return destroyed.load(); }));
    destroy.join();
    EXPECT_FALSE(ran);

    // A running task is waited for: what it uses outlives it.
    auto busy = std::make_unique<TimerThread>();
    std::promise<void> started, release;
    auto release_future = release.get_future();
    std::atomic<bool> finished{false};
    // The task signals started and then blocks on release, so the destruction below begins while
    // the task is certainly running.
    busy->schedule(0, [&] {
        started.set_value();
        release_future.wait();
        finished = true;
    });
    started.get_future().wait();
    destroyed = false;
    std::thread destroy_busy([&] {
        busy.reset();
        destroyed = true;
    });
    // After 50 ms the destructor must still be waiting, because the task has not been released
    // yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed);
    release.set_value();
    destroy_busy.join();
    // finished is already true once join returns, so the destructor returned only after the task
    // had completed.
    EXPECT_TRUE(finished);
}

TEST(TimerThread, CanBeDestroyedFromItsOwnTask) {
    auto* timer = new TimerThread();
    std::atomic<bool> done{false};
    // The destructor runs on the timer thread itself here, so it must not wait for that thread.
    // done being set shows the task carried on past the delete.
    timer->schedule(0, [&] {
        delete timer;  // must not wait for itself
        done = true;
    });
    EXPECT_TRUE(wait_for([&] { return done.load(); }));
}
