// The main window's page in the real engine: WebKitGTK showing the assembled page
// over the real bridge on a private data folder, driven by script the way a user
// drives it (forms, buttons, typing), with the results checked in the store and
// the settings file.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "data/requests.h"
#include "data/settings.h"
#include "data/store.h"
#include "support/fake_system_services.h"
#include "support/gtk_loop.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/window_host.h"
#include "util/wav.h"
#include "window/color_scheme_gtk.h"

namespace fs = std::filesystem;

namespace {

// A stand-in for the desktop portal on the rig's session bus that prefers dark,
// served from a thread of its own.
class FakeDarkPortal {
public:
    // The portal runs on its own thread with its own GMainContext, pushed as that thread's
    // default. This makes the name callbacks and ReadOne calls dispatch there and not on the GTK
    // loop. The constructor blocks for up to 10 s until the name is either acquired or lost.
    FakeDarkPortal() {
        std::promise<bool> owned;
        auto ready = owned.get_future();
        thread_ = std::thread([this, &owned] {
            g_main_context_push_thread_default(context_);
            // The lost handler clears its promise pointer after setting it, so a second loss does
            // not set it again.
            struct Ctx {
                std::promise<bool>* owned;
            } ctx{&owned};
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* call, gpointer) {
                    // Every call on the interface gets the same answer: a uint32 1 wrapped in the
                    // (v) shape ReadOne declares. The namespace and key asked for are ignored.
                    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", g_variant_new_uint32(1)));
                },
                nullptr, nullptr, {}};
            // The object is registered in the bus-acquired callback, which runs before the name is
            // acquired. When ok() is true, the object can already be reached.
            guint id = g_bus_own_name(
                G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                [](GDBusConnection* bus, const gchar*, gpointer) {
                    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
                        "<node><interface name='org.freedesktop.portal.Settings'><method name='ReadOne'>"
                        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
                        "</method></interface></node>",
                        nullptr);
                    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                      &vtable, nullptr, nullptr, nullptr);
                    g_dbus_node_info_unref(info);
                },
                [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Ctx*>(data)->owned->set_value(true); },
                [](GDBusConnection*, const gchar*, gpointer data) {
                    auto* c = static_cast<Ctx*>(data);
                    if (c->owned) c->owned->set_value(false);
                    c->owned = nullptr;
                },
                &ctx, nullptr);
            while (!stop_) g_main_context_iteration(context_, TRUE);
            g_bus_unown_name(id);
            g_main_context_pop_thread_default(context_);
        });
        // ok_ is true only when the name was acquired within 10 s. A loss or a timeout leaves it
        // false.
        ok_ = ready.wait_for(std::chrono::seconds(10)) == std::future_status::ready && ready.get();
    }
    ~FakeDarkPortal() {
        // stop_ is set before the wakeup, so the woken loop sees it and exits. Without the wakeup,
        // the join could wait for some unrelated event.
        stop_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_context_unref(context_);
    }
    bool ok() const { return ok_; }

private:
    // The context is created during member initialization, before the thread that pushes it
    // starts. It is released only after the join.
    GMainContext* context_ = g_main_context_new();
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool ok_ = false;
};

class WindowPageTest : public ::testing::Test {
protected:
    // These tests need the rig's desktop, so they skip unless QUILLORA_TEST_DESKTOP is set.
    void SetUp() override {
        if (!std::getenv("QUILLORA_TEST_DESKTOP")) GTEST_SKIP() << "runs inside scripts/with-desktop";
    }

    // Opens the page once the store holds what the test put there.
    void open() {
        ApiServices s;
        s.system = &system;
        // The copy service is stubbed to always succeed, so no test touches the real clipboard.
        s.copy = [](const std::string&) { return true; };
        host = std::make_unique<WindowHost>(std::move(s));
        // A fatal failure here ends only open(). The calling test then goes on with host already
        // set.
        ASSERT_TRUE(host->wait_booted()) << "the page did not boot";
    }
    // Shows a page and waits until its loader has put `ready` in place.
    void show(const std::string& page, const std::string& ready) {
        // The page name is JSON-encoded so it becomes a quoted JS string. For example, history
        // becomes go("history");.
        host->run("go(" + Json(page).dump() + ");");
        // ready is a JS expression that wait_until polls until it is true.
        ASSERT_TRUE(host->wait_until(ready)) << page << ": " << ready;
    }

