/*
 * Gives worker threads blocking access to the X CLIPBOARD and PRIMARY selections through GTK. Each
 * public call wraps its GTK work in a lambda that call_on_main posts to the main loop, then waits
 * on a promise with a deadline; GTK callbacks fulfil that promise later. Snapshots chain
 * asynchronous requests one target at a time through a shared SnapshotJob, while serving hands GTK
 * a heap-allocated Served record that serve_get answers from and serve_clear deletes once
 * ownership ends. A process-wide owner-change counter, fed by a signal connected once, lets
 * callers tell whether someone else set the clipboard since a mark.
 */
#include "desktop/clipboard_gtk.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

#include "desktop/clipboard_text.h"
#include "util/clock.h"
#include "util/main_thread.h"

namespace {

// A large image crosses the X server in many pieces; a well-behaved owner answers
// well within this.
constexpr auto kSnapshotDeadline = std::chrono::seconds(3);
constexpr auto kCallDeadline = std::chrono::seconds(2);

// Targets that describe the clipboard rather than hold data, and ICCCM targets
// whose conversion asks the owner to act (delete or insert the selection).
bool is_meta_target(const std::string& t) {
    // Skipping these keeps a snapshot from asking the owner to delete or insert anything, and from
    // storing target lists instead of data.
    return t == "TARGETS" || t == "TIMESTAMP" || t == "MULTIPLE" || t == "SAVE_TARGETS" || t == "DELETE" ||
           t == "INSERT_SELECTION" || t == "INSERT_PROPERTY";
}

// Throws rather than returning null; call_on_main carries the exception to the waiting thread.
GtkClipboard* the_clipboard(Selection selection = Selection::clipboard) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) throw std::runtime_error("GTK has no display");
    return gtk_clipboard_get_for_display(
        display, selection == Selection::primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
}

