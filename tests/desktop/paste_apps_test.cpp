// Pasting into real third-party applications on the virtual desktop (they come
// with the setup for tests): terminals of each paste convention and fields of
// other toolkits. Each application is started once and receives every text in
// turn; after each paste the user's CLIPBOARD and PRIMARY must come back byte for
// byte. Run inside scripts/with-desktop --wm.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "desktop/atspi_client.h"
#include "desktop/focus_atspi.h"
#include "desktop/injector_x11.h"
#include "desktop/x11_window.h"
#include "support/gtk_loop.h"
#include "support/gtk_test_app.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xtest_keyboard.h"
#include "util/text.h"
#include "util/utf8.h"

#include <atspi/atspi-constants.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Text {
    const char* name;
    std::string text;
    bool multi_line = false;
};

std::vector<Text> texts() {
    std::string long_text;
    const std::string unit = "Ten thousand characters, çà et là, 中文 and more; ";
    while (utf8_length(long_text) < 10000) long_text += unit;
    long_text = utf8_first(long_text, 10000);
    return {
        {"ascii", "Hello, world: (1 + 2) * 3 = 9 ok?"},
        {"accents", "Crème brûlée à Zürich, ça coûte 12 £"},
        {"cjk", "日本語の文章、中文句子。한국어 문장"},
        {"emoji", "Thumbs 👍🏽 party 🎉 family 👨‍👩‍👧 done"},
        {"multi-line", "first line\nsecond line, still going\n  third, indented", true},
        {"10000 characters", long_text},
    };
}

// Terminals send a pasted line feed as the Return key does: a carriage return.
std::string as_terminal_input(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

// How an application asks before it pastes several lines, and how the user agrees.
enum class Confirm {
    none,
    paste_button,  // a dialog with a "Paste" button, pressed through AT-SPI
    key_y,         // a question inside the terminal, answered with "y"
};

// What the focus capture must find in the application after the pastes.
enum class Focus {
    unchecked,
    whole_field,     // the field itself (the window, for Qt's lone line edit) with the text before the caret
    terminal_rows,   // a terminal screen: nothing after the caret, however many blank rows follow
};

struct AppCase {
    const char* name;
    // Arguments; "{out}" and "{ready}" stand for the files below. Empty: the GTK
    // test application's entry.
    std::vector<std::string> argv;
    const char* wm_class;  // a WM_CLASS part of its window, lower-cased
    bool terminal = false;
    Confirm confirm = Confirm::none;
    Focus focus = Focus::unchecked;
    std::map<std::string, std::optional<std::string>> env = {};
};

// A shell in the terminal that writes every byte it receives to {out}.
const std::string kCatRaw = "stty raw -echo && : > '{ready}' && exec cat > '{out}'";

std::vector<AppCase> app_cases() {
    const std::string tool = std::string(QUILLORA_SOURCE_DIR) + "/tests/tools/toolkit_field.py";
    return {
        {"xterm", {"xterm", "-u8", "-e", "sh", "-c", kCatRaw}, "xterm", true},
        {"rxvt-unicode", {"urxvt", "-e", "sh", "-c", kCatRaw}, "urxvt", true, Confirm::key_y},
        {"xfce4-terminal", {"xfce4-terminal", "--disable-server", "-x", "sh", "-c", kCatRaw}, "xfce4-terminal", true,
         Confirm::paste_button, Focus::terminal_rows},
        {"lxterminal", {"lxterminal", "--no-remote", "-e", "sh -c \"" + kCatRaw + "\""}, "lxterminal", true,
         Confirm::none, Focus::terminal_rows},
        {"Qt line edit", {"/usr/bin/python3", tool, "qt", "{out}", "{ready}"}, "toolkit_field.py", false, Confirm::none,
         Focus::whole_field, {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}, {"QT_QPA_PLATFORM", "xcb"}}},
        {"Tk entry", {"/usr/bin/python3", tool, "tk", "{out}", "{ready}"}, "tkfield"},
        {"GTK entry", {}, "quillora_test_app", false, Confirm::none, Focus::whole_field},
    };
}

std::string substitute(std::string arg, const fs::path& out, const fs::path& ready) {
    for (auto [key, value] : {std::pair{"{out}", out.string()}, std::pair{"{ready}", ready.string()}}) {
        for (size_t at; (at = arg.find(key)) != std::string::npos;) arg.replace(at, std::string(key).size(), value);
    }
    return arg;
}

bool app_has_focus(const std::string& wm_class) {
    auto w = active_window();
    return w && (lower_ascii(w->wm_class) == wm_class || lower_ascii(w->instance) == wm_class);
}

// Where two texts first differ, for a readable failure.
std::string difference(const std::string& got, const std::string& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
           "; first difference at byte " + std::to_string(i) + ": got \"" + got.substr(i, 24) + "\" want \"" +
           want.substr(i, 24) + "\"";
}

