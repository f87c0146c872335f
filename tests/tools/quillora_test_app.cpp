// quillora_test_app: a small GTK 3 window that desktop tests paste into, read the
// focus context of, and send keys to. It holds a one-line entry, a password
// entry, a "plain" field (text without a caret or selection, as some toolkits
// expose it) and a multi-line view.
//
// Options
//   --class=CLASS        WM_CLASS class part (GTK's default otherwise); e.g.
//                        --class=xterm to look like a terminal emulator
//   --prgname=NAME       WM_CLASS instance part and the accessible application
//                        name (default quillora_test_app)
//   --title=TITLE        window title
//   --focus=WIDGET       entry | view | password | plain (default entry)
//   --text=TEXT          initial text of the focused widget (escapes as below)
//   --caret=N            caret position in the focused widget, in characters
//   --select=START:END   selection in the focused widget, in characters
//   --terminal-keys      keys as in a terminal: Ctrl+Shift+V pastes and
//                        Ctrl+Shift+C copies; Ctrl+V and Ctrl+C do nothing
//   --web[=URL]          the view sits inside a web document whose DocURL is URL
//                        (no address without one)
//   --watch-clipboard    report the targets of every new clipboard owner
//   --selection=primary  the clipboard commands and reports below act on the
//                        PRIMARY selection instead of the CLIPBOARD
//
// Output on standard output, one line each, flushed at once:
//   ready                         the window has the keyboard focus
//   key press <keysym-name>       every key press the window receives
//   key release <keysym-name>     every key release
//   text <widget> <text>          the whole text of a widget after each change
//   clipboard-offer [<target>...] (--watch-clipboard) a new clipboard owner
//   replies to commands, below
// Text is escaped: backslash as \\, line feed as \n, carriage return as \r, tab
// as \t; everything else as it is (UTF-8). test_app_unescape() (tests/support)
// reads it back, and unescapes --text the same way.
//
// Commands on standard input, one per line:
//   focus <widget>
//   clipboard-set <target>=<file> [...]   own the clipboard, serving each file's
//                                         bytes as its target → clipboard-set ok
//   clipboard-targets                     → clipboard-targets [<target>...]
//   clipboard-get <target> <file>         → clipboard-got <target> <length>, the
//                                           data written to <file>; or
//                                           clipboard-none <target>
//   quit
#include <gtk/gtk.h>
#include <gtk/gtk-a11y.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/gtk_test_app.h"

namespace {

// --- output -------------------------------------------------------------------

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// --- a field with text but no caret or selection ---------------------------------

struct PlainField {
    GtkDrawingArea parent;
    std::string* text;
};
struct PlainFieldClass {
    GtkDrawingAreaClass parent_class;
};
struct PlainAccessible {
    GtkWidgetAccessible parent;
};
struct PlainAccessibleClass {
    GtkWidgetAccessibleClass parent_class;
};

const std::string& plain_text_of(AtkText* text) {
    static const std::string empty;
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(text));
    if (!widget) return empty;
    return *reinterpret_cast<PlainField*>(widget)->text;
}

gchar* plain_get_text(AtkText* text, gint start, gint end) {
    const std::string& s = plain_text_of(text);
    glong length = g_utf8_strlen(s.c_str(), -1);
    if (end < 0 || end > length) end = static_cast<gint>(length);
    if (start < 0) start = 0;
    if (start > end) start = end;
    return g_utf8_substring(s.c_str(), start, end);
}

gint plain_get_character_count(AtkText* text) {
    return static_cast<gint>(g_utf8_strlen(plain_text_of(text).c_str(), -1));
}

void plain_text_init(AtkTextIface* iface) {
    // No caret and no selection: AT-SPI reports none.
    iface->get_text = plain_get_text;
    iface->get_character_count = plain_get_character_count;
}

G_DEFINE_TYPE_WITH_CODE(PlainAccessible, plain_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, plain_text_init))
void plain_accessible_class_init(PlainAccessibleClass*) {}
void plain_accessible_init(PlainAccessible*) {}