// gdk_atom_name returns a newly allocated string, freed here after copying; a null name becomes
// empty.
std::string atom_name(GdkAtom atom) {
    gchar* name = gdk_atom_name(atom);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

// Atomic because the main thread increments it in the signal handler while other threads read it
// through clipboard_change_count.
std::atomic<uint64_t> owner_changes{0};

void on_owner_change(GtkClipboard*, GdkEvent*, gpointer) { ++owner_changes; }

// Main thread only.
void watch_owner_changes(GtkClipboard* clipboard) {
    // A plain static flag, so the handler is connected once, to whichever clipboard object the
    // first call passes; this relies on main-thread-only use.
    static bool connected = false;
    if (connected) return;
    g_signal_connect(clipboard, "owner-change", G_CALLBACK(on_owner_change), nullptr);
    connected = true;
}

// Runs `start` on the main thread; it (or a callback it arranges) fulfils the
// promise. Waits at most `deadline` for it.
template <class T, class Rep, class Period>
T call_on_main(std::function<void(std::shared_ptr<std::promise<T>>)> start, std::chrono::duration<Rep, Period> deadline,
               const char* what) {
    // Waiting here on the main thread would block the very loop that must run `start`, so the
    // future could only time out.
    if (g_main_context_is_owner(g_main_context_default()))
        throw std::logic_error(std::string(what) + " was called on the main thread");
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // An exception thrown synchronously by `start` is stored in the promise, so the caller
    // receives it from future.get().
    on_main([start = std::move(start), promise] {
        try {
            start(promise);
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    // On timeout the promise stays owned by the posted lambda or pending callbacks, so a late
    // answer lands on a live, abandoned promise rather than freed memory.
    if (future.wait_for(deadline) != std::future_status::ready)
        throw std::runtime_error(std::string(what) + ": the clipboard did not answer in time");
    return future.get();
}

// --- snapshot -----------------------------------------------------------------

struct SnapshotJob {
    // The promise of call_on_main; fulfilled once, after the last target has been asked.
    std::shared_ptr<std::promise<std::vector<ClipboardItem>>> done;
    std::vector<std::string> targets;
    // Index into targets of the request under way; items keeps only the targets the owner
    // answered.
    size_t next = 0;
    std::vector<ClipboardItem> items;
};

void request_next(GtkClipboard* clipboard, std::shared_ptr<SnapshotJob> job);

// GTK hands back the heap-allocated shared_ptr given as user data; moving out of it and deleting
// it keeps one owner of the job along the chain.
void on_contents(GtkClipboard* clipboard, GtkSelectionData* data, gpointer user) {
    auto* holder = static_cast<std::shared_ptr<SnapshotJob>*>(user);
    std::shared_ptr<SnapshotJob> job = std::move(*holder);
    delete holder;
    // A null answer or negative length means the owner refused this target; it is skipped, so
    // items can be shorter than targets.
    if (data && gtk_selection_data_get_length(data) >= 0) {
        ClipboardItem item;
        item.target = job->targets[job->next];
        item.type = atom_name(gtk_selection_data_get_data_type(data));
        item.format = gtk_selection_data_get_format(data);
        gint length = 0;
        const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
        // An empty answer leaves data empty instead of copying from a possibly null pointer.
        if (bytes && length > 0) item.data.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        job->items.push_back(std::move(item));
    }
    ++job->next;
    request_next(clipboard, std::move(job));
}

// One target at a time: GTK refuses a second conversion of the same selection
// while one is under way.
void request_next(GtkClipboard* clipboard, std::shared_ptr<SnapshotJob> job) {
    // With no owner, on_targets found no targets and this fulfils the promise with an empty list
    // at once.
    if (job->next >= job->targets.size()) {
        job->done->set_value(std::move(job->items));
        return;
    }
    GdkAtom target = gdk_atom_intern(job->targets[job->next].c_str(), FALSE);
    // The chain continues from inside on_contents, which deletes this heap shared_ptr.
    gtk_clipboard_request_contents(clipboard, target, on_contents, new std::shared_ptr<SnapshotJob>(std::move(job)));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint n_atoms, gpointer user) {
    auto* holder = static_cast<std::shared_ptr<SnapshotJob>*>(user);
    std::shared_ptr<SnapshotJob> job = std::move(*holder);
    delete holder;
    // A null atoms array, from no owner or a refused TARGETS request, leaves targets empty.
    for (gint i = 0; atoms && i < n_atoms; ++i) {
        std::string name = atom_name(atoms[i]);
        if (!name.empty() && !is_meta_target(name)) job->targets.push_back(std::move(name));
    }
    request_next(clipboard, std::move(job));
}

// --- serving ------------------------------------------------------------------

struct Served {
    std::vector<ClipboardItem> items;  // indexed by the target entry's info
    // When serving a dictated text: its targets (indexed by info) and its record.
    std::vector<TextTarget> text;
    // Non-null exactly when serving a dictated text; serve_get then ignores items.
    std::shared_ptr<TextOffer> offer;
};

// Info of the clipboard managers' hint; text targets use their index.
constexpr guint kHintInfo = 1000;

// Runs on the main thread whenever a requestor converts the selection; info is the value given in
// the target entry, an index or kHintInfo.
void serve_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    auto* served = static_cast<Served*>(owner);
    if (served->offer) {
        if (info == kHintInfo) {
            // sizeof minus one leaves out the terminating null, so only the letters of the word
            // are sent.
            static const char secret[] = "secret";
            gtk_selection_data_set(data, gdk_atom_intern_static_string(PASSWORD_MANAGER_HINT), 8,
                                   reinterpret_cast<const guchar*>(secret), sizeof(secret) - 1);
        } else if (info < served->text.size()) {
            const TextTarget& t = served->text[info];
            gtk_selection_data_set(data, gdk_atom_intern(t.target.c_str(), FALSE), 8,
                                   reinterpret_cast<const guchar*>(t.data.data()), static_cast<gint>(t.data.size()));
            // Only real text answers are counted; the hint touches neither answers nor
            // last_answer_at.
            served->offer->last_answer_at = system_clock().now();
            ++served->offer->answers;
        }
        return;
    }
    // An unknown info leaves data unset, and the conversion goes unanswered.
    if (info >= served->items.size()) return;
    const ClipboardItem& item = served->items[info];
    gtk_selection_data_set(data, gdk_atom_intern(item.type.c_str(), FALSE), item.format,
                           reinterpret_cast<const guchar*>(item.data.data()), static_cast<gint>(item.data.size()));
}

// Called when ownership passes elsewhere or the selection is cleared; it marks the offer lost and
// is where an accepted Served is freed.
void serve_clear(GtkClipboard*, gpointer owner) {
    auto* served = static_cast<Served*>(owner);
    if (served->offer) served->offer->lost = true;
    delete served;
}

// Main thread only. Takes ownership of `served`.
void serve(GtkClipboard* clipboard, const GtkTargetEntry* entries, guint n, Served* served) {
    watch_owner_changes(clipboard);
    // On failure the record is released here and the offer marked lost, and the thrown error
    // reaches the waiting thread through call_on_main.
    if (!gtk_clipboard_set_with_data(clipboard, entries, n, serve_get, serve_clear, served)) {
        if (served->offer) served->offer->lost = true;
        delete served;
        throw std::runtime_error("could not take the selection");
    }
}

// Main thread only.
void restore_now(const std::vector<ClipboardItem>& items, Selection selection) {
    GtkClipboard* clipboard = the_clipboard(selection);
    if (items.empty()) {
        // Only the owner can give the selection up: take it, then let go.
        gtk_clipboard_set_text(clipboard, "", 0);
        gtk_clipboard_clear(clipboard);
        return;
    }
    std::vector<GtkTargetEntry> entries;
    for (size_t i = 0; i < items.size(); ++i)
        entries.push_back({const_cast<gchar*>(items[i].target.c_str()), 0, static_cast<guint>(i)});
    auto* served = new Served;
    served->items = items;
    serve(clipboard, entries.data(), static_cast<guint>(entries.size()), served);
}

}  // namespace

std::vector<ClipboardItem> clipboard_snapshot(Selection selection) {
    return call_on_main<std::vector<ClipboardItem>>(
        [selection](auto promise) {
            GtkClipboard* clipboard = the_clipboard(selection);
            // The counter is connected to CLIPBOARD, whichever selection is being read.
            watch_owner_changes(the_clipboard());
            auto job = std::make_shared<SnapshotJob>();
            job->done = promise;
            // Starts the asynchronous chain: on_targets, then request_next and on_contents once
            // per target, until the promise is fulfilled.
            gtk_clipboard_request_targets(clipboard, on_targets, new std::shared_ptr<SnapshotJob>(job));
        },
        kSnapshotDeadline, "clipboard snapshot");
}

void clipboard_restore(const std::vector<ClipboardItem>& items, Selection selection) {
    call_on_main<bool>(
        [items, selection](auto promise) {
            restore_now(items, selection);
            promise->set_value(true);
        },
        kCallDeadline, "clipboard restore");
}

namespace {
void restore_if_still_ours(const std::vector<ClipboardItem>& items, const std::shared_ptr<const TextOffer>& offer,
                           Selection selection, const std::shared_ptr<std::promise<bool>>& promise);
}  // namespace

bool clipboard_restore_over(const std::vector<ClipboardItem>& items, std::shared_ptr<const TextOffer> offer,
                            Selection selection) {
    return call_on_main<bool>(
        [items, offer, selection](auto promise) {
            // The server may already have told us that someone took the selection:
            // bring its events in first, so that `lost` is up to date when read
            // from the low-priority idle below (the X event source runs before it).
            gdk_display_sync(gdk_display_get_default());
            struct Job {
                std::vector<ClipboardItem> items;
                std::shared_ptr<const TextOffer> offer;
                Selection selection;
                std::shared_ptr<std::promise<bool>> done;
            };
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer user) -> gboolean {
                    // Owning the Job here frees it on every path, including an exception from the
                    // restore.
                    std::unique_ptr<Job> job(static_cast<Job*>(user));
                    try {
                        restore_if_still_ours(job->items, job->offer, job->selection, job->done);
                    } catch (...) {
                        job->done->set_exception(std::current_exception());
                    }
                    return G_SOURCE_REMOVE;
                },
                new Job{items, offer, selection, promise}, nullptr);
        },
        kCallDeadline, "clipboard restore");
}

