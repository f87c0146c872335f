// The update check from the menu and the window's update request, with the relay,
// the alert, the HUD and the installer replaced by recording fakes.
#include <gtest/gtest.h>

#include "app/update_check.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {
// Each hook records its call into a field. relay is what the version lookup returns, answer is the
// index of the alert button pressed, and outcome is what the installer reports.
struct UpdateFixture : ::testing::Test {
    std::optional<Json> relay;
    std::vector<AlertOptions> alerts;
    int answer = 0;
    std::vector<std::pair<std::string, double>> messages;
    std::vector<std::pair<std::string, std::string>> installs;
    UpdateOutcome outcome{true, "Installing…"};
    int finished = 0;
    // Steps handed to the worker and to the main loop (when `queued`), with the
    // order in which every hook ran and where.
    bool queued = false;
    std::deque<std::function<void()>> worker, main_loop;
    std::vector<std::string> order;
    std::string where = "caller";

    // Without queued, spawn and on_main stay unset, and the other tests show every step then
    // running at once on the caller. With queued, steps wait in the two deques until a test runs
    // them by hand.
    Updater updater() {
        UpdateHooks h;
        h.latest_version = [this] {
            order.push_back("relay on " + where);
            return relay;
        };
        h.alert = [this](const AlertOptions& a) {
            order.push_back("alert on " + where);
            alerts.push_back(a);
            return answer;
        };
        h.message = [this](const std::string& t, double s) { messages.emplace_back(t, s); };
        h.install = [this](const std::string& url, const std::string& v) {
            order.push_back("install on " + where);
            installs.emplace_back(url, v);
            return outcome;
        };
        h.finish = [this] { ++finished; };
        if (queued) {
            h.spawn = [this](std::function<void()> step) { worker.push_back(std::move(step)); };
            h.on_main = [this](std::function<void()> step) { main_loop.push_back(std::move(step)); };
        }
        return Updater(h);
    }
};
}  // namespace

TEST_F(UpdateFixture, UpToDateWhenTheRelayHasNothingNewer) {
    // No answer from the relay, a latest version equal to the running 0.3.0, and a record with no
    // "latest" all lead to the up-to-date alert with only an OK button.
    for (std::optional<Json> v : {std::optional<Json>{}, std::optional<Json>{Json{{"latest", "0.3.0"}}},
                                  std::optional<Json>{Json{{"notes", "x"}}}}) {
        alerts.clear();
        relay = v;
        updater().check_update(std::nullopt);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Quillora is up to date");
        EXPECT_EQ(alerts[0].message, "You have version 0.3.0.");
        EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    }
    EXPECT_TRUE(installs.empty());
}

TEST_F(UpdateFixture, InstallChosenDownloadsInstallsAndEnds) {
    // answer stays 0, which picks the first button, "Install".
    relay = Json{{"latest", "0.4.0"}, {"notes", ""}, {"url", "https://example.invalid/q.tar.gz"}};
    updater().check_update(std::nullopt);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Quillora 0.4.0 is available");
    EXPECT_EQ(alerts[0].message, "Install it now? Quillora restarts in a few seconds.");
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Install", "Later"}));
    EXPECT_EQ(messages, (std::vector<std::pair<std::string, double>>{{"Downloading the update…", 60.0}}));
    EXPECT_EQ(installs, (std::vector<std::pair<std::string, std::string>>{{"https://example.invalid/q.tar.gz", "0.4.0"}}));
    // finish runs once, only after the installer reports success.
    EXPECT_EQ(finished, 1);
}

TEST_F(UpdateFixture, KnownVersionWithNotesAndLaterDoesNothing) {
    answer = 1;
    relay = std::nullopt;  // the kept record is used, the relay is not asked
    updater().check_update(Json{{"latest", "1.0.0"}, {"notes", "Faster."}, {"url", "u"}});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Faster.");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(installs.empty());
    // -1 picks no button, so no install follows.
    answer = -1;  // closed without a button
    updater().check_update(Json{{"latest", "1.0.0"}});
    EXPECT_TRUE(installs.empty());
}

TEST_F(UpdateFixture, FailedInstallShowsItsMessageAndKeepsRunning) {
    outcome = {false, "Updates install from the packaged app only."};
    relay = Json{{"latest", "0.4.0"}};
    updater().check_update(std::nullopt);
    // The record has no "url", so the installer receives an empty URL. Its failure message is
    // shown, and finish is never called.
    EXPECT_EQ(installs.at(0).first, "");
    EXPECT_EQ(messages.back(), (std::pair<std::string, double>{"Updates install from the packaged app only.", 2.4}));
    EXPECT_EQ(finished, 0);
}

// update_now shows no alert in any case. Nothing happens when the relay is silent or offers the
// older 0.2.9. 0.10.0 counts as newer than 0.3.0, so the versions are compared by number rather
// than as text.
TEST_F(UpdateFixture, UpdateNowAsksTheRelayAndNobodyElse) {
    relay = std::nullopt;
    updater().update_now();
    relay = Json{{"latest", "0.2.9"}};
    updater().update_now();
    EXPECT_TRUE(installs.empty());
    relay = Json{{"latest", "0.10.0"}, {"url", "u"}};
    updater().update_now();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(installs.size(), 1u);
    EXPECT_EQ(finished, 1);
}

// The menu's check leaves the main thread free while the relay is asked and the
// update downloads: only the question is shown there.
TEST_F(UpdateFixture, TheMenusCheckAsksTheRelayAndInstallsOffTheMainThread) {
    queued = true;
    relay = Json{{"latest", "0.4.0"}, {"url", "u"}};
    updater().check_update(std::nullopt);  // from the menu, on the main thread
    EXPECT_TRUE(order.empty()) << "nothing blocking ran on the caller";
    // run sets where so the hooks record which queue ran them, checks that exactly one step is
    // waiting there, then runs that step.
    const auto run = [this](std::deque<std::function<void()>>& queue, const char* name) {
        where = name;
        ASSERT_EQ(queue.size(), 1u) << name;
        auto step = std::move(queue.front());
        queue.pop_front();
        step();
    };
    // Each step queues the next: the relay is asked on the worker, the question goes to the main
    // loop, and the install goes back to the worker.
    run(worker, "worker");
    run(main_loop, "main");
    run(worker, "worker");
    EXPECT_EQ(order, (std::vector<std::string>{"relay on worker", "alert on main", "install on worker"}));
    EXPECT_EQ(finished, 1);
    // Nothing is left queued once the install has finished.
    EXPECT_TRUE(worker.empty() && main_loop.empty());
}
