// The Linux system services that need no desktop: login item, install folder,
// permission record, settings-page choice, boot time, window and relaunch command
// lines, shell quoting.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "data/locks.h"
#include "desktop/autostart.h"
#include "desktop/boot_time.h"
#include "desktop/install_folder.h"
#include "desktop/settings_pane.h"
#include "desktop/shell_quote.h"
#include "desktop/system_services_linux.h"
#include "support/fake_clock.h"
#include "support/fake_install.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"
#include "util/process.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {
// Paths a user may well have, and some only an attacker would choose.
const std::vector<std::string> kAwkwardNames = {
    "plain",
    "with space",
    "double\"quote",
    "single'quote",
    "dollar$HOME",
    "$(touch pwned)",
    "back`id`quote",
    "back\\slash",
    "trailing\\",
    "semi;colon&amp|pipe",
    "per%cent %f",
    "star*?[x]",
    "new\nline",
    "ünïcødé",
};

// The services with probes that answer at once, so no test waits on a real session.
LinuxServicesOptions quiet_options(const fs::path& exe) {
    // All three probes return an empty optional, which is the unknown answer.
    LinuxServicesOptions o;
    o.executable = exe;
    o.probes = PermissionProbes{[] { return std::optional<bool>(); }, [] { return std::optional<bool>(); },
                                [] { return std::optional<bool>(); }};
    return o;
}
}  // namespace

// The two fixed examples show shell_quote wraps the text in double quotes and backslash-escapes ",
// $, ` and \. Each name is then printed by a real shell through printf %s, which adds nothing, so
// the output must equal the name byte for byte, newline and non-ASCII letters included.
TEST(ShellQuote, EveryAwkwardPathReadsBackExactlyInShAndBash) {
    EXPECT_EQ(shell_quote("a b"), "\"a b\"");
    EXPECT_EQ(shell_quote("a\"$`\\b"), "\"a\\\"\\$\\`\\\\b\"");
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
        for (const auto& name : kAwkwardNames) {
            auto r = run_process({shell, "-c", "printf %s " + shell_quote(name)});
            EXPECT_EQ(r.exit_code, 0) << shell << " " << name << r.err;
            EXPECT_EQ(r.out, name) << shell;
        }
    }
}

TEST(WindowCommand, ExecutableWindowAndPageInThatOrder) {
    struct Case {
        std::string page;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"", {"/opt/q/bin/quillora", "--window"}},
        {"settings", {"/opt/q/bin/quillora", "--window", "--page=settings"}},
        {"notes", {"/opt/q/bin/quillora", "--window", "--page=notes"}},
        // One argument, never split or interpreted.
        {"a b;$(x)", {"/opt/q/bin/quillora", "--window", "--page=a b;$(x)"}},
    };
    // The page goes into a single --page= argument, kept whole even with spaces or shell syntax.
    // An empty page leaves the argument out.
    for (const auto& c : cases) EXPECT_EQ(window_command("/opt/q/bin/quillora", c.page), c.argv) << c.page;
}

