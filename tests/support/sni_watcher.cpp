/*
 * Acts as a panel's tray host for tests. The constructor opens a private session-bus connection,
 * exports the watcher interface at /StatusNotifierWatcher, takes the watcher name and a
 * per-process host name, then runs a GLib main loop with a private context on a thread of its own.
 * Registration calls arrive on that thread and append to a mutex-guarded item list, waking
 * wait_for_item on the test thread through the condition variable. The reading and clicking
 * methods make blocking calls from the caller's thread over the same connection and throw
 * std::runtime_error on D-Bus errors.
 */
#include "support/sni_watcher.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {
// The exported interface: on_call handles only RegisterStatusNotifierItem and on_get answers every
// property, and of the declared signals only StatusNotifierItemRegistered is ever emitted.
const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Takes ownership of `e` and frees it; a null error reads as "unknown error".
std::string error_text(GError* e) {
    std::string s = e ? e->message : "unknown error";
    if (e) g_error_free(e);
    return s;
}
}  // namespace

// Shared between the loop thread and the test thread; only `items` is touched from both, and `mu`
// guards it.
struct SniWatcher::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* info = nullptr;
    guint object_id = 0;
    std::thread thread;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<SniItem> items;

    // An item may register an object path or a bus name. Sender ":1.7" passing "/MyTray" gives
    // {":1.7", "/MyTray"}; passing "org.x.App" gives {"org.x.App", "/StatusNotifierItem"}.
    static void on_call(GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            SniItem item;
            if (service && service[0] == '/') {
                item = {sender, service};
            } else {
                item = {service ? service : sender, "/StatusNotifierItem"};
            }
            {
                std::lock_guard<std::mutex> lock(self->mu);
                self->items.push_back(item);
            }
            // Notified after the lock is released, so the waiting test thread can take the lock at
            // once.
            self->cv.notify_all();
            // The signal carries bus name and path joined, as in ":1.7/MyTray".
            std::string announced = item.bus_name + item.path;
            g_dbus_connection_emit_signal(conn, nullptr, path, iface, "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", announced.c_str()), nullptr);
        }
        // Every method, RegisterStatusNotifierHost included, gets an empty reply so no caller
        // waits for a timeout.
        g_dbus_method_invocation_return_value(inv, nullptr);
    }

    // Reports a host as always registered so items treat a tray as present. Any property other
    // than the first two, RegisteredStatusNotifierItems included, gets the joined item names, read
    // under the lock.
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                            gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        std::lock_guard<std::mutex> lock(self->mu);
        for (const auto& i : self->items) g_variant_builder_add(&b, "s", (i.bus_name + i.path).c_str());
        return g_variant_builder_end(&b);
    }

    // Blocks up to 5000 ms; the reply type is checked only when `reply_type` is given. The caller
    // owns the returned value and must unref it.
    GVariant* call(const SniItem& item, const std::string& path, const char* iface, const char* method, GVariant* args,
                   const char* reply_type) {
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus, item.bus_name.c_str(), path.c_str(), iface, method, args,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (!r) throw std::runtime_error(std::string(method) + ": " + error_text(err));
        return r;
    }

    // The Menu property holds an object path; g_variant_get_string reads object-path values as
    // well as strings.
    std::string menu_path(const SniItem& item) {
        GVariant* r = call(item, item.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        std::string p = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        g_variant_unref(r);
        return p;
    }
};

// The private context is pushed as thread default while the connection is made and the object
// registered, so their callbacks are dispatched on the loop thread started at the end, not on the
// test thread's default context.
SniWatcher::SniWatcher() : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    GError* err = nullptr;
    // The bus address is resolved and a new connection made for it, rather than taking the
    // process's shared connection, so this one can be closed in the destructor.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!address) throw std::runtime_error("no session bus: " + error_text(err));
    m.context = g_main_context_new();
    g_main_context_push_thread_default(m.context);
    m.bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    if (!m.bus) {
        g_main_context_pop_thread_default(m.context);
        throw std::runtime_error("cannot connect to the session bus: " + error_text(err));
    }
    m.info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // GDBus keeps this table's address for as long as the object is registered, hence static
    // storage; a null set_property leaves all properties read-only.
    static const GDBusInterfaceVTable vtable = {Impl::on_call, Impl::on_get, nullptr, {}};
    // interfaces[0] is the only interface in kWatcherXml.
    m.object_id = g_dbus_connection_register_object(m.bus, "/StatusNotifierWatcher", m.info->interfaces[0], &vtable,
                                                    &m, nullptr, &err);
    g_main_context_pop_thread_default(m.context);
    if (!m.object_id) throw std::runtime_error("cannot export the watcher: " + error_text(err));

    // Names are taken synchronously so the item finds them at once.
    auto request = [&](const std::string& name) {
        // RequestName answers 1 when this connection became primary owner and 4 when it already
        // owned the name; 2 or 3 mean another connection holds it.
        GVariant* r = g_dbus_connection_call_sync(m.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (!r) throw std::runtime_error("RequestName " + name + ": " + error_text(err));
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        g_variant_unref(r);
        if (code != 1 && code != 4) throw std::runtime_error("the name " + name + " is taken");
    };
    // The process id makes the host name distinct for each test process on the same bus.
    request("org.kde.StatusNotifierHost-" + std::to_string(::getpid()));
    request("org.kde.StatusNotifierWatcher");
    // The loop starts only after the names are owned; the thread makes the context its own default
    // before running it.
    m.loop = g_main_loop_new(m.context, FALSE);
    m.thread = std::thread([&m] {
        g_main_context_push_thread_default(m.context);
        g_main_loop_run(m.loop);
        g_main_context_pop_thread_default(m.context);
    });
}

