/*
 * Tests classify, which maps a focus record (app name, bundle identifier, window title and page
 * address) to a category name using lists of entries per category. The cases show that a known
 * page host decides before any name, that title pieces count only in browsers and only when they
 * stand alone, and that unmatched records give "other". They also show that entries of three
 * characters or fewer must match a whole name or identifier, and that user entries in settings
 * extend the built-in lists. url_host and host_category are checked directly at the end.
 */
#include "desktop/classify.h"

#include <gtest/gtest.h>

#include "data/settings.h"

namespace {

// Builds a focus record with all four fields present. Title and address default to empty, as for a
// window with neither.
Json place(const std::string& app, const std::string& bundle, const std::string& title = "",
           const std::string& url = "") {
    return Json{{"app", app}, {"bundle", bundle}, {"title", title}, {"url", url}};
}

struct Case {
    const char* what;
    Json ctx;
    const char* expected;
};

TEST(Classify, BuiltInListsAndPageHosts) {
    // category_apps over the default settings yields the built-in lists, with no user additions.
    const auto apps = category_apps(default_config());
    const std::vector<Case> cases = {
        // The page's host decides before any name.
        {"work host subdomain beats an email app name", place("Mail", "com.apple.mail", "", "https://acme.atlassian.net/browse/X-1"), "work"},
        {"Slack workspace subdomain", place("Firefox", "firefox", "", "https://myteam.slack.com/archives/C1"), "work"},
        {"Gmail host", place("Google Chrome", "Google-chrome", "", "https://mail.google.com/mail/u/0/#inbox"), "email"},
        {"Outlook on the web, office365", place("", "firefox", "", "https://outlook.office365.com/mail/"), "email"},
        {"Zoho Mail under another top-level domain", place("", "firefox", "", "https://mail.zoho.eu/zm/"), "email"},
        {"host is case-insensitive", place("", "firefox", "", "HTTPS://GitHub.COM/org/repo"), "code"},
        {"WhatsApp Web", place("", "chromium", "", "https://web.whatsapp.com/"), "personal"},
        {"v0", place("", "firefox", "", "https://v0.dev/chat"), "code"},
        {"a look-alike host is not the service", place("", "firefox", "", "https://notgithub.com/x"), "other"},
        {"the service's name inside another host is not the service", place("", "firefox", "", "https://github.com.example.net/"), "other"},
        {"unknown host falls back to names", place("Firefox", "firefox", "Team room - Slack — Mozilla Firefox", "https://example.com/"), "work"},
        {"an address without a scheme has no host", place("gedit", "Gedit", "", "github.com/x"), "other"},
        // Names.
        {"app named Mail", place("Mail", "com.apple.mail"), "email"},
        {"browser title piece after an em dash", place("Google Chrome", "com.google.Chrome", "Project notes — Gmail"), "email"},
        {"Linux browser title piece", place("Firefox", "firefox", "Weekly sync | Notion — Mozilla Firefox"), "work"},
        {"title pieces only count in browsers", place("gedit", "Gedit", "notes — Gmail"), "other"},
        {"a title piece must stand alone", place("Firefox", "firefox", "Gmailer tips — Mozilla Firefox"), "other"},
        {"entry inside the identifier", place("Visual Studio Code", "com.microsoft.VSCode"), "code"},
        {"nothing matches", place("Calculator", "gnome-calculator", "Calculator"), "other"},
        {"empty record", Json::object(), "other"},
        // The Linux names and WM_CLASS classes.
        {"Thunderbird", place("Thunderbird", "thunderbird", "Inbox - Local Folders - Mozilla Thunderbird"), "email"},
        {"Evolution", place("evolution", "Evolution"), "email"},
        {"Geary as a Flatpak identifier", place("", "org.gnome.Geary"), "email"},
        {"Element", place("Element", "Element"), "work"},
        {"Telegram Desktop", place("Telegram Desktop", "TelegramDesktop"), "personal"},
        {"VS Code's class", place("code", "Code"), "code"},
        {"a JetBrains IDE", place("CLion", "jetbrains-clion"), "code"},
        {"gnome-terminal", place("gnome-terminal-server", "Gnome-terminal"), "code"},
        {"xterm", place("xterm", "XTerm"), "code"},
        {"WezTerm's identifier", place("", "org.wezfurlong.wezterm"), "code"},
        {"Zed's identifier", place("", "dev.zed.Zed"), "code"},
        {"Emacs", place("emacs", "Emacs"), "code"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.ctx, apps), c.expected) << c.what;
}

// Entries of three characters or fewer match only a whole name or identifier,
// and the categories are tried in their fixed order whatever order `apps` has.
TEST(Classify, ShortEntriesAndCategoryOrder) {
    const CategoryApps apps = {
        {"code", {"  Box  ", ""}},
        {"personal", {"Notes"}},
        {"email", {"notes"}},
    };
    const std::vector<Case> cases = {
        {"whole name", place("box", "org.example.files"), "code"},
        {"whole identifier, trimmed entry", place("Files", "Box"), "code"},
        {"not inside an identifier", place("Dropbox", "com.dropbox.app"), "other"},
        {"not as a title piece", place("Firefox", "firefox", "Box — Mozilla Firefox"), "other"},
        {"email comes before personal", place("Notes", "org.example.Notes"), "email"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.ctx, apps), c.expected) << c.what;
}

TEST(Classify, UserAdditionsCount) {
    Json settings = default_config();
    // Adds a user entry to personal. It is long enough to match inside an identifier, while the
    // defaults alone leave the same record as "other".
    settings["category_apps"] = Json{{"personal", {"MyChat"}}};
    EXPECT_EQ(classify(place("", "org.example.MyChat"), category_apps(settings)), "personal");
    EXPECT_EQ(classify(place("", "org.example.MyChat"), category_apps(default_config())), "other");
}

TEST(Classify, UrlHost) {
    // The host comes back lower-cased, without port, path, query or fragment. Addresses with no
    // host part, or no address at all, give an empty string.
    EXPECT_EQ(url_host("https://Mail.Google.com:443/x?y#z"), "mail.google.com");
    EXPECT_EQ(url_host("file:///home/me"), "");
    EXPECT_EQ(url_host("about:blank"), "");
    EXPECT_EQ(url_host(""), "");
    EXPECT_EQ(host_category("mail.zoho.com.au"), "email");
    // A bare zoho.com has no category, while a mail host under a country domain is email.
    EXPECT_EQ(host_category("zoho.com"), "");
    EXPECT_EQ(host_category("teams.live.com"), "work");
}

}  // namespace