// Only the first field is read, and it must be a complete, finite number that is not negative.
// Trailing letters ("12x"), words, "nan", "inf", "-5.0" or empty text all give BOOT_TIME_UNKNOWN.
TEST(BootTime, ReadsTheFirstNumberOfUptimeElseLongAgo) {
    struct Case {
        std::string text;
        double seconds;
    };
    const std::vector<Case> cases = {
        {"12345.67 23456.10\n", 12345.67},
        {"0.50 0.10\n", 0.5},
        {"42\n", 42},
        {"", BOOT_TIME_UNKNOWN},
        {"garbage 1.0\n", BOOT_TIME_UNKNOWN},
        {"12x 1\n", BOOT_TIME_UNKNOWN},
        {"-5.0 1.0\n", BOOT_TIME_UNKNOWN},
        {"nan 1.0\n", BOOT_TIME_UNKNOWN},
        {"inf 1.0\n", BOOT_TIME_UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(boot_seconds_from_uptime(c.text), c.seconds) << c.text;

    TempDir dir;
    // A file that does not exist also gives BOOT_TIME_UNKNOWN, with nothing thrown.
    EXPECT_DOUBLE_EQ(boot_seconds_ago(dir / "missing"), BOOT_TIME_UNKNOWN);
    // The machine's real uptime must be positive and below BOOT_TIME_UNKNOWN, so the sentinel is
    // larger than any real answer.
    double real = LinuxSystemServices(quiet_options("/nonexistent")).boot_seconds_ago();
    EXPECT_GT(real, 0);
    EXPECT_LT(real, BOOT_TIME_UNKNOWN);
}

// desktops is a colon-separated list compared without regard to case. The first listed desktop
// whose settings program the lookup finds decides the command. A desktop list with none of the
// known desktops, or a name with no page, gives nullopt.
TEST(SettingsPane, TheDesktopsOwnSettingsWhenItsProgramIsThere) {
    const std::map<std::string, std::string> installed = {
        {"gnome-control-center", "/usr/bin/gnome-control-center"},
        {"systemsettings", "/usr/bin/systemsettings"},
        {"xfce4-settings-manager", "/usr/bin/xfce4-settings-manager"},
    };
    // Each lookup maps a program name to a path or to nullopt, and each case points at the one it
    // uses.
    ProgramLookup all = [&](const std::string& n) -> std::optional<fs::path> {
        auto it = installed.find(n);
        if (it == installed.end()) return std::nullopt;
        return fs::path(it->second);
    };
    ProgramLookup none = [](const std::string&) -> std::optional<fs::path> { return std::nullopt; };
    ProgramLookup only_xfce = [](const std::string& n) -> std::optional<fs::path> {
        if (n == "xfce4-settings-manager") return fs::path("/usr/bin/xfce4-settings-manager");
        return std::nullopt;
    };
    using Argv = std::optional<std::vector<std::string>>;
    struct Case {
        std::string name, desktops;
        ProgramLookup* find;
        Argv argv;
    };
    // GNOME and KDE receive a page argument chosen by the name. XFCE's manager is started with no
    // argument for either name.
    const std::vector<Case> cases = {
        {"mic", "GNOME", &all, Argv({"/usr/bin/gnome-control-center", "sound"})},
        {"ax", "ubuntu:GNOME", &all, Argv({"/usr/bin/gnome-control-center", "universal-access"})},
        {"mic", "KDE", &all, Argv({"/usr/bin/systemsettings", "kcm_pulseaudio"})},
        {"ax", "KDE", &all, Argv({"/usr/bin/systemsettings", "kcm_access"})},
        {"mic", "XFCE", &all, Argv({"/usr/bin/xfce4-settings-manager"})},
        {"ax", "xfce", &all, Argv({"/usr/bin/xfce4-settings-manager"})},
        // The first desktop named whose program is there.
        {"mic", "GNOME:XFCE", &only_xfce, Argv({"/usr/bin/xfce4-settings-manager"})},
        {"mic", "GNOME", &none, std::nullopt},
        {"mic", "", &all, std::nullopt},
        {"mic", "LXQt", &all, std::nullopt},
        // No setting to open for these on X11.
        {"input", "GNOME", &all, std::nullopt},
        {"globe", "GNOME", &all, std::nullopt},
        {"bogus", "GNOME", &all, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pane_command(c.name, c.desktops, *c.find), c.argv) << c.name << " " << c.desktops;
}

// install_folder_of accepts only <folder>/bin/quillora, with <folder>/share/quillora present and
// the folder owned by the current user, and returns <folder>.
TEST(InstallFolder, OnlyAWritableFolderWithTheProgramAndItsData) {
    TempDir root;
    fs::path good = root / "opt" / "quillora";
    fs::path exe = make_fake_install(good, "0.3.0");
    // The bundle path reported by the services is this same folder.
    EXPECT_EQ(install_folder_of(exe), good);
    EXPECT_EQ(LinuxSystemServices(quiet_options(exe)).bundle_path(), good);

    // A build tree: the program without share/quillora beside it.
    write_text(root / "build" / "bin" / "quillora", "");
    EXPECT_EQ(install_folder_of(root / "build" / "bin" / "quillora"), std::nullopt);
    // Another name, or not in bin/.
    EXPECT_EQ(install_folder_of(good / "bin" / "quillora-old"), std::nullopt);
    make_fake_install(root / "flat", "0.3.0");
    fs::create_directories(root / "flat" / "share" / "quillora");
    // The folder holds a full install and share/quillora, but this path is not in bin/, so it is
    // refused.
    EXPECT_EQ(install_folder_of(root / "flat" / "quillora"), std::nullopt);
    // An empty path is refused instead of being resolved against the working directory.
    EXPECT_EQ(install_folder_of(""), std::nullopt);

    // A folder owned by someone else is a system install, whatever root may write.
    fs::path sys = root / "sys";
    fs::path sys_exe = make_fake_install(sys, "0.3.0");
    // Giving the folder to another uid needs the right to change ownership. The ASSERT stops the
    // test where that right is missing.
    ASSERT_EQ(::chown(sys.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(install_folder_of(sys_exe), std::nullopt);
    // Without an install folder, the login item cannot be offered at all.
    EXPECT_EQ(LinuxSystemServices(quiet_options(sys_exe)).login_item_status(), "unavailable");
}

// The expected states fit this rule: a missing entry reads as disabled, and Hidden=true or
// X-GNOME-Autostart-enabled=false inside the [Desktop Entry] group switches it off. Content the
// key-file parser rejects reads as disabled.
TEST(LoginItem, StateFromTheAutostartEntry) {
    TempDir dir;
    fs::path entry = dir / "quillora.desktop";
    struct Case {
        std::optional<std::string> content;  // none: no file
        std::string state;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "disabled"},
        {"[Desktop Entry]\nType=Application\nExec=quillora --background\n", "enabled"},
        {"[Desktop Entry]\nExec=q\nX-GNOME-Autostart-enabled=true\n", "enabled"},
        {"[Desktop Entry]\nExec=q\nHidden=true\n", "disabled"},
        {"[Desktop Entry]\nExec=q\nHidden=false\n", "enabled"},
        {"[Desktop Entry]\nExec=q\nX-GNOME-Autostart-enabled=false\n", "disabled"},
        // A key in another group does not switch the entry off.
        {"[Desktop Entry]\nExec=q\n[Desktop Action x]\nHidden=true\n", "enabled"},
        // Not a key file at all: no desktop would start it.
        {"\x01\x02 not an entry", "disabled"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // The error_code overload keeps a missing file, as in the first case, from throwing.
        fs::remove(entry, ec);
        if (c.content) write_text(entry, *c.content);
        // Each case writes its own content after the old file is removed, so no case sees the
        // previous one's entry.
        EXPECT_EQ(autostart_state(entry), c.state) << (c.content ? *c.content : "(none)");
    }
    // A folder where the file should be.
    fs::remove(entry);
    fs::create_directories(entry);
    EXPECT_EQ(autostart_state(entry), "disabled");
}

// autostart_entry_path follows XDG_CONFIG_HOME only when it is an absolute path, and otherwise
// uses $HOME/.config. The ScopedEnv objects nest and restore their variables in reverse order when
// the test ends.
TEST(LoginItem, SwitchedOnAndOffFromAnInstallFolderOnly) {
    TempDir home;
    ScopedEnv h{"HOME", home.path().string()};
    ScopedEnv x{"XDG_CONFIG_HOME", std::nullopt};
    EXPECT_EQ(autostart_entry_path(), home / ".config" / "autostart" / "quillora.desktop");
    ScopedEnv relative{"XDG_CONFIG_HOME", "relative/ignored"};
    EXPECT_EQ(autostart_entry_path(), home / ".config" / "autostart" / "quillora.desktop");
    ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "cfg").string()};
    fs::path entry = home / "cfg" / "autostart" / "quillora.desktop";
    EXPECT_EQ(autostart_entry_path(), entry);

    // From a build tree: unavailable, nothing written.
    LinuxSystemServices build_tree(quiet_options(home / "build" / "quillora"));
    EXPECT_EQ(build_tree.login_item_status(), "unavailable");
    EXPECT_EQ(build_tree.set_login_item(true), "unavailable");
    EXPECT_FALSE(fs::exists(entry));

    for (const auto& name : kAwkwardNames) {
        if (name.find('\n') != std::string::npos) continue;  // no desktop runs such an Exec line
        // Each awkward name gets an install folder of its own, so every path in the loop is a
        // valid install.
        fs::path exe = make_fake_install(home / "apps" / name, "0.3.0");
        LinuxSystemServices s(quiet_options(exe));
        EXPECT_EQ(s.login_item_status(), "disabled") << name;
        EXPECT_EQ(s.set_login_item(true), "enabled") << name;
        // The Exec line names this very program, whatever its path holds.
        GKeyFile* kf = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr)) << name;
        gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        std::string line = exec;
        g_free(exec);
        g_key_file_free(kf);
        // In an Exec value a literal percent sign is written as %%. Each pair is collapsed back to
        // one before the line is split by shell rules, so "per%cent %f" must come back as plain
        // text.
        for (size_t at = 0; (at = line.find("%%", at)) != std::string::npos; ++at) line.erase(at, 1);
        gint argc = 0;
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) << line;
        // Exactly two words shows that nothing in the path split the line or was read as syntax.
        ASSERT_EQ(argc, 2) << line;
        EXPECT_EQ(std::string(argv[0]), exe.string());
        EXPECT_EQ(std::string(argv[1]), "--background");
        g_strfreev(argv);
        // Switching the item off removes the entry file entirely.
        EXPECT_EQ(s.set_login_item(false), "disabled") << name;
        EXPECT_FALSE(fs::exists(entry));
    }

    // An autostart folder that cannot be made: the state says so, nothing throws.
    fs::path exe = make_fake_install(home / "apps" / "q", "0.3.0");
    LinuxSystemServices s(quiet_options(exe));
    fs::remove_all(home / "cfg");
    // A regular file where the autostart folder belongs makes creating the folder fail.
    // set_login_item then reports the actual state, "disabled", in both directions.
    write_text(home / "cfg" / "autostart", "a file where the folder belongs");
    EXPECT_EQ(s.set_login_item(true), "disabled");
    EXPECT_EQ(s.set_login_item(false), "disabled");
}