// The loop thread is stopped and joined first, so no callback can run while the object, connection
// and context below are released.
SniWatcher::~SniWatcher() {
    Impl& m = *impl_;
    if (m.loop) {
        g_main_loop_quit(m.loop);
        // Wake the loop in case it sleeps.
        g_main_context_wakeup(m.context);
    }
    if (m.thread.joinable()) m.thread.join();
    if (m.object_id) g_dbus_connection_unregister_object(m.bus, m.object_id);
    if (m.bus) {
        g_dbus_connection_close_sync(m.bus, nullptr, nullptr);
        g_object_unref(m.bus);
    }
    if (m.info) g_dbus_node_info_unref(m.info);
    if (m.loop) g_main_loop_unref(m.loop);
    if (m.context) g_main_context_unref(m.context);
}

// The predicate runs under the lock at once and after each notification, scanning items in
// registration order. An empty `path_end` matches any item; a timeout leaves `found` empty.
std::optional<SniItem> SniWatcher::wait_for_item(double timeout_s, const std::string& path_end) {
    std::unique_lock<std::mutex> lock(impl_->mu);
    std::optional<SniItem> found;
    impl_->cv.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] {
        for (const auto& i : impl_->items) {
            if (i.path.size() >= path_end.size() &&
                i.path.compare(i.path.size() - path_end.size(), path_end.size(), path_end) == 0) {
                found = i;
                return true;
            }
        }
        return false;
    });
    return found;
}

// A property whose value is not a string reads as "".
std::string SniWatcher::item_text(const SniItem& item, const std::string& property) {
    GVariant* r = impl_->call(item, item.path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", property.c_str()), "(v)");
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
    g_variant_unref(v);
    g_variant_unref(r);
    return s;
}

// GetLayout from the root (id 0) with depth -1 and an empty property list returns every property.
// The reply is (revision, (id, properties, children)); only the root's direct children are read,
// each boxed in a variant, so submenus are not flattened.
std::vector<SniMenuEntry> SniWatcher::menu(const SniItem& item) {
    const std::string path = impl_->menu_path(item);
    GVariant* r = impl_->call(item, path, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    GVariant* root = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::vector<SniMenuEntry> out;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* node = g_variant_get_variant(boxed);
        SniMenuEntry e;
        GVariant* props = nullptr;
        g_variant_get_child(node, 0, "i", &e.id);
        props = g_variant_get_child_value(node, 1);
        GVariantDict d;
        g_variant_dict_init(&d, props);
        const gchar* s = nullptr;
        if (g_variant_dict_lookup(&d, "label", "&s", &s)) e.label = s;
        // Missing keys keep the defaults: type "standard", enabled and visible true, toggle_state
        // -1.
        e.type = g_variant_dict_lookup(&d, "type", "&s", &s) ? s : "standard";
        gboolean b = TRUE;
        if (g_variant_dict_lookup(&d, "enabled", "b", &b)) e.enabled = b;
        if (g_variant_dict_lookup(&d, "visible", "b", &b)) e.visible = b;
        if (g_variant_dict_lookup(&d, "toggle-type", "&s", &s)) e.toggle_type = s;
        gint32 state = -1;
        if (g_variant_dict_lookup(&d, "toggle-state", "i", &state)) e.toggle_state = state;
        g_variant_dict_clear(&d);
        g_variant_unref(props);
        g_variant_unref(node);
        g_variant_unref(boxed);
        out.push_back(e);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return out;
}

// Fetches the menu afresh on each call and returns the first exact label match.
std::optional<SniMenuEntry> SniWatcher::entry(const SniItem& item, const std::string& label) {
    for (const auto& e : menu(item))
        if (e.label == label) return e;
    return std::nullopt;
}

// Event takes id, event name, a data variant and a timestamp; zero is sent for both of the last
// two. The menu path is looked up again for each click.
void SniWatcher::click(const SniItem& item, int id) {
    const std::string path = impl_->menu_path(item);
    g_variant_unref(impl_->call(item, path, "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr));
}

// Position (0, 0) is sent as the click's coordinates.
void SniWatcher::secondary_activate(const SniItem& item) {
    g_variant_unref(impl_->call(item, item.path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                                g_variant_new("(ii)", 0, 0), nullptr));
}
