/*
 * Keeps a copy of the last menu passed to set_menu and edits its items in place by id. Setters
 * given an unknown id do nothing, while readers return "" or false. click() flips a check item and
 * copies its on_activate under the lock, then calls it after releasing the lock. This lets an
 * action call back into the tray without deadlocking on the non-recursive mutex. middle_click goes
 * through click with the id stored by set_secondary_target.
 */
#pragma once
// A tray that keeps its menu in memory, for tests of the agent: items by id, the
// glyph shown, and activation as a click would do it. Any thread.
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "desktop/tray.h"

class FakeTray final : public Tray {
public:
    void set_menu(const std::vector<TrayItem>& items) override {
        std::lock_guard<std::mutex> lock(mu_);
        items_ = items;
    }
    void set_item_title(const std::string& id, const std::string& title) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (auto* i = find(id)) {
            i->title = title;
        }
    }
    std::string item_title(const std::string& id) const override {
        std::lock_guard<std::mutex> lock(mu_);
        // find returns a mutable pointer and so is non-const; the const_cast lets const readers
        // reuse it, and here the item is only read.
        auto* i = const_cast<FakeTray*>(this)->find(id);
        return i ? i->title : "";
    }
    void set_checked(const std::string& id, bool on) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (auto* i = find(id)) i->checked = on;
    }
    void set_glyph(const std::string& glyph) override {
        std::lock_guard<std::mutex> lock(mu_);
        glyph_ = glyph;
    }
    void set_secondary_target(const std::string& id) override {
        std::lock_guard<std::mutex> lock(mu_);
        secondary_ = id;
    }

    // What a click does: a check item flips its mark first, as GTK does.
    void click(const std::string& id) {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto* i = find(id);
            if (!i) throw std::invalid_argument("no tray item " + id);
            // The mark flips before the action runs, so the action sees the new checked state.
            if (i->kind == TrayItem::Kind::check) i->checked = !i->checked;
            action = i->on_activate;
        }
        if (action) action();
    }
    // secondary() takes and releases the lock before click takes it again; with no target set the
    // id is "", which throws unless some item has an empty id.
    void middle_click() { click(secondary()); }

    std::vector<TrayItem> items() const {
        std::lock_guard<std::mutex> lock(mu_);
        return items_;
    }
    bool checked(const std::string& id) const {
        std::lock_guard<std::mutex> lock(mu_);
        auto* i = const_cast<FakeTray*>(this)->find(id);
        return i && i->checked;
    }
    std::string glyph() const {
        std::lock_guard<std::mutex> lock(mu_);
        return glyph_;
    }
    std::string secondary() const {
        std::lock_guard<std::mutex> lock(mu_);
        return secondary_;
    }

private:
    // The pointer aims into items_ and holds only until set_menu replaces the vector, so every
    // caller uses it while holding mu_. With duplicate ids the first item wins.
    TrayItem* find(const std::string& id) {
        auto it = std::find_if(items_.begin(), items_.end(), [&](const TrayItem& i) { return i.id == id; });
        return it == items_.end() ? nullptr : &*it;
    }
    mutable std::mutex mu_;
    std::vector<TrayItem> items_;
    std::string glyph_;
    std::string secondary_;
};
