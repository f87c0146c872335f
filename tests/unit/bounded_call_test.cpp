/*
 * Tests bounded_call, which gives an operation a time limit in seconds. The tests show that it
 * returns whether the operation ended within the limit, counting a throw as ended, and that it
 * passes a failure line to an optional sink. An operation that misses the limit is left running:
 * it must keep its captured state alive until it finishes, and it must not stop the process from
 * exiting. Lines collects sink output under a mutex because the lines come from the worker thread.
 */
#include "util/bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Seconds = std::chrono::duration<double>;

// Seconds elapsed on the steady clock since t, as a double.
double since(std::chrono::steady_clock::time_point t) {
    return Seconds(std::chrono::steady_clock::now() - t).count();
}

// Failure lines written from the worker thread.
struct Lines {
    std::mutex mu;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mu);
            lines.push_back(line);
        };
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mu);
        return lines;
    }
};

TEST(BoundedCall, ReportsWhetherTheOperationEndedInTime) {
    struct Case {
        const char* what;
        std::function<void()> op;
        bool in_time;
        std::vector<std::string> lines;
    };
    auto released = std::make_shared<std::promise<void>>();
    std::shared_future<void> release = released->get_future().share();
    const std::vector<Case> cases = {
        {"succeeds", [] {}, true, {}},
        {"fails", [] { throw std::runtime_error("device busy"); }, true, {"open_stream raised device busy"}},
        {"fails without a standard error", [] { throw 42; }, true, {"open_stream raised an unknown error"}},
        {"hangs", [release] { release.wait(); }, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lines lines;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(bounded_call("open_stream", c.op, 0.3, lines.sink()), c.in_time);
        double took = since(t0);
        // Ending in time means returning under the 0.3 s limit. A hang must return no sooner than
        // 0.29 s, allowing for timer rounding, and well under 1.3 s.
        if (c.in_time) {
            EXPECT_LT(took, 0.3);
        } else {
            EXPECT_GE(took, 0.29);
            EXPECT_LT(took, 1.3);
        }
        EXPECT_EQ(lines.get(), c.lines);
    }
    released->set_value();
}

TEST(BoundedCall, AnAbandonedOperationFinishesIntoStateItShares) {
    struct Slot {
        std::mutex mu;
        std::vector<int> values;
        std::promise<void> written;
    };
    auto slot = std::make_shared<Slot>();
    auto written = slot->written.get_future();
    // The weak_ptr shows whether anything still owns the slot, without keeping it alive itself.
    std::weak_ptr<Slot> watch = slot;
    auto go = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = go->get_future().share();

    bool in_time = bounded_call(
        "close_stream",
        [slot, gate] {
            gate.wait();
            std::lock_guard<std::mutex> lock(slot->mu);
            slot->values.assign(1000, 7);
            slot->written.set_value();
        },
        0.05, nullptr);
    EXPECT_FALSE(in_time);
    // The caller has moved on and dropped its own share before the worker writes.
    slot.reset();
    EXPECT_FALSE(watch.expired()) << "the worker must keep what it writes alive";
    go->set_value();
    ASSERT_EQ(written.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The worker lets go of its state once done.
    auto t0 = std::chrono::steady_clock::now();
    while (!watch.expired() && since(t0) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(watch.expired());
}

TEST(BoundedCall, AHungOperationDoesNotKeepTheProcessAlive) {
    // Runs in a child process, so a hang or crash at exit cannot take the test runner down with
    // it.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Child: abandon an operation that never returns, then end the way the
        // program does, through exit() with its static destructors.
        std::promise<void> never;
        auto hang = never.get_future().share();
        bool in_time = bounded_call("open_stream", [hang] { hang.wait(); }, 0.05, nullptr);
        // Exit code 3 means the call wrongly reported the hang as ending in time. Code 0 means it
        // timed out and the process still exited.
        std::exit(in_time ? 3 : 0);
    }
    int status = 0;
    auto t0 = std::chrono::steady_clock::now();
    pid_t done = 0;
    // Polls without blocking for up to 10 s. Past that, the child is killed and reaped so it does
    // not linger.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && since(t0) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the process did not exit while an abandoned operation hung";
    }
    // The child must have ended through exit(), not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
