#include "desktop/focus_atspi.h"

#include <atspi/atspi-constants.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "desktop/atspi_client.h"
#include "desktop/clipboard_gtk.h"
#include "desktop/injector_x11.h"
#include "desktop/paste_restore.h"
#include "desktop/terminals.h"
#include "desktop/x11_keys.h"
#include "desktop/x11_window.h"
#include "util/clock.h"
#include "util/text.h"

namespace {

// How long a caller waits for the AT-SPI thread. Each request is bounded by
// AX_TIMEOUT and a job stops at its first time-out, so a job ends well within
// this even with a hung application; the margin covers a job queued behind one.
constexpr auto kJobDeadline = std::chrono::milliseconds(1500);

constexpr int kWebAreaWalk = 25;           // most elements visited looking for the page
constexpr int kFocusWalkNodes = 200;       // most elements visited without Collection
constexpr int kCopyWaitSteps = 20;         // × 20 ms for the copied selection
constexpr auto kCopyWaitStep = std::chrono::milliseconds(20);

// Applications built on Chromium or Electron build their accessibility tree only
// when the session's accessibility is on. Substrings of the lower-cased
// identifier; the Linux class names follow the common ones.
const char* const kChromiumHints[] = {
    "chrome", "electron", "slack", "notion", "discord", "whatsapp", "teams", "clickup", "linear", "brave",
    "edge", "arc", "browser", "dia", "cursor", "vscode", "windsurf", "figma", "claude", "chatgpt", "comet",
    "atlas", "chromium", "code", "codium", "vivaldi", "opera", "signal", "element", "obsidian"};

bool has_chromium_hint(const std::string& bundle) {
    const std::string l = lower_ascii(bundle);
    for (const char* hint : kChromiumHints)
        if (l.find(hint) != std::string::npos) return true;
    return false;
}

bool has_state(uint64_t states, AtspiStateType state) { return (states >> state) & 1u; }

// Text fields, text areas, combo boxes (search fields are entries on AT-SPI),
// password fields, and anything the toolkit marks editable (rich-text editors,
// editable web content).
bool is_editable(uint32_t role, std::optional<uint64_t> states) {
    if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT ||
        role == ATSPI_ROLE_COMBO_BOX)
        return true;
    return states && has_state(*states, ATSPI_STATE_EDITABLE);
}

// Without the Collection interface: a bounded walk through the shown elements.
std::optional<AtspiRef> walk_for_focus(AtspiConnection& c, const AtspiRef& window) {
    std::vector<AtspiRef> pending{window};
    int visited = 0;
    while (!pending.empty() && visited < kFocusWalkNodes) {
        AtspiRef node = pending.back();
        pending.pop_back();
        ++visited;
        auto states = c.states(node);
        if (!states) continue;
        if (node != window && has_state(*states, ATSPI_STATE_FOCUSED)) return node;
        if (node != window && !has_state(*states, ATSPI_STATE_SHOWING)) continue;
        if (has_state(*states, ATSPI_STATE_MANAGES_DESCENDANTS)) continue;  // large lists and tables
        auto kids = c.children(node);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) pending.push_back(*it);
    }
    return std::nullopt;
}

// The focused element of the application: searched in its active windows first.
std::optional<AtspiRef> focused_element(AtspiConnection& c, const AtspiRef& app) {
    std::vector<AtspiRef> active, others;
    for (const auto& window : c.children(app)) {
        auto states = c.states(window);
        (states && has_state(*states, ATSPI_STATE_ACTIVE) ? active : others).push_back(window);
    }
    // A window may itself be the focused field: a toolkit that shows a lone text
    // widget as a top-level exposes it as the window.
    auto window_itself = [&](const AtspiRef& window) {
        auto states = c.states(window);
        return states && has_state(*states, ATSPI_STATE_FOCUSED);
    };
    for (const auto& window : active) {
        if (window_itself(window)) return window;
        if (auto found = c.focused_descendant(window)) return found;
        if (auto found = walk_for_focus(c, window)) return found;
    }
    for (const auto& window : others) {
        if (window_itself(window)) return window;
        if (auto found = c.focused_descendant(window)) return found;
    }
    return std::nullopt;
}

// The address of the web page that holds `element`: the DocURL of the nearest
// document-web ancestor.
std::string page_address(AtspiConnection& c, const AtspiRef& element) {
    std::optional<AtspiRef> node = element;
    for (int i = 0; i < kWebAreaWalk && node; ++i) {
        if (c.role(*node) == ATSPI_ROLE_DOCUMENT_WEB) return c.document_attribute(*node, "DocURL").value_or("");
        node = c.parent(*node);
    }
    return "";
}

void read_field(AtspiConnection& c, const AtspiRef& element, Json& record) {
    auto count = c.character_count(element);
    if (!count) return;  // no text interface: no value to read
    std::optional<TextRange> range;
    if (auto selection = c.first_selection(element)) {
        long start = std::min(selection->first, selection->second);
        range = TextRange{start, std::abs(selection->second - selection->first)};
    } else if (auto caret = c.caret_offset(element)) {
        range = TextRange{*caret, 0};
    }
    FieldText field{*count, [&](long start, long end) { return c.text(element, start, end); }};
    fill_field_text(record, field, range, std::nullopt);
}

// What the AT-SPI thread found; the caller merges it into its record.
struct FieldScan {
    std::string name;
    Json record = empty_focus_record();
};

