// A minimal clipboard manager for tests, after the freedesktop clipboard-manager
// convention: it owns CLIPBOARD_MANAGER; when a program asks it to SAVE_TARGETS
// (what gtk_clipboard_store does) it fetches the clipboard's UTF8_STRING from
// that program, confirms, takes the CLIPBOARD over and serves the text from then
// on, so the text outlives the program. Touches READY_FILE once it owns
// CLIPBOARD_MANAGER; runs until killed.
//
//   fake_clipboard_manager READY_FILE
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_clipboard_manager READY_FILE\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    // An unmapped 1×1 window serves as selection owner and as target of the clipboard fetch.
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    const Atom manager = XInternAtom(dpy, "CLIPBOARD_MANAGER", False);
    const Atom save_targets = XInternAtom(dpy, "SAVE_TARGETS", False);
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom targets = XInternAtom(dpy, "TARGETS", False);
    const Atom saved_prop = XInternAtom(dpy, "QUILLORA_FAKE_MANAGER_SAVED", False);
    XSetSelectionOwner(dpy, manager, win, CurrentTime);
    // If another program kept CLIPBOARD_MANAGER, the tool exits before touching READY_FILE.
    if (XGetSelectionOwner(dpy, manager) != win) return 1;
    if (std::FILE* f = std::fopen(argv[1], "w")) std::fclose(f);

    std::optional<XSelectionRequestEvent> pending;  // the SAVE_TARGETS request being served
    std::optional<std::string> text;
    // Sends SelectionNotify to the requestor; property None tells it the request was refused.
    auto answer = [&](const XSelectionRequestEvent& req, Atom property) {
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.requestor = req.requestor;
        ev.xselection.selection = req.selection;
        ev.xselection.target = req.target;
        ev.xselection.property = property;
        ev.xselection.time = req.time;
        XSendEvent(dpy, req.requestor, False, NoEventMask, &ev);
        XFlush(dpy);
    };
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == SelectionRequest) {
            const XSelectionRequestEvent& req = ev.xselectionrequest;
            // A requestor that names no property gets the data in a property named after the
            // target.
            const Atom property = req.property ? req.property : req.target;
            // The SAVE_TARGETS reply is deferred: the clipboard's UTF8_STRING is first fetched
            // into saved_prop, and the answer follows on its SelectionNotify.
            if (req.selection == manager && req.target == save_targets) {
                pending = req;
                XConvertSelection(dpy, clipboard, utf8, saved_prop, win, req.time);
                XFlush(dpy);
            } else if (req.selection == clipboard && text && req.target == targets) {
                Atom offered[] = {targets, utf8};
                XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered), 2);
                answer(req, property);
            } else if (req.selection == clipboard && text && req.target == utf8) {
                XChangeProperty(dpy, req.requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
                answer(req, property);
            } else {
                // Anything else, including clipboard requests before a save, is refused.
                answer(req, None);
            }
        } else if (ev.type == SelectionNotify && ev.xselection.selection == clipboard && pending) {
            if (ev.xselection.property != None) {
                Atom type;
                int format;
                unsigned long n, left;
                unsigned char* data = nullptr;
                // Reads the whole property and deletes it (True), so the next fetch starts empty.
                XGetWindowProperty(dpy, win, saved_prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &n, &left,
                                   &data);
                if (data) {
                    // With 8-bit data, n items is the byte count.
                    text = std::string(reinterpret_cast<char*>(data), n);
                    XFree(data);
                }
            }
            // The program is told "saved" whenever some text is held, which includes text kept
            // from an earlier save if this fetch returned nothing.
            answer(*pending, text ? pending->property : None);
            pending.reset();
            // Taking CLIPBOARD over lets the text outlive the program that copied it.
            if (text) XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
        } else if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard) {
            // Once another program owns CLIPBOARD, requests are refused again until the next save.
            text.reset();  // someone copied something new
        }
    }
}
