/*
 * Shows the agent in the desktop's tray through libayatana-appindicator, with the menu built from
 * GTK menu items. IndicatorTray keeps one heap Entry per item, holding its id, kind, widget and
 * action. The GTK "activate" signal carries the Entry's address back to on_activate, so set_menu
 * and the destructor disconnect those handlers before the entries go. Connection changes, plus one
 * check three seconds after start, feed report, which tells on_problem at most once.
 */
#include <libayatana-appindicator/app-indicator.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "desktop/tray.h"

namespace {

class IndicatorTray final : public Tray {
public:
    // With no image path, a theme icon name is used. The item is then marked active, and the
    // object starts watching whether a tray host takes it.
    explicit IndicatorTray(const TrayOptions& o) : on_problem_(o.on_problem) {
        // The icon name may be a file path: hosts load it as it stands.
        const std::string icon = o.icon_path.empty() ? "audio-input-microphone" : o.icon_path;
        indicator_ = app_indicator_new(o.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        name_ = o.name;
        app_indicator_set_title(indicator_, name_.c_str());
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        connection_handler_ = g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection), this);
        // Without any watcher on the bus the library falls back quietly; look once.
        check_source_ = g_timeout_add_seconds(3, on_check, this);
    }

    // The pending check and every handler are removed before the indicator is released, so no
    // callback can reach this object once it is gone.
    ~IndicatorTray() override {
        if (check_source_) g_source_remove(check_source_);
        g_signal_handler_disconnect(indicator_, connection_handler_);
        for (auto& e : entries_)
            if (e->handler) g_signal_handler_disconnect(e->widget, e->handler);
        g_object_unref(indicator_);
    }

    // Old handlers are disconnected before entries_ is cleared, because each one still holds an
    // Entry's address. Entries sit behind unique_ptr so that this address stays fixed while the
    // vector grows.
    void set_menu(const std::vector<TrayItem>& items) override {
        for (auto& e : entries_)
            if (e->handler) g_signal_handler_disconnect(e->widget, e->handler);
        entries_.clear();
        GtkWidget* menu = gtk_menu_new();
        for (const auto& item : items) {
            auto e = std::make_unique<Entry>();
            e->id = item.id;
            e->kind = item.kind;
            e->action = item.on_activate;
            switch (item.kind) {
            case TrayItem::Kind::separator: e->widget = gtk_separator_menu_item_new(); break;
            case TrayItem::Kind::check:
                e->widget = gtk_check_menu_item_new_with_label(item.title.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(e->widget), item.checked);
                break;
            case TrayItem::Kind::label:
                e->widget = gtk_menu_item_new_with_label(item.title.c_str());
                // Labels are greyed out and get no handler, so clicking them does nothing.
                gtk_widget_set_sensitive(e->widget, FALSE);
                break;
            case TrayItem::Kind::action: e->widget = gtk_menu_item_new_with_label(item.title.c_str()); break;
            }
            // Only action and check items get an activate handler; set_checked relies on every
            // check item having one it can block.
            if (item.kind == TrayItem::Kind::action || item.kind == TrayItem::Kind::check)
                e->handler = g_signal_connect(e->widget, "activate", G_CALLBACK(on_activate), e.get());
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), e->widget);
            entries_.push_back(std::move(e));
        }
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
    }

    void set_item_title(const std::string& id, const std::string& title) override {
        if (Entry* e = find(id); e && e->kind != TrayItem::Kind::separator) {
            // The label is only set when it actually differs.
            if (item_title(id) != title) gtk_menu_item_set_label(GTK_MENU_ITEM(e->widget), title.c_str());
        }
    }

    std::string item_title(const std::string& id) const override {
        const Entry* e = find(id);
        if (!e || e->kind == TrayItem::Kind::separator) return "";
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(e->widget));
        return label ? label : "";
    }

    void set_checked(const std::string& id, bool on) override {
        Entry* e = find(id);
        if (!e || e->kind != TrayItem::Kind::check) return;
        auto* check = GTK_CHECK_MENU_ITEM(e->widget);
        // A mark that already matches returns here, so no signal fires at all.
        if (static_cast<bool>(gtk_check_menu_item_get_active(check)) == on) return;
        // Setting the mark activates the item in GTK; that must not run the action.
        g_signal_handler_block(e->widget, e->handler);
        gtk_check_menu_item_set_active(check, on);
        g_signal_handler_unblock(e->widget, e->handler);
    }

    void set_glyph(const std::string& glyph) override {
        // The same glyph again changes nothing.
        if (glyph == glyph_) return;
        glyph_ = glyph;
        // ayatana has no tooltip; the label shows in the panel, the title in lists.
        app_indicator_set_label(indicator_, glyph.c_str(), "◍");
        // The title joins the name and the glyph with a space: name "Quillora" and glyph "●" give
        // "Quillora ●".
        const std::string title = name_ + " " + glyph;
        app_indicator_set_title(indicator_, title.c_str());
    }

    void set_secondary_target(const std::string& id) override {
        // An unknown id leaves the current target in place.
        if (Entry* e = find(id)) app_indicator_set_secondary_activate_target(indicator_, e->widget);
    }

private:
    struct Entry {
        std::string id;
        TrayItem::Kind kind = TrayItem::Kind::action;
        GtkWidget* widget = nullptr;
        gulong handler = 0;
        std::function<void()> action;
    };

    Entry* find(const std::string& id) const {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->id == id; });
        return it == entries_.end() ? nullptr : it->get();
    }

    static void on_activate(GtkWidget*, gpointer data) {
        auto* e = static_cast<Entry*>(data);
        // Items built without an action do nothing when activated.
        if (!e->action) return;
        try {
            e->action();
        } catch (...) {
            // A failing menu action must not take the main loop down.
        }
    }

    static void on_connection(AppIndicator*, gboolean connected, gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        // was separates a host that went away from one that never answered. Both messages go
        // through report, so only the first problem is told.
        const bool was = self->connected_;
        self->connected_ = connected;
        if (!connected)
            self->report(was ? "the tray host went away; the menu is not shown"
                             : "no tray host answers on the session bus; the menu is not shown");
    }

    static gboolean on_check(gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        // Cleared because returning G_SOURCE_REMOVE ends the source; otherwise the destructor
        // would remove an id that no longer exists.
        self->check_source_ = 0;
        // A connection within the three seconds sets connected_ and silences this check.
        if (!self->connected_) self->report("no tray host answers on the session bus; the menu is not shown");
        return G_SOURCE_REMOVE;
    }

    void report(const std::string& what) {
        // Once per tray: later problems are dropped, including a host leaving after the startup
        // report.
        if (reported_) return;
        reported_ = true;
        if (on_problem_) on_problem_(what);
    }

    AppIndicator* indicator_ = nullptr;
    std::string name_;
    std::string glyph_;
    gulong connection_handler_ = 0;
    guint check_source_ = 0;
    bool connected_ = false;
    bool reported_ = false;
    std::function<void(const std::string&)> on_problem_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace

std::unique_ptr<Tray> make_indicator_tray(const TrayOptions& options) {
    return std::make_unique<IndicatorTray>(options);
}