// The record's four keys come out in a fixed order, and unknown answers become null. "mac" is
// false in every case shown.
TEST(Permissions, RecordAsThePageReadsIt) {
    struct Case {
        Permissions p;
        std::string json;
    };
    const std::vector<Case> cases = {
        {{}, R"({"mic":null,"ax":null,"input":null,"mac":false})"},
        {{true, false, true, false, std::nullopt}, R"({"mic":true,"ax":false,"input":true,"mac":false})"},
        {{std::nullopt, true, std::nullopt, false, std::nullopt}, R"({"mic":null,"ax":true,"input":null,"mac":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(permissions_json(c.p).dump(), c.json);
}

// Trace with max_age_s 1.5. At 1 s the answers are fresh, so they are reused without probing. At 2
// s they are stale: get returns them once and refreshes in the background, and wait_for observes
// the new value. invalidate makes the answers stale at once, whatever their age.
TEST(Permissions, AnsweredFromTheCacheAndRefreshedBehindTheCaller) {
    FakeClock clock;
    std::atomic<int> asked{0};
    std::atomic<bool> mic{false};
    PermissionProbes probes{[&] {
                                ++asked;
                                return std::optional<bool>(mic.load());
                            },
                            [] { return std::optional<bool>(true); },
                            []() -> std::optional<bool> { throw std::runtime_error("no display"); }};
    PermissionCacheOptions o;
    o.clock = &clock;
    o.max_age_s = 1.5;
    o.first_wait_s = 5;  // the probes answer at once; this only bounds a broken test
    PermissionCache cache(probes, o);

    // The first ask waits for the first answers; a failing probe leaves only its key unknown.
    Permissions first = cache.get();
    EXPECT_EQ(first, (Permissions{false, true, std::nullopt, false, std::nullopt}));
    // asked counts the runs of the first probe, so it shows exactly when the probes were called.
    EXPECT_EQ(asked, 1);
    // Fresh answers are reused.
    mic = true;
    clock.advance(1.0);
    EXPECT_EQ(cache.get().mic, false);
    EXPECT_EQ(asked, 1);
    // Old ones are returned once more while a refresh runs, then replaced.
    clock.advance(1.0);
    EXPECT_EQ(cache.get().mic, false);
    EXPECT_TRUE(wait_for([&] { return cache.get().mic == true; }));
    EXPECT_EQ(asked, 2);
    // A change announced by the program refreshes at the next ask.
    mic = false;
    cache.invalidate();
    // This get starts the refresh. Its own result is not checked, because it may still hold the
    // old value.
    cache.get();
    EXPECT_TRUE(wait_for([&] { return cache.get().mic == false; }));
    EXPECT_EQ(asked, 3);
}

// first_wait_s of 0.05 bounds the first get, while the first probe spins until release is set.
// Every get returns the all-unknown record, even though the other two probes answer true at once.
// Advancing the clock 2 s each time makes the answers stale, yet no ask waits on a probe again.
TEST(Permissions, AHangingProbeNeverHoldsTheCaller) {
    FakeClock clock;
    // The lambda holds its own copy of the pointer, so the flag lives as long as the probe that
    // polls it.
    auto release = std::make_shared<std::atomic<bool>>(false);
    PermissionProbes probes{[release] {
                                while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                return std::optional<bool>(true);
                            },
                            [] { return std::optional<bool>(true); }, [] { return std::optional<bool>(true); }};
    PermissionCacheOptions o;
    o.clock = &clock;
    o.first_wait_s = 0.05;
    PermissionCache cache(probes, o);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(cache.get(), Permissions{});
        clock.advance(2.0);
    }
    // Twenty asks cost the one bounded first wait, not twenty probes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    *release = true;
    // Once released, the probe finishes and its true answer replaces the unknown one.
    EXPECT_TRUE(wait_for([&] { return cache.get().mic == true; }));
}

// relaunch must return within 500 ms, and the program must start only after the 1.5 s sleep,
// checked as at least 1.4 s. The path, full of quotes, $, backticks and backslashes, must reach
// the program intact.
TEST(Relaunch, StartsTheProgramDetachedAfterAMomentWhateverItsPath) {
    TempDir root;
    fs::path log = root / "runs.log";
    // As the expected lines show, the fake install appends its version, its own path and its
    // arguments to this log each time it runs.
    ScopedEnv run_log{"QUILLORA_FAKE_RUN_LOG", log.string()};
    fs::path exe = make_fake_install(root / "we\"ird $dir `x` \\ 'q'", "0.3.0");
    LinuxSystemServices s(quiet_options(exe));
    auto before = std::chrono::steady_clock::now();
    s.relaunch();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));  // returns at once
    EXPECT_FALSE(fs::exists(log));
    ASSERT_TRUE(wait_for([&] { return fs::exists(log); }, std::chrono::seconds(10)));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1400));
    EXPECT_TRUE(wait_for([&] { return read_file(log).value_or("") == "0.3.0 " + exe.string() + " --background\n"; }))
        << *read_file(log);
    // The delay lives in the shell command, and exec replaces the shell with the program, which
    // receives --background.
    EXPECT_EQ(relaunch_command("/a b/quillora"), "sleep 1.5; exec \"/a b/quillora\" --background");
}

