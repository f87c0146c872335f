#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "util/serial_worker.h"

TEST(SerialWorker, RunsTasksInOrderOnOneThreadAndSurvivesAFailingOne) {
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        SerialWorker w;
        for (int i = 0; i < 50; ++i) {
            w.post([&, i] {
                {
                    std::lock_guard<std::mutex> lock(mu);
                    order.push_back(i);
                    threads.push_back(std::this_thread::get_id());
                }
                if (i % 7 == 0) throw std::runtime_error("task failed");
            });
        }
    }  // the destructor waits for what was posted
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    for (auto id : threads) EXPECT_EQ(id, threads[0]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(SerialWorker, CloseRunsWhatIsQueuedAndRefusesMore) {
    std::atomic<int> ran{0};
    auto w = std::make_unique<SerialWorker>();
    w->post([&] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); ++ran; });
    w->post([&] { ++ran; });
    w->close();
    w->post([&] { ran += 100; });
    EXPECT_FALSE(w->on_worker_thread());
    w.reset();
    EXPECT_EQ(ran.load(), 2);
}

TEST(SerialWorker, CanBeDestroyedFromItsOwnTask) {
    std::atomic<bool> done{false};
    auto* w = new SerialWorker();
    w->post([&] {
        EXPECT_TRUE(w->on_worker_thread());
        delete w;  // must not wait for itself
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done.load());
}

// The queued task may run, and free the worker, before post() has returned; post()
// must not touch the worker after queuing. Repeated so AddressSanitizer and
// ThreadSanitizer runs catch the window.
TEST(SerialWorker, PostSurvivesATaskThatDestroysTheWorkerAtOnce) {
    for (int i = 0; i < 200; ++i) {
        std::atomic<bool> done{false};
        auto* w = new SerialWorker();
        w->post([&] {
            delete w;
            done = true;
        });
        for (int t = 0; t < 5000 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(done.load()) << "round " << i;
    }
}
