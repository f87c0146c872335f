// The HUD's real window on the virtual desktop: where it maps, that it stays
// above normal windows, never takes the keyboard or a click, draws the island
// with and without a compositor, and repairs itself when lost.
// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "hud/overlay.h"
#include "hud/overlay_core.h"
#include "support/gtk_loop.h"
#include "support/gtk_test_app.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xtest_keyboard.h"

using namespace std::chrono_literals;

namespace {

struct XConnection {
    XConnection() : dpy(XOpenDisplay(nullptr)) {}
    ~XConnection() {
        if (dpy) XCloseDisplay(dpy);
    }
    Display* dpy;
};

// The HUD's window, mapped and viewable; 0 when there is none.
Window find_hud(Display* dpy) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr, found = 0;
    unsigned int n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n; ++i) {
        char* name = nullptr;
        XWindowAttributes a;
        if (XFetchName(dpy, children[i], &name) && name) {
            if (std::string(name) == "quillora-hud" && XGetWindowAttributes(dpy, children[i], &a) &&
                a.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Index of `w` among the root's children, bottom to top; -1 when absent.
int stacking_index(Display* dpy, Window w) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int n = 0;
    int index = -1;
    if (XQueryTree(dpy, root, &root, &parent, &children, &n))
        for (unsigned int i = 0; i < n; ++i)
            if (children[i] == w) index = int(i);
    if (children) XFree(children);
    return index;
}

// The top-level child of the root that holds `w` (its window manager frame).
Window top_level_of(Display* dpy, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    while (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        if (children) XFree(children);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
    return w;
}

unsigned long root_pixel(Display* dpy, int x, int y) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xdeadbeef;
    unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
}

bool compositor_running(Display* dpy) {
    Atom cm = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(dpy, cm) != 0;
}

// A plain window of our own, white, listening for clicks.
struct PlainWindow {
    PlainWindow(Display* d, int x, int y, int w, int h, bool managed) : dpy(d) {
        XSetWindowAttributes a{};
        a.override_redirect = managed ? False : True;
        a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
        a.event_mask = ButtonPressMask | StructureNotifyMask;
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        if (managed) {
            XSizeHints hints{};
            hints.flags = USPosition | USSize;
            hints.x = x, hints.y = y, hints.width = w, hints.height = h;
            XSetWMNormalHints(dpy, win, &hints);
        }
        XMapRaised(dpy, win);
        XSync(dpy, False);
    }
    ~PlainWindow() {
        XDestroyWindow(dpy, win);
        XSync(dpy, False);
    }
    Display* dpy;
    Window win;
};

class OverlayDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(start_gtk_loop()) << "needs an X display: run inside scripts/with-desktop";
        ASSERT_NE(x.dpy, nullptr);
    }
    void TearDown() override {
        if (overlay) run_on_gtk([&] { overlay.reset(); });
    }

    void make_overlay() {
        run_on_gtk([&] {
            OverlayResult r = create_overlay();
            ASSERT_TRUE(r.overlay) << r.error;
            overlay = std::move(r.overlay);
        });
    }

    // Waits for the HUD's window to be mapped and at rest at its place.
    Window wait_for_hud() {
        Window w = 0;
        wait_for([&] { return (w = find_hud(x.dpy)) != 0; }, 5s);
        return w;
    }

    std::string log_text() {
        std::ifstream in(dir / "overlay.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    bool ticking() {
        bool t = false;
        run_on_gtk([&] { t = overlay->core().ticking(); });
        return t;
    }

    TempDir dir;
    ScopedEnv home{"QUILLORA_HOME", dir.path().string()};
    XConnection x;
    std::unique_ptr<Overlay> overlay;
};

TEST_F(OverlayDesktopTest, MapsAtTheTopCentreAboveWindowsWithoutTakingKeysOrClicks) {
    TestApp app({"--focus=entry", "--title=notes"});
    ASSERT_TRUE(app.ready());
    // The window manager and GTK may still move the focus inside the application
    // (frame to client, toplevel to its focus window) just after it maps: read it
    // once it has stayed put for a moment.
    Window focus_before = 0;
    int revert = 0;
    XGetInputFocus(x.dpy, &focus_before, &revert);
    auto steady_since = std::chrono::steady_clock::now();
    wait_for([&] {
        Window f = 0;
        XGetInputFocus(x.dpy, &f, &revert);
        if (f != focus_before) {
            focus_before = f;
            steady_since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - steady_since > 400ms;
    }, 5s);

    make_overlay();
    overlay->set_level_provider([] { return 0.5f; });
    overlay->set_mode("dictate");  // from this thread: queued like the agent's listener does
    overlay->set_state("listening");
    overlay->show();
    Window hud = wait_for_hud();
    ASSERT_NE(hud, 0u);

    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x.dpy, hud, &a));
    EXPECT_TRUE(a.override_redirect) << "unmanaged: on every workspace, never decorated or focused";
    EXPECT_EQ(a.width, 520);
    EXPECT_EQ(a.height, 190);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(x.dpy, hud, DefaultRootWindow(x.dpy), 0, 0, &rx, &ry, &child);
    EXPECT_EQ(rx, 1920 / 2 - 260);
    EXPECT_EQ(ry, 0);

    // The keyboard stays with the application: keys typed now reach its field.
    Window focus_now = 0;
    XGetInputFocus(x.dpy, &focus_now, &revert);
    EXPECT_EQ(focus_now, focus_before);
    EXPECT_NE(focus_now, hud);
    XTestKeyboard keys;
    keys.tap("h");
    keys.tap("i");
    EXPECT_TRUE(app.wait_for_text("entry", "hi"));

    // A normal window raised over the island is covered again at once.
    PlainWindow normal(x.dpy, 600, 0, 720, 300, true);
    EXPECT_TRUE(wait_for([&] {
        XRaiseWindow(x.dpy, normal.win);
        XSync(x.dpy, False);
        std::this_thread::sleep_for(100ms);
        Window h = find_hud(x.dpy);
        return h && stacking_index(x.dpy, h) > stacking_index(x.dpy, top_level_of(x.dpy, normal.win));
    }, 5s));

    // A click on the island goes to the window below it.
    PlainWindow below(x.dpy, 600, 0, 720, 200, false);
    XSelectInput(x.dpy, below.win, ButtonPressMask);
    ASSERT_TRUE(wait_for([&] {
        Window h = find_hud(x.dpy);
        return h && stacking_index(x.dpy, h) > stacking_index(x.dpy, below.win);
    }, 5s)) << "the HUD is raised above the window below";
    XTestFakeMotionEvent(x.dpy, -1, 960, 40, 0);
    XTestFakeButtonEvent(x.dpy, 1, True, 0);
    XTestFakeButtonEvent(x.dpy, 1, False, 0);
    XSync(x.dpy, False);
    XEvent ev;
    bool clicked = wait_for([&] { return XCheckWindowEvent(x.dpy, below.win, ButtonPressMask, &ev) == True; }, 3s);
    EXPECT_TRUE(clicked) << "the click went to the window below the island";
    // The pointer over the island is seen by polling, and the island grows.
    EXPECT_TRUE(wait_for([&] {
        bool hover = false;
        run_on_gtk([&] { hover = overlay->core().hover() && overlay->core().shape().w > 346 + 17; });
        return hover;
    }, 3s));

    // Another workspace: the unmanaged panel stays on screen.
    if (run_process({"xdotool", "set_desktop", "1"}).exit_code == 0) {
        std::this_thread::sleep_for(300ms);
        EXPECT_NE(find_hud(x.dpy), 0u) << "on every workspace";
        run_process({"xdotool", "set_desktop", "0"});
    }
}