// The lock lives under $HOME/.quillora, and here no process holds it, whatever the file contains.
// So a window is started, the page is handed over both through window-page in the QUILLORA_HOME
// folder and as --page, and the window's output goes to window.log in that folder.
TEST(OpenWindow, StaleOrGarbledLockStartsAWindowWithThePage) {
    TempDir home;
    ScopedEnv h{"HOME", home.path().string()};
    ScopedEnv q{"QUILLORA_HOME", (home / "data").string()};
    fs::path log = home / "runs.log";
    ScopedEnv run_log{"QUILLORA_FAKE_RUN_LOG", log.string()};
    fs::path exe = make_fake_install(home / "opt" / "quillora", "0.3.0");
    LinuxSystemServices s(quiet_options(exe));
    // Left behind by a window process that died: no one holds it.
    for (const std::string& content : {"999999", "garbage", ""}) {
        write_text(home / ".quillora" / "window.lock", content);
        std::error_code ec;
        // The log is cleared every round, so the wait sees only this round's line.
        fs::remove(log, ec);
        EXPECT_EQ(s.open_window_reporting("settings"), WindowOpening::started) << content;
        EXPECT_EQ(*read_file(home / "data" / "window-page"), "settings");
        EXPECT_TRUE(wait_for([&] {
            return read_file(log).value_or("") == "0.3.0 " + exe.string() + " --window --page=settings\n";
        })) << read_file(log).value_or("(none)");
        // window.log is not removed between rounds, so this shows only that it exists.
        EXPECT_TRUE(fs::exists(home / "data" / "window.log"));
    }
    // Without a page: no page file, no page argument.
    fs::remove(home / "data" / "window-page");
    fs::remove(log);
    EXPECT_EQ(s.open_window_reporting(""), WindowOpening::started);
    EXPECT_TRUE(wait_for([&] { return read_file(log).value_or("") == "0.3.0 " + exe.string() + " --window\n"; }));
    EXPECT_FALSE(fs::exists(home / "data" / "window-page"));
    // A program that cannot be started is reported, not thrown.
    LinuxSystemServices missing(quiet_options(home / "nowhere" / "quillora"));
    // A program that cannot be started is reported as failed, not thrown.
    EXPECT_EQ(missing.open_window_reporting(""), WindowOpening::failed);
}

