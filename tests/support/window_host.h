#pragma once
// Test fixture: the main window's real page in a real WebKitGTK web view, in this
// process, over the real bridge (Api + Dispatcher) on the data folder that
// QUILLORA_HOME names when the host is made. GTK runs on the test GTK loop thread
// (support/gtk_loop.h); the test thread drives the page by script and waits for
// the answers. Any test thread; not for several threads at once.
#include <chrono>
#include <memory>
#include <string>

#include "util/json.h"
#include "window/api.h"
#include "window/dispatcher.h"
#include "window/web_window.h"

class WindowHost {
public:
    // The page of the source tree's asset folder, unless `html` is given. Throws
    // when GTK cannot open the display.
    explicit WindowHost(ApiServices services, std::string html = "");
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Runs `body` as an async function in the page and returns its value; throws
    // std::runtime_error with the page's error, or after `timeout`.
    Json run(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Polls `condition` (a script expression) until it is true; false after `timeout`.
    bool wait_until(const std::string& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the page has booted (its boot() answer arrived); false on time-out.
    bool wait_booted(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    int refused_navigations();
    bool window_open();
    Api& api() { return *api_; }

private:
    std::unique_ptr<Api> api_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::unique_ptr<WebWindow> window_;
};

// Ends a program that hosted a web view: WebKit tears its default context down
// from an exit handler, after GTK's own state is gone, and aborts there, so the
// program flushes its output and leaves without running the exit handlers.
[[noreturn]] void leave_after_web_view(int status);