TEST_F(OverlayDesktopTest, DrawsTheIslandShapedWithoutACompositorAndSeeThroughWithOne) {
    if (compositor_running(x.dpy)) GTEST_SKIP() << "a compositor already runs on this desktop";
    make_overlay();
    PlainWindow white(x.dpy, 0, 0, 1920, 300, false);
    overlay->show();
    Window hud = wait_for_hud();
    ASSERT_NE(hud, 0u);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x.dpy, hud, &a));
    EXPECT_EQ(a.depth, 24) << "opaque window without a compositor";
    // Let the island settle, then read the screen: black under the notch, the
    // white window still visible beside the island, inside the panel's square.
    const unsigned long WHITE = 0xffffff;
    EXPECT_TRUE(wait_for([&] { return root_pixel(x.dpy, 960, 20) == 0; }, 3s));
    EXPECT_TRUE(wait_for([&] { return root_pixel(x.dpy, 710, 10) == WHITE; }, 3s)) << "shaped to the island";
    EXPECT_EQ(root_pixel(x.dpy, 960, 150), WHITE) << "below the island";

    // A compositor starts: the panel is rebuilt with an alpha channel.
    BackgroundProcess compositor({"xcompmgr"});
    ASSERT_TRUE(wait_for([&] { return compositor_running(x.dpy); }, 5s));
    EXPECT_TRUE(wait_for([&] {
        Window h = find_hud(x.dpy);
        XWindowAttributes b;
        return h && XGetWindowAttributes(x.dpy, h, &b) && b.depth == 32;
    }, 5s));
    EXPECT_TRUE(wait_for([&] { return root_pixel(x.dpy, 960, 20) == 0; }, 3s));
    EXPECT_TRUE(wait_for([&] { return root_pixel(x.dpy, 710, 10) == WHITE; }, 3s)) << "see-through beside the island";
    EXPECT_NE(log_text().find("compositor changed"), std::string::npos);
}

TEST_F(OverlayDesktopTest, RepairsAPanelUnmappedBehindItsBack) {
    make_overlay();
    overlay->show();
    Window hud = wait_for_hud();
    ASSERT_NE(hud, 0u);
    std::this_thread::sleep_for(500ms);  // past the first checks' grace period
    XUnmapWindow(x.dpy, hud);
    XSync(x.dpy, False);
    EXPECT_TRUE(wait_for([&] { return find_hud(x.dpy) != 0; }, 5s)) << "mapped again";
    EXPECT_TRUE(wait_for([&] { return log_text().find("rebuilding (#1)") != std::string::npos; }, 5s))
        << log_text();
}

TEST_F(OverlayDesktopTest, SnapshotAfterAppearingAndNoWakeUpsWhenHidden) {
    make_overlay();
    overlay->set_state("done");
    overlay->show();
    ASSERT_NE(wait_for_hud(), 0u);
    EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(dir / "hud_last.png"); }, 5s));
    EXPECT_TRUE(ticking());
    overlay->hide();
    // The collapse and fade finish, then the window goes and the tick stops.
    EXPECT_TRUE(wait_for([&] { return find_hud(x.dpy) == 0; }, 5s));
    EXPECT_TRUE(wait_for([&] { return !ticking(); }, 5s));
    std::string log = log_text();
    EXPECT_NE(log.find("shown: state=done"), std::string::npos) << log;
    EXPECT_NE(log.find("settled: state=done"), std::string::npos) << log;
    EXPECT_NE(log.find("hiding: state="), std::string::npos) << log;
}

}  // namespace
