/*
 * Sorts a focus-context record into a writing category. classify first tries the record's url:
 * url_host pulls out the lower-cased host, and host_category checks it against a fixed table of
 * web services where earlier rows win. Failing that, it compares the app name, the bundle
 * identifier and, for browsers only, the window title against the caller's per-category lists,
 * walking email, work, personal and code in that order, and answers "other" when nothing matches.
 * Text is lower-cased and measured with GLib's UTF-8 routines, falling back to ASCII or byte
 * handling for invalid UTF-8.
 */
#include "desktop/classify.h"

#include <glib.h>

#include <algorithm>

#include "desktop/focus.h"
#include "util/text.h"

namespace {

// Only valid UTF-8 is handed to g_utf8_strdown; anything else gets ASCII-only lower-casing.
std::string lower(const std::string& s) {
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return lower_ascii(s);
    gchar* l = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out(l);
    g_free(l);
    return out;
}

// Characters for valid UTF-8, bytes otherwise: "été" counts 3, not 5.
long char_count(const std::string& s) {
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return static_cast<long>(s.size());
    return g_utf8_strlen(s.data(), static_cast<gssize>(s.size()));
}

std::string text_of(const Json& ctx, const char* key) {
    auto it = ctx.find(key);
    return it != ctx.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A web service's host: matched as the host itself or any subdomain of it, or, for
// `any_tld`, as a prefix that may be followed by any top-level domain.
struct ServiceHost {
    const char* host;
    bool any_tld;
};

struct HostCategory {
    const char* category;
    std::vector<ServiceHost> hosts;
};

// Built once on first use; rows and hosts are checked in order, and the first match decides.
const std::vector<HostCategory>& host_categories() {
    static const std::vector<HostCategory> table = {
        {"email",
         {{"mail.google.com", false}, {"outlook.live.com", false}, {"outlook.office.com", false},
          {"outlook.office365.com", false}, {"mail.zoho.", true}, {"mail.superhuman.com", false},
          {"mail.proton.me", false}, {"mail.yahoo.com", false}}},
        {"work",
         {{"slack.com", false}, {"teams.microsoft.com", false}, {"teams.live.com", false}, {"discord.com", false},
          {"chat.google.com", false}, {"linear.app", false}, {"notion.so", false}, {"app.clickup.com", false},
          {"atlassian.net", false}}},
        {"personal",
         {{"web.whatsapp.com", false}, {"messenger.com", false}, {"web.telegram.org", false},
          {"instagram.com", false}, {"facebook.com", false}}},
        {"code",
         {{"github.com", false}, {"gitlab.com", false}, {"replit.com", false}, {"v0.dev", false},
          {"v0.app", false}, {"bolt.new", false}, {"lovable.dev", false}}},
    };
    return table;
}

bool host_matches(const std::string& host, const ServiceHost& service) {
    const std::string name = service.host;
    // Anchored at the start of the host or right after a dot.
    for (size_t pos = host.find(name); pos != std::string::npos; pos = host.find(name, pos + 1)) {
        if (pos != 0 && host[pos - 1] != '.') continue;
        // Without any_tld the name must also end the host, so "slack.com.example" and
        // "gmail.google.com" are refused for "slack.com" and "mail.google.com"; with any_tld,
        // "mail.zoho." accepts "mail.zoho.eu" whatever follows it.
        if (service.any_tld || pos + name.size() == host.size()) return true;
    }
    return false;
}

// Characters that delimit a piece of a browser window title.
bool is_title_separator(gunichar c) {
    return g_unichar_isspace(c) || c == '-' || c == '|' || c == 0x00B7 || c == 0x2014;
}

// `entry` occurs in `title` as a whole piece: at the start or after a separator,
// and at the end or before one.
bool title_has_piece(const std::string& title, const std::string& entry) {
    if (entry.empty()) return false;
    const bool utf8 = g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr);
    // Every occurrence is tried: entry "acme mail" in title "inbox - acme mail" passes after the
    // space, while "mail" inside "gmail" fails the start check.
    for (size_t pos = title.find(entry); pos != std::string::npos; pos = title.find(entry, pos + 1)) {
        bool start_ok = pos == 0;
        if (!start_ok) {
            if (utf8) {
                // Steps back one whole character, so a multi-byte separator before the match is
                // decoded as one code point.
                const char* prev = g_utf8_find_prev_char(title.c_str(), title.c_str() + pos);
                start_ok = prev && is_title_separator(g_utf8_get_char(prev));
            } else {
                start_ok = is_title_separator(static_cast<unsigned char>(title[pos - 1]));
            }
        }
        if (!start_ok) continue;
        const size_t after = pos + entry.size();
        if (after == title.size()) return true;
        gunichar next = utf8 ? g_utf8_get_char(title.c_str() + after) : static_cast<unsigned char>(title[after]);
        if (is_title_separator(next)) return true;
    }
    return false;
}

}  // namespace

std::string url_host(const std::string& url) {
    // "^[a-z]+://([^/:?#]+)", ignoring case.
    size_t i = 0;
    while (i < url.size() && g_ascii_isalpha(url[i])) ++i;
    // The scheme must be ASCII letters followed by "://", so "mailto:x" and "//host/x" give an
    // empty host.
    if (i == 0 || url.compare(i, 3, "://") != 0) return "";
    size_t start = i + 3, end = start;
    while (end < url.size() && url[end] != '/' && url[end] != ':' && url[end] != '?' && url[end] != '#') ++end;
    if (end == start) return "";
    return lower(url.substr(start, end - start));
}

std::string host_category(const std::string& host) {
    if (host.empty()) return "";
    for (const auto& row : host_categories())
        for (const auto& service : row.hosts)
            if (host_matches(host, service)) return row.category;
    return "";
}

std::string classify(const Json& ctx, const CategoryApps& apps) {
    const std::string host = url_host(text_of(ctx, "url"));
    if (!host.empty()) {
        std::string category = host_category(host);
        if (!category.empty()) return category;
    }
    const std::string app = lower(text_of(ctx, "app"));
    const std::string bundle_raw = text_of(ctx, "bundle");
    const std::string bundle = lower(bundle_raw);
    const std::string title = lower(text_of(ctx, "title"));
    // is_browser gets the raw bundle because its list comparison is case-sensitive.
    const bool browser = is_browser(bundle_raw);

    // Fixed order: an entry listed under both email and work classifies as email; categories
    // missing from apps are skipped.
    for (const char* category : {"email", "work", "personal", "code"}) {
        auto list = std::find_if(apps.begin(), apps.end(), [&](const auto& p) { return p.first == category; });
        if (list == apps.end()) continue;
        for (const auto& raw : list->second) {
            const std::string entry = lower(trim(raw));
            if (entry.empty()) continue;
            // Entries of three characters or fewer only match app or bundle exactly; longer ones
            // may also match inside the bundle ("slack" in "com.tinyspeck.slackmacgap") or as a
            // whole title piece in browsers.
            const bool long_entry = char_count(entry) > 3;
            if (entry == app || entry == bundle) return category;
            if (long_entry && bundle.find(entry) != std::string::npos) return category;
            if (browser && long_entry && title_has_piece(title, entry)) return category;
        }
    }
    return "other";
}
