#pragma once
// The main window's shell: one GTK window holding a WebKitGTK web view that shows
// the assembled page and nothing else, with the page's script bridge. The page
// posts {id, method, args} to window.webkit.messageHandlers.api; the call runs on
// a Dispatcher worker and its reply is handed back on the main thread to
// window.__quillora_reply. Every navigation after the page itself and every
// new-window request is refused; a link the user clicks opens through `open_link`.
//
// Threads: construct, call and destroy on the GTK main thread only. Replies that
// arrive after the window was closed are dropped.
#include <functional>
#include <memory>
#include <string>

class Dispatcher;

struct WebWindowOptions {
    std::string title = "Quillora";
    int width = 1080;
    int height = 780;
    int min_width = 880;
    int min_height = 600;
    std::string background = "#EEF0F3";
    // Opens an http(s) address the user clicked in the browser; empty: nothing.
    std::function<void(const std::string& url)> open_link;
    // One line of diagnostics (refused navigations, failed scripts).
    std::function<void(const std::string& line)> log;
    // Called once, when the page has finished loading.
    std::function<void()> on_loaded;
    // Called once the window is gone (closed by the user or by close()).
    std::function<void()> on_closed;
};

// Outcome of a script run in the page: its value as JSON text, or the error.
struct ScriptOutcome {
    bool ok = false;
    std::string json;   // "null" for undefined
    std::string error;
};

class WebWindow {
public:
    WebWindow(std::string html, Dispatcher& dispatcher, WebWindowOptions options = {});
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    // Maps the window and gives it the focus, stamped with the X server's time so
    // that the window manager lets it come to the front.
    void present();
    void close();
    bool is_open() const;

    // Runs `body` as the body of an async function in the page (it may await and
    // return a value); `done` gets the outcome on the main thread.
    void run_script(const std::string& body, std::function<void(ScriptOutcome)> done = {});
    // Evaluates a script without waiting for anything.
    void evaluate(const std::string& script);

    // Navigations and new-window requests refused so far.
    int refused_navigations() const;
    // The X11 window id once mapped, 0 otherwise (tests find the window by it).
    unsigned long xid() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Without a GPU render node, WebKit's accelerated drawing can leave the page
// blank (virtual machines, virtual X servers) and is slower to the first frame;
// plain drawing works everywhere. A value the user set wins. Call before the
// first web view, while the process has one thread.
void choose_page_drawing();