namespace {

// Main thread only.
void restore_if_still_ours(const std::vector<ClipboardItem>& items, const std::shared_ptr<const TextOffer>& offer,
                           Selection selection, const std::shared_ptr<std::promise<bool>>& promise) {
        // Never lost means our own Served still owns the selection, so it is replaced directly.
        if (!offer->lost) {
            restore_now(items, selection);
            promise->set_value(true);
            return;
        }
        struct Check {
            std::vector<ClipboardItem> items;
            std::shared_ptr<const TextOffer> offer;
            Selection selection;
            std::shared_ptr<std::promise<bool>> done;
        };
        // Otherwise the new owner is asked for its UTF-8 text, and the restore happens only when
        // it equals the offered text byte for byte.
        gtk_clipboard_request_contents(
            the_clipboard(selection), gdk_atom_intern_static_string("UTF8_STRING"),
            [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
                std::unique_ptr<Check> check(static_cast<Check*>(user));
                gint length = data ? gtk_selection_data_get_length(data) : -1;
                const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
                // A refused conversion gives a negative length or null data, which counts as
                // different: the selection is left alone and the promise gets false.
                const bool same = length >= 0 && bytes &&
                                  std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)) ==
                                      check->offer->text;
                try {
                    if (same) restore_now(check->items, check->selection);
                    check->done->set_value(same);
                } catch (...) {
                    check->done->set_exception(std::current_exception());
                }
            },
            new Check{items, offer, selection, promise});
}

}  // namespace

