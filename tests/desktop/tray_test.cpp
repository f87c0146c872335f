// The tray item as a panel sees it: exported on the private session bus, its menu
// read and clicked through dbusmenu, with a minimal watcher and host of our own.
#include <gtest/gtest.h>

#include <atomic>

#include "desktop/tray.h"
#include "support/call_log.h"
#include "support/gtk_loop.h"
#include "support/sni_watcher.h"
#include "support/wait_for.h"

namespace {
// Six entries in a fixed order that the menu test indexes; labels and the separator have no
// callback, the rest log under their id. The cleanup check starts checked.
std::vector<TrayItem> sample_menu(CallLog& log) {
    using K = TrayItem::Kind;
    return {
        {K::label, "hold", "Hold right Control (⌃) to talk", false, nullptr},
        {K::label, "status", "Starting…", false, nullptr},
        {K::separator, "sep1", "", false, nullptr},
        {K::action, "paste", "Paste last transcript  Super+Ctrl+V", false, log.record("paste")},
        {K::check, "cleanup", "AI cleanup", true, log.record("cleanup")},
        {K::action, "open", "Open Quillora…", false, log.record("open")},
    };
}
}  // namespace

// With no watcher on the bus, on_problem must fire within 8 s and not again in the next 300 ms.
// The tray is created and destroyed on the GTK thread.
TEST(Tray, WithoutAHostItSaysSoOnce) {
    ASSERT_TRUE(start_gtk_loop());
    std::atomic<int> problems{0};
    std::unique_ptr<Tray> tray;
    CallLog log;
    run_on_gtk([&] {
        TrayOptions o;
        o.id = "quillora-nohost";
        o.on_problem = [&](const std::string&) { ++problems; };
        tray = make_indicator_tray(o);
        tray->set_menu(sample_menu(log));
    });
    EXPECT_TRUE(wait_for([&] { return problems.load() > 0; }, std::chrono::seconds(8)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(problems.load(), 1);
    run_on_gtk([&] { tray.reset(); });
}

TEST(Tray, MenuGlyphAndActionsThroughDbusmenu) {
    ASSERT_TRUE(start_gtk_loop());
    // Stands in for the panel's watcher and host.
    SniWatcher watcher;
    std::unique_ptr<Tray> tray;
    CallLog log;
    std::atomic<int> problems{0};
    run_on_gtk([&] {
        TrayOptions o;
        o.id = "quillora-menu";
        o.on_problem = [&](const std::string&) { ++problems; };
        tray = make_indicator_tray(o);
        tray->set_menu(sample_menu(log));
        tray->set_glyph("◌");
        tray->set_secondary_target("open");
    });
    // The item is looked for first under the id with an underscore, then as given.
    auto item = watcher.wait_for_item(10, "quillora_menu");
    if (!item) item = watcher.wait_for_item(1, "quillora-menu");
    ASSERT_TRUE(item);

    EXPECT_TRUE(wait_for([&] { return watcher.item_text(*item, "XAyatanaLabel") == "◌"; }));
    // The title is "Quillora " followed by the glyph.
    EXPECT_EQ(watcher.item_text(*item, "Title"), "Quillora ◌");
    auto entries = watcher.menu(*item);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].label, "Hold right Control (⌃) to talk");
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_EQ(entries[2].type, "separator");
    EXPECT_EQ(entries[3].label, "Paste last transcript  Super+Ctrl+V");
    EXPECT_TRUE(entries[3].enabled);
    EXPECT_EQ(entries[4].toggle_type, "checkmark");
    EXPECT_EQ(entries[4].toggle_state, 1);

    // A click runs the action on the GTK thread; a check item flips its mark.
    watcher.click(*item, entries[4].id);
    // The click must run the cleanup callback once and flip the mark from 1 to 0.
    ASSERT_TRUE(wait_for([&] { return log.count("cleanup") == 1; }));
    EXPECT_TRUE(wait_for([&] { return watcher.entry(*item, "AI cleanup")->toggle_state == 0; }));
    // Setting the mark from the program does not run the action.
    run_on_gtk([&] { tray->set_checked("cleanup", true); });
    EXPECT_TRUE(wait_for([&] { return watcher.entry(*item, "AI cleanup")->toggle_state == 1; }));
    // Still one call: setting the mark did not run the callback.
    EXPECT_EQ(log.count("cleanup"), 1u);

    run_on_gtk([&] {
        tray->set_item_title("status", "Ready · hold to talk");
        tray->set_glyph("◍");
        EXPECT_EQ(tray->item_title("status"), "Ready · hold to talk");
        // An unknown id gives an empty title.
        EXPECT_EQ(tray->item_title("nothing"), "");
    });
    EXPECT_TRUE(wait_for([&] { return watcher.entry(*item, "Ready · hold to talk").has_value(); }));
    EXPECT_TRUE(wait_for([&] { return watcher.item_text(*item, "XAyatanaLabel") == "◍"; }));

    // Runs the target set by set_secondary_target, here "open".
    watcher.secondary_activate(*item);
    EXPECT_TRUE(wait_for([&] { return log.count("open") == 1; }));
    EXPECT_EQ(log.threads().size(), 2u);
    EXPECT_EQ(problems.load(), 0);
    // Destroyed on the GTK thread, where it was made.
    run_on_gtk([&] { tray.reset(); });
}