// Waits for a job posted to the AT-SPI thread; nullopt past the deadline.
template <class T>
std::optional<T> run_job(AtspiThread& thread, std::function<T(AtspiConnection&)> job) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    thread.post([promise, job = std::move(job)](AtspiConnection& c) {
        try {
            promise->set_value(job(c));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (future.wait_for(kJobDeadline) != std::future_status::ready) return std::nullopt;
    try {
        return future.get();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

AtspiFocusReader::AtspiFocusReader() : thread_(std::make_unique<AtspiThread>(static_cast<int>(AX_TIMEOUT * 1000))) {}

AtspiFocusReader::~AtspiFocusReader() = default;

Json AtspiFocusReader::capture(bool want_text) {
    Json record = empty_focus_record();
    const double started = system_clock().now();
    auto window = active_window();
    if (!window) return record;
    record["app"] = window->wm_class;
    record["bundle"] = window->wm_class;
    record["title"] = first_chars(window->title, TITLE_CHARS);
    if (window->pid <= 0) return record;

    const int pid = window->pid;
    const std::string bundle = window->wm_class;
    const bool terminal = is_terminal_window(window->instance, window->wm_class);
    auto scan = run_job<FieldScan>(*thread_, [this, pid, bundle, want_text](AtspiConnection& c) {
        FieldScan out;
        Json& r = out.record;
        try {
            if (!c.connect()) return out;
            if (!accessibility_checked_ && has_chromium_hint(bundle))
                accessibility_checked_ = enable_session_accessibility();
            auto app = c.application_of(pid);
            if (!app) return out;
            out.name = c.name(*app).value_or("");
            auto element = focused_element(c, *app);
            if (!element) return out;
            auto role = c.role(*element);
            if (!role) return out;
            auto states = c.states(*element);
            if (*role == ATSPI_ROLE_PASSWORD_TEXT)
                r["secure"] = true;
            else if (want_text)
                read_field(c, *element, r);
            r["editable"] = is_editable(*role, states);
            if (is_browser(bundle)) r["url"] = first_chars(page_address(c, *element), URL_CHARS);
        } catch (const AtspiTimeout&) {
            // The application stopped answering: keep what was read.
        }
        return out;
    });
    if (scan) {
        if (!scan->name.empty()) record["app"] = scan->name;
        for (const char* key : {"url", "before", "selected", "after", "secure", "editable"})
            record[key] = scan->record[key];
        // A terminal's text runs on through the blank rows of its screen.
        if (terminal) record["after"] = drop_trailing_blank_rows(record["after"].get<std::string>());
    }
    record["ms"] = static_cast<long>(std::floor((system_clock().now() - started) * 1000.0));
    return record;
}

std::pair<std::string, std::string> AtspiFocusReader::field_value() {
    auto window = active_window();
    if (!window || window->pid <= 0) return {"", ""};
    const int pid = window->pid;
    auto text = run_job<std::string>(*thread_, [pid](AtspiConnection& c) -> std::string {
        try {
            if (!c.connect()) return "";
            auto app = c.application_of(pid);
            if (!app) return "";
            auto element = focused_element(c, *app);
            if (!element || c.role(*element).value_or(ATSPI_ROLE_INVALID) == ATSPI_ROLE_PASSWORD_TEXT) return "";
            auto count = c.character_count(*element);
            if (!count || *count <= 0) return "";
            return c.text(*element, 0, *count).value_or("");
        } catch (const AtspiTimeout&) {
            return "";
        }
    });
    std::string value = text.value_or("");
    if (is_terminal_window(window->instance, window->wm_class)) value = drop_trailing_blank_rows(value);
    return {window->wm_class, value};
}

std::string AtspiFocusReader::copy_selection() {
    try {
        std::lock_guard<std::mutex> round_trip(clipboard_round_trip_mutex());
        auto window = active_window();
        const CopyKeys keys = window ? copy_keys_for(window->instance, window->wm_class) : copy_keys_for("", "");
        // A paste whose restore is still pending holds the user's clipboard: that
        // is what must come back, not the dictated text on the clipboard now.
        std::optional<HeldSelection> pending = x11_paste_restorer().take_saved(Selection::clipboard);
        const auto saved = pending ? pending->saved : clipboard_snapshot();
        auto put_back = [&] {
            try {
                // The whole clipboard comes back, not only its text: an image or
                // rich text the user had copied would be lost otherwise.
                clipboard_restore(saved);
            } catch (const std::exception&) {
            }
        };
        const uint64_t mark = clipboard_change_mark();
        try {
            send_chord(keys.modifiers, keys.key);
        } catch (...) {
            if (pending) put_back();
            throw;
        }
        bool changed = false;
        for (int i = 0; i < kCopyWaitSteps && !changed; ++i) {
            std::this_thread::sleep_for(kCopyWaitStep);
            changed = clipboard_change_count() != mark;
        }
        if (!changed) {
            // Nothing was copied: the clipboard is untouched, unless it still
            // held a paste's text, which gives way to the user's clipboard now.
            if (pending && !pending->offer->lost) clipboard_restore_over(saved, pending->offer);
            return "";
        }
        std::string copied = clipboard_text().value_or("");
        put_back();
        return copied;
    } catch (const std::exception&) {
        return "";
    }
}

FrontApp AtspiFocusReader::frontmost() {
    FrontApp front;
    auto window = active_window();
    if (!window) return front;
    front.name = window->wm_class;
    front.bundle = window->wm_class;
    front.pid = window->pid;
    if (front.pid > 0) {
        const int pid = front.pid;
        auto name = run_job<std::string>(*thread_, [pid](AtspiConnection& c) -> std::string {
            try {
                if (!c.connect()) return "";
                auto app = c.application_of(pid);
                return app ? c.name(*app).value_or("") : "";
            } catch (const AtspiTimeout&) {
                return "";
            }
        });
        if (name && !name->empty()) front.name = *name;
    }
    return front;
}