std::shared_ptr<TextOffer> clipboard_offer_text(const std::string& text, bool transient, Selection selection) {
    // Created here so the caller can keep watching answers and lost after the call returns; Served
    // shares the same record.
    auto offer = std::make_shared<TextOffer>(text);
    auto targets = text_targets(text);
    call_on_main<bool>(
        [targets = std::move(targets), transient, selection, offer](auto promise) {
            std::vector<GtkTargetEntry> entries;
            for (size_t i = 0; i < targets.size(); ++i)
                entries.push_back({const_cast<gchar*>(targets[i].target.c_str()), 0, static_cast<guint>(i)});
            // The hint gets kHintInfo, far above any text target index, so serve_get tells the two
            // apart.
            if (transient) entries.push_back({const_cast<gchar*>(PASSWORD_MANAGER_HINT), 0, kHintInfo});
            auto* served = new Served;
            served->text = targets;
            served->offer = offer;
            serve(the_clipboard(selection), entries.data(), static_cast<guint>(entries.size()), served);
            promise->set_value(true);
        },
        kCallDeadline, "clipboard write");
    return offer;
}

void clipboard_set_text(const std::string& text, bool transient) { clipboard_offer_text(text, transient); }

std::optional<std::string> clipboard_text() {
    using Result = std::optional<std::string>;
    return call_on_main<Result>(
        [](auto promise) {
            GtkClipboard* clipboard = the_clipboard();
            // The text request passes null when the owner offers no text, which becomes nullopt.
            gtk_clipboard_request_text(
                clipboard,
                [](GtkClipboard*, const gchar* text, gpointer user) {
                    auto* holder = static_cast<std::shared_ptr<std::promise<Result>>*>(user);
                    (*holder)->set_value(text ? Result(text) : std::nullopt);
                    delete holder;
                },
                new std::shared_ptr<std::promise<Result>>(promise));
        },
        kCallDeadline, "clipboard read");
}

// Unlike clipboard_change_count, this waits until pending X events have been dispatched, so a
// change made before the call is included in the count.
uint64_t clipboard_change_mark() {
    return call_on_main<uint64_t>(
        [](auto promise) {
            GtkClipboard* clipboard = the_clipboard();
            watch_owner_changes(clipboard);
            // Bring in every event the server sent so far; the X event source runs
            // before this low-priority idle, so they are counted when it reads.
            gdk_display_sync(gdk_display_get_default());
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer user) -> gboolean {
                    auto* holder = static_cast<std::shared_ptr<std::promise<uint64_t>>*>(user);
                    (*holder)->set_value(owner_changes.load());
                    delete holder;
                    return G_SOURCE_REMOVE;
                },
                new std::shared_ptr<std::promise<uint64_t>>(promise), nullptr);
        },
        kCallDeadline, "clipboard change mark");
}

// Reads from any thread without waiting; events still queued on the main loop are not yet counted.
uint64_t clipboard_change_count() { return owner_changes.load(); }

// A function-local static, built on first use and shared by every caller.
std::mutex& clipboard_round_trip_mutex() {
    static std::mutex m;
    return m;
}
