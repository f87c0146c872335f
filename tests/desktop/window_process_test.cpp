// The window process as people start it (quillora --window) on the virtual
// desktop: the page self-test and its report, one window per user with the page
// of a second launch handed over, branding, and starts that must fail cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "data/locks.h"
#include "desktop/system_services_linux.h"
#include "desktop/x11_window.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"
#include "util/json.h"

namespace fs = std::filesystem;

namespace {

const std::string kQuillora = (fs::path(QUILLORA_BINARY_DIR) / "quillora").string();

// Visible top-level windows of the class Quillora.
std::vector<std::string> quillora_windows() {
    auto r = run_process({"xdotool", "search", "--onlyvisible", "--class", "^Quillora$"});
    std::vector<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

class WindowProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QUILLORA_TEST_DESKTOP")) GTEST_SKIP() << "runs inside scripts/with-desktop --wm";
    }
    fs::path data() const { return home / "data"; }
    ProcessOptions options(std::chrono::milliseconds timeout = std::chrono::seconds(90)) const {
        ProcessOptions o;
        o.env["HOME"] = home.path().string();
        o.env["QUILLORA_HOME"] = data().string();
        o.env["QUILLORA_UI_SELFTEST"] = std::nullopt;
        o.timeout = timeout;
        return o;
    }

    TempDir home;
    // The test reads the same lock folder as the processes it starts.
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv data_env{"QUILLORA_HOME", (home / "data").string()};
};

TEST_F(WindowProcessTest, SelfTestVisitsEveryPageWritesItsReportAndCloses) {
    ProcessOptions o = options();
    o.env["QUILLORA_UI_SELFTEST"] = "1";
    ProcessResult r = run_process({kQuillora, "--window"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto text = read_file(data() / "ui-selftest.json");
    ASSERT_TRUE(text) << r.err;
    Json report = Json::parse(*text);
    EXPECT_EQ(report["errors"], Json::array()) << *text;
    for (const char* page : {"home", "history", "dictionary", "snippets", "style", "notes", "team", "settings"}) {
        ASSERT_TRUE(report["seen"].contains(page)) << page << " in " << *text;
        EXPECT_GT(report["seen"][page].get<int>(), 0) << page;
    }
    EXPECT_FALSE(lock_held("window")) << "the process ended";
}

TEST_F(WindowProcessTest, ASecondLaunchHandsItsPageToTheOneWindow) {
    BackgroundProcess first({kQuillora, "--window"}, options());
    ASSERT_TRUE(wait_for([&] { return quillora_windows().size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(lock_holder("window"), first.pid());
    // The window is branded: its class, its name and its title.
    ASSERT_TRUE(wait_for([&] { auto a = active_window(); return a && a->pid == first.pid(); },
                         std::chrono::seconds(10)));
    auto active = active_window();
    EXPECT_EQ(active->wm_class, "Quillora");
    EXPECT_EQ(active->instance, "quillora");
    EXPECT_EQ(active->title, "Quillora");

    ProcessResult second = run_process({kQuillora, "--window", "--page=settings"}, options(std::chrono::seconds(30)));
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.err.find("already open"), std::string::npos) << second.err;
    // The running page picks the request up (and shows the page; the page test
    // covers what it does with it); still one window, the same process.
    EXPECT_TRUE(wait_for([&] { return !fs::exists(data() / "window-page"); }, std::chrono::seconds(15)));
    EXPECT_EQ(quillora_windows().size(), 1u);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(lock_holder("window"), first.pid());
    first.stop();
}

TEST_F(WindowProcessTest, AnEmptyPageArgumentWritesNoRequest) {
    ProcessOptions o = options();
    BackgroundProcess window({kQuillora, "--window", "--page="}, o);
    ASSERT_TRUE(wait_for([&] { return quillora_windows().size() == 1; }, std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(data() / "window-page"));
    window.stop();
}

TEST_F(WindowProcessTest, AMissingPageFileEndsTheStartWithTheErrorInTheLog) {
    // An installed copy of the program whose page folder lacks the script.
    fs::path prefix = home / "opt";
    fs::create_directories(prefix / "bin");
    fs::copy_file(kQuillora, prefix / "bin" / "quillora");
    fs::path ui = prefix / "share" / "quillora" / "quillora" / "ui";
    fs::create_directories(ui);
    fs::path source_ui = fs::path(QUILLORA_SOURCE_DIR) / "assets" / "quillora" / "ui";
    fs::copy_file(source_ui / "window.html", ui / "window.html");
    fs::copy_file(source_ui / "window.css", ui / "window.css");

    // Started the way the agent starts it: output appended to window.log.
    LinuxServicesOptions so;
    so.executable = prefix / "bin" / "quillora";
    LinuxSystemServices services(so);
    ASSERT_EQ(services.open_window_reporting(""), WindowOpening::started);
    ASSERT_TRUE(wait_for([&] { return read_file(data() / "window.log").value_or("").find("window.js") != std::string::npos; },
                         std::chrono::seconds(30)))
        << read_file(data() / "window.log").value_or("(no log)");
    std::string log = *read_file(data() / "window.log");
    EXPECT_NE(log.find("page file missing"), std::string::npos) << log;
    EXPECT_TRUE(wait_for([] { return !lock_held("window"); }, std::chrono::seconds(10))) << "the process ended";
    EXPECT_TRUE(quillora_windows().empty());
}

TEST_F(WindowProcessTest, NoDisplayIsAClearErrorWithStatusOne) {
    ProcessOptions o = options(std::chrono::seconds(30));
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    ProcessResult r = run_process({kQuillora, "--window"}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no X display"), std::string::npos) << r.err;
    EXPECT_FALSE(lock_held("window"));
}

}  // namespace
