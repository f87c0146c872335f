// Test fixture standing in for the main window process: optionally takes the
// window lock as the real one does, then maps one top-level X window that names
// its process (_NET_WM_PID), prints "ready" and waits until it is killed.
//   fake_window_process [--lock] TITLE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "data/locks.h"

int main(int argc, char** argv) {
    bool lock = argc > 1 && std::strcmp(argv[1], "--lock") == 0;
    const char* title = argc > (lock ? 2 : 1) ? argv[lock ? 2 : 1] : "fake window";
    if (lock && !acquire("window")) {
        std::fprintf(stderr, "window lock is taken\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0xEEF0F3);
    XStoreName(d, w, title);
    XClassHint hint{const_cast<char*>("fake-window"), const_cast<char*>("FakeWindow")};
    XSetClassHint(d, w, &hint);
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    wm.input = True;
    wm.initial_state = NormalState;
    XSetWMHints(d, w, &wm);
    unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    XEvent e;
    do XNextEvent(d, &e);
    while (e.type != MapNotify);
    std::printf("ready\n");
    std::fflush(stdout);
    while (true) XNextEvent(d, &e);
}