    TempDir home;
    ScopedEnv data_env{"QUILLORA_HOME", (home / "data").string()};
    // HOME also points into the temp folder, so the window reads nothing from the real user's
    // home.
    ScopedEnv home_env{"HOME", home.path().string()};
    FakeSystemServices system;
    Store store;  // after the environment: the data folder above
    std::unique_ptr<WindowHost> host;
};

TEST_F(WindowPageTest, DictionaryFormAddsAWordTheListThenShows) {
    open();
    show("dictionary", "document.getElementById('word-form')");
    // requestSubmit fires the submit event, unlike form.submit(), so the page's own handler runs.
    host->run(R"(
        document.getElementById('word-phrase').value = 'Kubernetes';
        document.getElementById('word-replacement').value = 'K8s';
        document.getElementById('word-form').requestSubmit();)");
    // The store is read directly, independent of what the page shows.
    ASSERT_TRUE(wait_for([&] { return store.dictionary().size() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(store.dictionary()[0]["phrase"], "Kubernetes");
    EXPECT_EQ(store.dictionary()[0]["replacement"], "K8s");
    EXPECT_EQ(store.dictionary()[0]["source"], "manual");
    EXPECT_TRUE(host->wait_until("document.getElementById('dictionary-list').innerText.includes('Kubernetes')"));
    EXPECT_EQ(host->run("return document.getElementById('word-phrase').value;"), "") << "the form is cleared";
}

TEST_F(WindowPageTest, ANoteTypedIsSavedOnceAndUpdatedAsTypingGoesOn) {
    open();
    show("notes", "document.getElementById('note-new')");
    // Assigning value from script fires no input event, so one is dispatched for the page to react
    // to the typing.
    host->run(R"(
        document.getElementById('note-new').click();
        const area = document.querySelector('#notes-list textarea');
        area.value = 'Buy milk';
        area.dispatchEvent(new Event('input'));)");
    ASSERT_TRUE(wait_for([&] { return store.notes().size() == 1 && store.notes()[0]["body"] == "Buy milk"; },
                         std::chrono::seconds(10)));
    host->run(R"(
        const area = document.querySelector('#notes-list textarea');
        area.value = 'Buy milk and eggs';
        area.dispatchEvent(new Event('input'));)");
    ASSERT_TRUE(wait_for([&] { return store.notes()[0]["body"] == "Buy milk and eggs"; }, std::chrono::seconds(10)));
    // The second edit must change the existing note, not add a second one.
    EXPECT_EQ(store.notes().size(), 1u) << "typing on updates the same note";
}

TEST_F(WindowPageTest, ChangingTheHoldKeyWritesTheSettingsFile) {
    open();
    show("settings", "document.getElementById('set-hotkey')");
    // A select changes only through a change event. Each setting is then checked by rereading the
    // settings file with load_config.
    host->run(R"(
        const s = document.getElementById('set-hotkey');
        s.value = 'f6';
        s.dispatchEvent(new Event('change'));)");
    EXPECT_TRUE(wait_for([] { return load_config()["hotkey"] == "f6"; }, std::chrono::seconds(10)));
    // Clicking a toggle once flips it, so the expected file value is the opposite of what the page
    // showed.
    host->run(R"(
        const s = document.getElementById('set-sounds');
        s.click();)");
    EXPECT_TRUE(wait_for([] { return load_config()["sounds"] == false; }, std::chrono::seconds(10)));
    host->run(R"(
        const s = document.getElementById('set-live_transcription');
        s.click();)");
    EXPECT_TRUE(wait_for([] { return load_config()["live_transcription"] == true; }, std::chrono::seconds(10)));
}

TEST_F(WindowPageTest, DeletingAHistoryEntryRemovesItAndItsAudio) {
    fs::path wav = home / "data" / "audio" / "1700000000000.wav";
    fs::create_directories(wav.parent_path());
    // 1600 samples at 16000 Hz make 0.1 s of audio, matching the 0.1 duration passed to store.add
    // for the entry that owns the file.
    write_wav_pcm16(wav, std::vector<float>(1600, 0.1f), 16000);
    // The entry without audio must survive the deletion of its neighbour.
    auto kept = store.add("keep this one", "Editor", 1.0);
    auto gone = store.add("delete this one", "Editor", 0.1, Json{{"audio", wav.string()}});
    ASSERT_TRUE(kept && gone);
    open();
    show("history", "document.querySelectorAll('#history-list .item').length == 2");
    EXPECT_TRUE(host->run("return document.querySelector('[data-id=\"" + std::to_string(*gone) +
                          "\"]').innerText.includes('Play');") == true)
        << "an entry with audio offers to play it";
    // The Delete button is found by its exact text inside the row of the entry that has audio.
    host->run("[...document.querySelector('[data-id=\"" + std::to_string(*gone) +
              "\"]').querySelectorAll('button')].find(b => b.textContent == 'Delete').click();");
    // Once the entry is gone from the store, its wav file must be gone as well.
    ASSERT_TRUE(wait_for([&] { return !store.get(*gone); }, std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_TRUE(store.get(*kept));
    EXPECT_TRUE(host->wait_until("document.querySelectorAll('#history-list .item').length == 1"));
}

TEST_F(WindowPageTest, MarkupInUserTextShowsAsTextAndRunsNothing) {
    const std::string attack = "<img src=x onerror=\"window.__pwned=1\"><b>bold</b>";
    // Markup goes into every field the pages render: the text, the app, the raw extra, a
    // dictionary word and a note.
    store.add(attack, "<script>window.__pwned=2</script>", 1.0, Json{{"raw", "<svg onload=window.__pwned=3>"}});
    store.add_word("<img src=x onerror=window.__pwned=4>");
    store.save_note("<iframe src=\"javascript:window.__pwned=5\"></iframe>");
    open();
    // Each page is visited so that its rendering runs. History is shown again last because the
    // checks below read it.
    show("history", "document.querySelectorAll('#history-list .item').length == 1");
    show("dictionary", "document.querySelectorAll('#dictionary-list .item').length == 1");
    show("notes", "document.querySelectorAll('#notes-list textarea').length == 1");
    show("history", "document.querySelectorAll('#history-list .item').length == 1");
    // None of the injected tags may exist as elements, and no script may sit inside main.
    EXPECT_EQ(host->run("return document.querySelectorAll('img, svg, iframe, b, main script').length;"), 0);
    // The markup has to appear literally as text.
    EXPECT_TRUE(host->run("return document.getElementById('history-list').innerText.includes(" + Json(attack).dump() +
                          ");") == true);
    EXPECT_TRUE(host->run("return document.querySelector('#notes-list textarea').value.startsWith('<iframe');") ==
                true);
    // Give anything that slipped through a moment to run.
    host->run("await new Promise(r => setTimeout(r, 300));");
    // Each payload would set __pwned to a different number, so undefined means none of them ran.
    EXPECT_TRUE(host->run("return window.__pwned === undefined;") == true);
}

TEST_F(WindowPageTest, TheWindowRefusesToNavigateOrOpenWindows) {
    open();
    host->run("location.href = 'https://example.invalid/elsewhere';");
    host->run("window.open('https://example.invalid/popup');");
    host->run("location.replace('https://example.invalid/again');");
    // Only two refusals of the three attempts are required before moving on.
    ASSERT_TRUE(wait_for([&] { return host->refused_navigations() >= 2; }, std::chrono::seconds(10)));
    host->run("await new Promise(r => setTimeout(r, 300));");
    // After the pause, the page is still the original one: still at about:blank, with go defined
    // and the home page in place.
    EXPECT_TRUE(host->run("return location.href == 'about:blank' && typeof go == 'function' && "
                          "!!document.getElementById('page-home');") == true);
    EXPECT_TRUE(host->window_open());
}

TEST_F(WindowPageTest, ARequestedPageIsShownOnceAndTheWelcomeFinishes) {
    open();
    write_page_request("settings");
    // The request is written to disk, and the running page must notice it and switch to settings
    // without being told.
    EXPECT_TRUE(host->wait_until("S.page == 'settings' && "
                                 "document.getElementById('page-settings').classList.contains('active')"));
    // An empty take_page_request means the page has consumed the request, so it is not shown a
    // second time.
    EXPECT_EQ(take_page_request(), "") << "the page took the request";
    write_page_request("welcome");
    ASSERT_TRUE(host->wait_until("S.page == 'welcome'"));
    host->run("document.getElementById('welcome-done').click();");
    // Finishing the welcome page must write onboarded and return to the home page.
    EXPECT_TRUE(wait_for([] { return load_config()["onboarded"] == true; }, std::chrono::seconds(10)));
    EXPECT_TRUE(host->wait_until("S.page == 'home'"));
}

TEST_F(WindowPageTest, AFailingCallShowsAShortErrorAndThePageGoesOn) {
    open();
    show("dictionary", "document.getElementById('word-form')");
    // The store can no longer be opened: every store call fails.
    fs::path db = home / "data" / "history.db";
    fs::path aside = home / "data" / "history.db.aside";
    fs::rename(db, aside);
    fs::create_directories(db);
    host->run(R"(
        document.getElementById('word-phrase').value = 'Grafana';
        document.getElementById('word-form').requestSubmit();)");
    ASSERT_TRUE(host->wait_until("!document.getElementById('toast').hidden"));
    std::string toast = host->run("return document.getElementById('toast').textContent;").get<std::string>();
    // rfind with position 0 acts as a starts-with check on the toast text.
    EXPECT_EQ(toast.rfind("Couldn't add the word · ", 0), 0u) << toast;
    // The 200-character bound keeps the toast short whatever error text follows the prefix.
    EXPECT_LE(toast.size(), 200u);
    // Back to a working store: the same form works again.
    fs::remove(db);
    fs::rename(aside, db);
    // The phrase is still in the field after the failed submit, so resubmitting it must now
    // succeed.
    host->run("document.getElementById('word-form').requestSubmit();");
    EXPECT_TRUE(wait_for([&] { return store.has_word("Grafana"); }, std::chrono::seconds(10)));
    // Navigating to another page shows the page kept working after the error.
    show("notes", "document.getElementById('page-notes').classList.contains('active')");
}

TEST_F(WindowPageTest, AHundredThousandEntriesShowTheNewest800InSteps) {
    // The store creates the file and its tables, so the raw insert below has tables to fill.
    store.entries(1);  // creates the file with its tables
    {
        // SqliteFile is scoped so the file is closed before the window opens the store.
        SqliteFile db(home / "data" / "history.db");
        db.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO dictations (ts, text, app, duration, words) "
            "SELECT 1700000000 + i, 'dictation number ' || i, 'Editor', 2.0, 3 FROM n;");
    }
    open();
    // Right after the list arrives only a first part is in the page; the rest
    // follows between frames, so the page keeps answering meanwhile.
    Json first = host->run(R"(
        go('history');
        await new Promise(r => { const t = setInterval(() => { if (H.all.length) { clearInterval(t); r(); } }, 5); });
        return document.querySelectorAll('#history-list .item').length;)",
                           std::chrono::seconds(60));
    // Between zero and 800 rows right after H.all fills means the list is rendered in steps.
    EXPECT_GT(first.get<int>(), 0);
    EXPECT_LT(first.get<int>(), 800);
    // The long timeouts leave room for loading and rendering a hundred thousand rows.
    ASSERT_TRUE(host->wait_until("document.querySelectorAll('#history-list .item').length == 800",
                                 std::chrono::seconds(60)));
    EXPECT_TRUE(host->run("return document.querySelector('#history-list .item').innerText"
                          ".includes('dictation number 100000');") == true);
}

TEST_F(WindowPageTest, ThePageFollowsTheDesktopsDarkPreference) {
    open();
    // Before the fake portal exists, the page must not match dark.
    EXPECT_TRUE(host->run("return matchMedia('(prefers-color-scheme: dark)').matches;") == false);
    FakeDarkPortal portal;
    ASSERT_TRUE(portal.ok()) << "the fake portal did not get its name";
    // follow_desktop_color_scheme runs on the GTK thread once the portal owns its name.
    run_on_gtk([] { follow_desktop_color_scheme(); });
    EXPECT_TRUE(host->wait_until("matchMedia('(prefers-color-scheme: dark)').matches", std::chrono::seconds(10)));
    // The computed background must change along with the media query.
    EXPECT_TRUE(host->wait_until("getComputedStyle(document.body).backgroundColor != 'rgb(238, 240, 243)'"));
    // The GTK setting is reset so that later tests in this process start without the dark
    // preference.
    run_on_gtk([] { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr); });
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The result of RUN_ALL_TESTS is passed to leave_after_web_view rather than returned from
    // main.
    leave_after_web_view(RUN_ALL_TESTS());
}
