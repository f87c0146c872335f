/*
 * Builds the bridge in the order Api, Dispatcher, WebWindow, each taking a reference to the one
 * before, and tears it down in the reverse order. The web view is made, driven and destroyed only
 * inside run_on_gtk lambdas, while the test thread waits. Those lambdas capture locals by
 * reference and the caller reads them straight after. run hands a script to the page and blocks on
 * a promise that the page's callback fulfils. wait_until and wait_booted are built on run.
 */
#include "support/window_host.h"

#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "support/gtk_loop.h"
#include "window/page_assembly.h"

WindowHost::WindowHost(ApiServices services, std::string html) {
    choose_page_drawing();  // as the window process does
    if (!start_gtk_loop()) throw std::runtime_error("GTK cannot open the display");
    if (html.empty()) html = load_page();
    api_ = std::make_unique<Api>(std::move(services));
    dispatcher_ = std::make_unique<Dispatcher>(*api_);
    // The window keeps a reference to *dispatcher_, so the dispatcher must outlive it.
    run_on_gtk([&] { window_ = std::make_unique<WebWindow>(html, *dispatcher_); });
}

WindowHost::~WindowHost() {
    // The window goes first, on the GTK thread, while the dispatcher it refers to still exists;
    // api_, declared first, is destroyed last.
    run_on_gtk([&] { window_.reset(); });
    dispatcher_.reset();
}

Json WindowHost::run(const std::string& body, std::chrono::milliseconds timeout) {
    // Held by shared pointer so the promise stays alive if the page answers after run has already
    // thrown on a timeout.
    auto outcome = std::make_shared<std::promise<ScriptOutcome>>();
    auto future = outcome->get_future();
    run_on_gtk([&] { window_->run_script(body, [outcome](ScriptOutcome o) { outcome->set_value(std::move(o)); }); });
    if (future.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("the page did not answer: " + body);
    ScriptOutcome o = future.get();
    if (!o.ok) throw std::runtime_error("the page failed: " + o.error + " in: " + body);
    return Json::parse(o.json);
}

bool WindowHost::wait_until(const std::string& condition, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each attempt gets only the time still left: with a 20 s timeout and 19.98 s spent, run
        // waits at most 20 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        try {
            if (run("return !!(" + condition + ");", left) == true) return true;
        } catch (const std::exception&) {
            // A failing or unanswered script counts as "not yet", so a page still booting does not
            // end the wait early.
            if (std::chrono::steady_clock::now() >= end) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool WindowHost::wait_booted(std::chrono::milliseconds timeout) {
    return wait_until("window.S && window.S.boot && window.S.boot.version", timeout);
}

int WindowHost::refused_navigations() {
    int n = 0;
    run_on_gtk([&] { n = window_->refused_navigations(); });
    return n;
}

bool WindowHost::window_open() {
    bool open = false;
    run_on_gtk([&] { open = window_->is_open(); });
    return open;
}

// _exit skips stdio's own flushing, so every open stream is flushed here first.
void leave_after_web_view(int status) {
    std::fflush(nullptr);
    _exit(status);
}