G_DEFINE_TYPE(PlainField, plain_field, GTK_TYPE_DRAWING_AREA)
void plain_field_finalize(GObject* object) {
    delete reinterpret_cast<PlainField*>(object)->text;
    G_OBJECT_CLASS(plain_field_parent_class)->finalize(object);
}
void plain_field_class_init(PlainFieldClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = plain_field_finalize;
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), plain_accessible_get_type());
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_ENTRY);
}
void plain_field_init(PlainField* self) {
    self->text = new std::string;
    gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(self), 200, 24);
}

// --- a web document around the view ----------------------------------------------

struct WebDoc {
    GtkBox parent;
};
struct WebDocClass {
    GtkBoxClass parent_class;
};
struct WebDocAccessible {
    GtkContainerAccessible parent;
};
struct WebDocAccessibleClass {
    GtkContainerAccessibleClass parent_class;
};

std::string web_url;

const gchar* web_doc_attribute(AtkDocument*, const gchar* name) {
    if (std::strcmp(name, "DocURL") == 0 && !web_url.empty()) return web_url.c_str();
    return nullptr;
}

void web_doc_document_init(AtkDocumentIface* iface) { iface->get_document_attribute_value = web_doc_attribute; }

G_DEFINE_TYPE_WITH_CODE(WebDocAccessible, web_doc_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_DOCUMENT, web_doc_document_init))
void web_doc_accessible_class_init(WebDocAccessibleClass*) {}
void web_doc_accessible_init(WebDocAccessible*) {}

G_DEFINE_TYPE(WebDoc, web_doc, GTK_TYPE_BOX)
void web_doc_class_init(WebDocClass* klass) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), web_doc_accessible_get_type());
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_DOCUMENT_WEB);
}
void web_doc_init(WebDoc* self) {
    gtk_orientable_set_orientation(GTK_ORIENTABLE(self), GTK_ORIENTATION_VERTICAL);
}

// --- the window -------------------------------------------------------------------

struct App {
    GtkWidget* window = nullptr;
    std::map<std::string, GtkWidget*> widgets;
    std::string focus = "entry";
    std::string text;
    bool has_text = false;
    long caret = -1;
    long select_start = -1, select_end = -1;
    bool terminal_keys = false;
    bool ready = false;
    std::map<std::string, std::string> served;  // clipboard target → bytes
};

App app;

std::string widget_text(const std::string& name) {
    GtkWidget* w = app.widgets[name];
    if (GTK_IS_ENTRY(w)) return gtk_entry_get_text(GTK_ENTRY(w));
    if (GTK_IS_TEXT_VIEW(w)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* s = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
        std::string out(s);
        g_free(s);
        return out;
    }
    return *reinterpret_cast<PlainField*>(w)->text;
}

void report_text(const std::string& name) { say("text " + name + " " + escape(widget_text(name))); }

void preset_text() {
    GtkWidget* w = app.widgets[app.focus];
    if (!app.has_text) return;
    if (GTK_IS_ENTRY(w))
        gtk_entry_set_text(GTK_ENTRY(w), app.text.c_str());
    else if (GTK_IS_TEXT_VIEW(w))
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), app.text.c_str(), -1);
    else
        *reinterpret_cast<PlainField*>(w)->text = app.text;
}

// Without --caret the caret goes to the end of the text.
void preset_cursor() {
    GtkWidget* w = app.widgets[app.focus];
    if (GTK_IS_ENTRY(w)) {
        if (app.select_start >= 0)
            gtk_editable_select_region(GTK_EDITABLE(w), static_cast<gint>(app.select_start),
                                       static_cast<gint>(app.select_end));
        else
            gtk_editable_set_position(GTK_EDITABLE(w), static_cast<gint>(app.caret));
    } else if (GTK_IS_TEXT_VIEW(w)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
        GtkTextIter a, b;
        if (app.select_start >= 0) {
            gtk_text_buffer_get_iter_at_offset(buffer, &a, static_cast<gint>(app.select_start));
            gtk_text_buffer_get_iter_at_offset(buffer, &b, static_cast<gint>(app.select_end));
            gtk_text_buffer_select_range(buffer, &b, &a);
        } else {
            gtk_text_buffer_get_iter_at_offset(buffer, &a, static_cast<gint>(app.caret));
            gtk_text_buffer_place_cursor(buffer, &a);
        }
    }
}