// lock_holder accepts only a whole positive number, with surrounding whitespace allowed (" 4242\n"
// gives 4242). Trailing letters, a minus sign, zero, empty text, words or an over-long number all
// give 0.
TEST(Locks, HolderIsOnlyAWholePositiveNumber) {
    TempDir home;
    ScopedEnv h{"HOME", home.path().string()};
    for (const std::string& content : {"12abc", "-1", "0", "", "x", "99999999999999"}) {
        write_text(home / ".quillora" / "probe.lock", content);
        // Held by a child, so the content is read.
        BackgroundProcess holder({"flock", (home / ".quillora" / "probe.lock").string(), "sleep", "30"});
        ASSERT_TRUE(wait_for([] { return lock_held("probe"); }));
        EXPECT_EQ(lock_holder("probe"), 0) << content;
        // The holder is stopped every round, so the next round's child can take the lock.
        holder.stop();
    }
    // Leading space and a trailing newline around the number are accepted.
    write_text(home / ".quillora" / "probe.lock", " 4242\n");
    BackgroundProcess holder({"flock", (home / ".quillora" / "probe.lock").string(), "sleep", "30"});
    ASSERT_TRUE(wait_for([] { return lock_held("probe"); }));
    EXPECT_EQ(lock_holder("probe"), 4242);
}

