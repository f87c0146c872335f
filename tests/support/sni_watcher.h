#pragma once
// A minimal tray host for tests: owns org.kde.StatusNotifierWatcher on the session
// bus (with a host registered, so items do not fall back to an XEmbed icon),
// records the items that register, and reads an item's properties and dbusmenu
// the way a panel would. D-Bus work runs on a private connection and a thread of
// its own, so the item under test may live in this process or another.
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SniItem {
    std::string bus_name;  // the registering connection's unique name
    std::string path;      // the item's object path
};

struct SniMenuEntry {
    int id = 0;
    std::string label;
    std::string type;       // "separator" or "standard"
    bool enabled = true;
    bool visible = true;
    std::string toggle_type;  // "checkmark" or ""
    int toggle_state = -1;    // 0 or 1 for check items
};

class SniWatcher {
public:
    // Throws std::runtime_error when the session bus or the name is not available.
    SniWatcher();
    ~SniWatcher();
    SniWatcher(const SniWatcher&) = delete;
    SniWatcher& operator=(const SniWatcher&) = delete;

    // The first item registered whose path ends with `path_end` (waiting up to
    // `timeout_s`).
    std::optional<SniItem> wait_for_item(double timeout_s = 10, const std::string& path_end = "");

    // A string property of org.kde.StatusNotifierItem ("Title", "XAyatanaLabel").
    std::string item_text(const SniItem& item, const std::string& property);
    // The menu's entries below the root, top to bottom; throws on a D-Bus error.
    std::vector<SniMenuEntry> menu(const SniItem& item);
    // The entry whose label is `label`; none when there is no such entry.
    std::optional<SniMenuEntry> entry(const SniItem& item, const std::string& label);
    // Sends the "clicked" event a panel sends when the user chooses an entry.
    void click(const SniItem& item, int id);
    // A middle click on the item.
    void secondary_activate(const SniItem& item);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