gboolean check_ready(gpointer) {
    if (app.ready) return G_SOURCE_REMOVE;
    if (gtk_window_is_active(GTK_WINDOW(app.window)) && gtk_widget_has_focus(app.widgets[app.focus])) {
        app.ready = true;
        say("ready");
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

std::string keysym_name(guint keyval) {
    const gchar* name = gdk_keyval_name(keyval);
    return name ? name : "0x" + std::to_string(keyval);
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    const bool press = event->type == GDK_KEY_PRESS;
    say(std::string("key ") + (press ? "press " : "release ") + keysym_name(event->keyval));
    if (!app.terminal_keys || !press) return FALSE;
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(app.window));
    if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && (key == GDK_KEY_v || key == GDK_KEY_c)) {
        if (focus) g_signal_emit_by_name(focus, key == GDK_KEY_v ? "paste-clipboard" : "copy-clipboard");
        return TRUE;
    }
    // A terminal hands these to the program inside it.
    return mods == GDK_CONTROL_MASK && (key == GDK_KEY_v || key == GDK_KEY_c);
}

// --- clipboard commands -------------------------------------------------------------

bool use_primary = false;

GtkClipboard* clipboard() { return gtk_clipboard_get(use_primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD); }

std::string atom_name(GdkAtom atom) {
    gchar* n = gdk_atom_name(atom);
    std::string out = n ? n : "";
    g_free(n);
    return out;
}

void serve_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
    auto it = std::next(app.served.begin(), info);
    gtk_selection_data_set(data, gdk_atom_intern(it->first.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(it->second.data()), static_cast<gint>(it->second.size()));
}

void serve_clear(GtkClipboard*, gpointer) {}

void clipboard_set(const std::vector<std::string>& pairs) {
    app.served.clear();
    for (const auto& pair : pairs) {
        auto eq = pair.find('=');
        if (eq == std::string::npos) continue;
        std::ifstream in(pair.substr(eq + 1), std::ios::binary);
        app.served[pair.substr(0, eq)] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<GtkTargetEntry> entries;
    guint i = 0;
    for (auto& [target, bytes] : app.served) entries.push_back({const_cast<gchar*>(target.c_str()), 0, i++});
    gtk_clipboard_set_with_data(clipboard(), entries.data(), static_cast<guint>(entries.size()), serve_get,
                                serve_clear, nullptr);
    say("clipboard-set ok");
}

void say_targets(const char* label, GdkAtom* atoms, gint n) {
    std::string line = label;
    for (gint i = 0; atoms && i < n; ++i) line += " " + atom_name(atoms[i]);
    say(line);
}

void clipboard_get(const std::string& target, const std::string& path) {
    auto* request = new std::pair<std::string, std::string>(target, path);
    gtk_clipboard_request_contents(
        clipboard(), gdk_atom_intern(target.c_str(), FALSE),
        [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
            auto* req = static_cast<std::pair<std::string, std::string>*>(user);
            gint length = data ? gtk_selection_data_get_length(data) : -1;
            if (length < 0) {
                say("clipboard-none " + req->first);
            } else {
                std::ofstream out(req->second, std::ios::binary);
                out.write(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), length);
                out.close();
                say("clipboard-got " + req->first + " " + std::to_string(length));
            }
            delete req;
        },
        request);
}

void on_owner_change(GtkClipboard* c, GdkEvent*, gpointer) {
    gtk_clipboard_request_targets(
        c, [](GtkClipboard*, GdkAtom* atoms, gint n, gpointer) { say_targets("clipboard-offer", atoms, n); }, nullptr);
}

// --- standard input -----------------------------------------------------------------