// Presses the button named `name` in a window of process `pid` through AT-SPI.
bool press_button(int pid, const std::string& name) {
    AtspiConnection c(2000);
    if (!c.connect()) return false;
    auto app = c.application_of(pid);
    if (!app) return false;
    std::vector<AtspiRef> pending{*app};
    for (int visited = 0; !pending.empty() && visited < 2000; ++visited) {
        AtspiRef node = pending.back();
        pending.pop_back();
        if (c.role(node) == ATSPI_ROLE_PUSH_BUTTON && c.name(node) == name) return c.do_action(node, 0);
        for (const auto& kid : c.children(node)) pending.push_back(kid);
    }
    return false;
}

class PasteAppsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(start_gtk_loop()) << "needs an X display: run inside scripts/with-desktop"; }

    TempDir dir_;
    X11Injector injector_;
    AtspiFocusReader reader_;
    XTestKeyboard keyboard_;
};

TEST_F(PasteAppsTest, EveryTextReachesEveryApplicationAndTheSelectionsComeBack) {
    // The user's clipboard and PRIMARY selection, held by applications of their own.
    const std::string clip_html = "<b>user's</b> clipboard, ünïcode ✓", clip_text = "user's clipboard ✓";
    const std::string primary_html = "<i>user's</i> selection", primary_text = "user's selection ✓";
    TestApp clipboard_owner({"--prgname=clipboard_owner"});
    ASSERT_TRUE(clipboard_owner.ready());
    TestApp primary_owner({"--prgname=primary_owner", "--selection=primary"});
    ASSERT_TRUE(primary_owner.ready());

    for (const AppCase& app : app_cases()) {
        SCOPED_TRACE(app.name);
        const fs::path out = dir_ / (std::string(app.name) + ".out"), ready = dir_ / (std::string(app.name) + ".ready");
        std::unique_ptr<BackgroundProcess> process;
        std::unique_ptr<TestApp> gtk_app;
        std::function<std::string()> received;
        int pid = 0;
        if (app.argv.empty()) {
            gtk_app = std::make_unique<TestApp>(std::vector<std::string>{"--focus=entry"});
            ASSERT_TRUE(gtk_app->ready());
            received = [&] { return gtk_app->text("entry"); };
            pid = gtk_app->pid();
        } else {
            std::vector<std::string> argv;
            for (const auto& a : app.argv) argv.push_back(substitute(a, out, ready));
            ProcessOptions options;
            options.env = app.env;
            options.env["LC_ALL"] = "C.UTF-8";
            options.env["LANG"] = "C.UTF-8";
            process = std::make_unique<BackgroundProcess>(argv, options);
            received = [&] { return read_file(out); };
            pid = process->pid();
        }
        ASSERT_TRUE(wait_for([&] { return (gtk_app || fs::exists(ready)) && app_has_focus(app.wm_class); }, 30s))
            << app.name << " did not start or never got the focus";

        std::string expected;
        for (const Text& t : texts()) {
            SCOPED_TRACE(t.name);
            ASSERT_TRUE(clipboard_owner.set_clipboard({{"text/html", clip_html}, {"UTF8_STRING", clip_text}}));
            ASSERT_TRUE(primary_owner.set_clipboard({{"text/html", primary_html}, {"UTF8_STRING", primary_text}}));

            injector_.paste_text(t.text);
            if (app.confirm != Confirm::none && t.multi_line) {
                // The user reads the question for a while before agreeing.
                std::this_thread::sleep_for(2s);
                if (app.confirm == Confirm::paste_button)
                    EXPECT_TRUE(wait_for([&] { return press_button(pid, "Paste"); }, 10s))
                        << "no confirmation to press";
                else
                    keyboard_.tap("y");
            }
            expected += app.terminal ? as_terminal_input(t.text) : t.text;
            bool arrived = wait_for([&] { return received() == expected; }, 15s);
            EXPECT_TRUE(arrived) << difference(received(), expected);

            // Only targets the dictated text does not have are polled: a request
            // for the text would count as the application fetching it.
            EXPECT_TRUE(wait_for([&] { return clipboard_owner.clipboard_data("text/html") == clip_html; }, 10s))
                << "the user's clipboard did not come back";
            EXPECT_EQ(clipboard_owner.clipboard_data("UTF8_STRING"), clip_text);
            EXPECT_TRUE(wait_for([&] { return primary_owner.clipboard_data("text/html") == primary_html; }, 10s))
                << "the user's PRIMARY selection did not come back";
            EXPECT_EQ(primary_owner.clipboard_data("UTF8_STRING"), primary_text);
            if (!arrived) break;  // the rest would only repeat the failure
        }

        if (app.focus != Focus::unchecked) {
            Json r;
            EXPECT_TRUE(wait_for([&] {
                r = reader_.capture();
                return !r["editable"].is_null();
            }, 10s)) << "no focused element found: " << r.dump();
            if (app.focus == Focus::whole_field) {
                EXPECT_EQ(r["editable"], true);
                EXPECT_EQ(r["before"], utf8_last(expected, BEFORE_CHARS));
            } else {
                EXPECT_EQ(r["after"], "") << "blank rows after the caret";
            }
        }
    }
}

}  // namespace
