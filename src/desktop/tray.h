#pragma once
// The agent's item in the desktop's tray: a short title (a glyph) and a menu of
// plain items, check items, inert labels and separators. Every call runs on the
// main (GLib) thread, and item actions run there too.
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TrayItem {
    enum class Kind { label, action, check, separator };
    Kind kind = Kind::action;
    std::string id;  // names the item for later changes; unique within a menu
    std::string title;
    bool checked = false;                // check items only
    std::function<void()> on_activate;  // action and check items; runs on the main thread
};

class Tray {
public:
    virtual ~Tray() = default;
    // Replaces the whole menu.
    virtual void set_menu(const std::vector<TrayItem>& items) = 0;
    // Unknown ids are ignored by the setters and read as "".
    virtual void set_item_title(const std::string& id, const std::string& title) = 0;
    virtual std::string item_title(const std::string& id) const = 0;
    // Changes the check mark without running the item's action.
    virtual void set_checked(const std::string& id, bool on) = 0;
    // The short text shown in the panel next to (or instead of) the icon.
    virtual void set_glyph(const std::string& glyph) = 0;
    // The item whose action a secondary activation (middle click) runs.
    virtual void set_secondary_target(const std::string& id) = 0;
};

struct TrayOptions {
    std::string id = "quillora";
    std::string name = "Quillora";
    std::string icon_path;  // an image file; "" for the theme's generic icon
    // Told once when no tray host shows the item (the desktop has no tray, or only
    // an XEmbed one the item falls back to).
    std::function<void(const std::string&)> on_problem;
};

// A StatusNotifierItem exported on the session bus with the menu as a dbusmenu.
std::unique_ptr<Tray> make_indicator_tray(const TrayOptions& options);