void run_command(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::vector<std::string> args;
    for (std::string a; in >> a;) args.push_back(a);
    if (command == "quit") {
        gtk_main_quit();
    } else if (command == "focus" && args.size() == 1 && app.widgets.count(args[0])) {
        gtk_widget_grab_focus(app.widgets[args[0]]);
        say("focus " + args[0]);
    } else if (command == "clipboard-set") {
        clipboard_set(args);
    } else if (command == "clipboard-targets") {
        gtk_clipboard_request_targets(
            clipboard(), [](GtkClipboard*, GdkAtom* atoms, gint n, gpointer) { say_targets("clipboard-targets", atoms, n); },
            nullptr);
    } else if (command == "clipboard-get" && args.size() == 2) {
        clipboard_get(args[0], args[1]);
    } else if (!command.empty()) {
        say("unknown-command " + command);
    }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer) {
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (line) {
        std::string s(line);
        g_free(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        run_command(s);
    }
    return G_SOURCE_CONTINUE;
}

bool option(const char* arg, const char* name, std::string& value) {
    size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    value = arg + n + 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string wm_class, prgname = "quillora_test_app", title = "Quillora test app", value;
    bool web = false, watch_clipboard = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (option(a, "--class", value)) wm_class = value;
        else if (option(a, "--prgname", value)) prgname = value;
        else if (option(a, "--title", value)) title = value;
        else if (option(a, "--focus", value)) app.focus = value;
        else if (option(a, "--text", value)) app.text = test_app_unescape(value), app.has_text = true;
        else if (option(a, "--caret", value)) app.caret = std::stol(value);
        else if (option(a, "--select", value)) {
            auto colon = value.find(':');
            app.select_start = std::stol(value.substr(0, colon));
            app.select_end = std::stol(value.substr(colon + 1));
        } else if (std::strcmp(a, "--terminal-keys") == 0) app.terminal_keys = true;
        else if (std::strcmp(a, "--web") == 0) web = true;
        else if (option(a, "--web", value)) web = true, web_url = value;
        else if (std::strcmp(a, "--watch-clipboard") == 0) watch_clipboard = true;
        else if (std::strcmp(a, "--selection=primary") == 0) use_primary = true;
        else {
            std::fprintf(stderr, "quillora_test_app: unknown option %s\n", a);
            return 2;
        }
    }
    g_set_prgname(prgname.c_str());
    gtk_init(nullptr, nullptr);
    if (!wm_class.empty()) gdk_set_program_class(wm_class.c_str());
    // Focusing an entry must not select its text: tests set the selection.
    g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, nullptr);

    app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(app.window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(app.window), 480, 320);
    g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(app.window, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(app.window, "key-release-event", G_CALLBACK(on_key), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_add(GTK_CONTAINER(app.window), box);

    GtkWidget* entry = gtk_entry_new();
    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
    GtkWidget* plain = GTK_WIDGET(g_object_new(plain_field_get_type(), nullptr));
    GtkWidget* view = gtk_text_view_new();
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    app.widgets = {{"entry", entry}, {"password", password}, {"plain", plain}, {"view", view}};
    if (!app.widgets.count(app.focus)) {
        std::fprintf(stderr, "quillora_test_app: no widget %s\n", app.focus.c_str());
        return 2;
    }

    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), plain, FALSE, FALSE, 0);
    if (web) {
        GtkWidget* doc = GTK_WIDGET(g_object_new(web_doc_get_type(), nullptr));
        gtk_box_pack_start(GTK_BOX(doc), scroller, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(box), doc, TRUE, TRUE, 0);
    } else {
        gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
    }

    preset_text();
    g_signal_connect_swapped(entry, "changed", G_CALLBACK(+[](gpointer) { report_text("entry"); }), nullptr);
    g_signal_connect_swapped(password, "changed", G_CALLBACK(+[](gpointer) { report_text("password"); }), nullptr);
    g_signal_connect_swapped(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
                             G_CALLBACK(+[](gpointer) { report_text("view"); }), nullptr);
    if (watch_clipboard) g_signal_connect(clipboard(), "owner-change", G_CALLBACK(on_owner_change), nullptr);

    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_io_channel_unref(in);  // the watch holds its own reference

    gtk_widget_show_all(app.window);
    gtk_widget_grab_focus(app.widgets[app.focus]);
    preset_cursor();  // after the grab, which may move the caret
    gtk_window_present(GTK_WINDOW(app.window));
    g_timeout_add(20, check_ready, nullptr);
    gtk_main();
    return 0;
}