// run_and_capture returns the output and exit status of a program that ends by itself.
TEST(Process, CaptureIsBoundedInTimeAndDetachedStartsReportFailure) {
    auto r = run_and_capture({"/bin/sh", "-c", "echo hi; exit 3"}, 5);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "hi\n");
    auto start = std::chrono::steady_clock::now();
    // The backgrounded sleep keeps the output pipe open, so the 0.3 s limit must end the call
    // without waiting for the pipe to close: within 5 s, not 30.
    r = run_and_capture({"/bin/sh", "-c", "sleep 30 & sleep 30"}, 0.3);
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A program that cannot be executed is reported as not started instead of throwing.
    EXPECT_FALSE(run_and_capture({"/nonexistent/program"}, 1).started);

    // start_detached reports through ok when the program cannot be executed.
    EXPECT_FALSE(start_detached({"/nonexistent/program"}).ok);
    TempDir dir;
    DetachedOptions o;
    o.append_output = dir / "out.log";
    o.cwd = dir.path();
    // out.log already holds a line. append_output must add after it without truncating.
    write_text(dir / "out.log", "before\n");
    // The child prints its working directory, its count of open descriptors, its session id (field
    // 6 of /proc/$$/stat) and its pid.
    ASSERT_TRUE(start_detached({"/bin/sh", "-c", "pwd; ls /proc/self/fd | wc -l; cut -d' ' -f6 /proc/$$/stat; echo $$"}, o).ok);
    ASSERT_TRUE(wait_for([&] {
        auto text = read_file(dir / "out.log").value_or("");
        // Five lines are the existing "before" plus the four the child prints.
        return std::count(text.begin(), text.end(), '\n') == 5;
    }));
    // Splitting on '\n' puts "before" at index 0 and the child's four lines at indices 1 to 4.
    auto lines = split(*read_file(dir / "out.log"), '\n');
    EXPECT_EQ(lines[0], "before");
    EXPECT_EQ(lines[1], dir.path().string());
    // The three standard streams plus the one ls itself opens: nothing of ours leaks.
    EXPECT_EQ(lines[2], "4");
    // Its own session.
    EXPECT_EQ(lines[3], lines[4]);
}
