/*
 * Makes GTK's dark-theme preference follow the desktop's light or dark choice.
 * follow_desktop_color_scheme reads the portal setting once on the session bus, trying ReadOne and
 * then Read, and passes what it gets to apply. It then subscribes on_setting_changed so that later
 * changes reach apply the same way. apply changes only GTK's default settings object.
 */
#include "window/color_scheme_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace {
constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* NAMESPACE = "org.freedesktop.appearance";
constexpr const char* KEY = "color-scheme";
// A portal that does not answer this fast is not worth a slower window.
constexpr int READ_TIMEOUT_MS = 500;

// 1 asks for dark, 2 for light, 0 (or anything else) has no preference.
void apply(GVariant* value) {
    GVariant* v = value ? g_variant_ref(value) : nullptr;
    // Read wraps the value in one more variant than ReadOne does, so nesting is peeled until a
    // plain value remains; the ref taken above lets every layer be released the same way.
    while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        guint32 scheme = g_variant_get_uint32(v);
        GtkSettings* s = gtk_settings_get_default();
        // A 0 or any other number leaves the current GTK setting as it is rather than resetting it
        // to light.
        if (s && (scheme == 1 || scheme == 2))
            g_object_set(s, "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE, nullptr);
    }
    if (v) g_variant_unref(v);
}

GVariant* read_scheme(GDBusConnection* bus, const char* method) {
    GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL, PORTAL_PATH, SETTINGS, method,
                                                  g_variant_new("(ss)", NAMESPACE, KEY), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, READ_TIMEOUT_MS, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // A reply of any other shape yields null, which the caller treats like no answer.
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    // The &s formats borrow the strings from parameters, so only the extracted variant needs an
    // unref.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, NAMESPACE) == 0 && g_strcmp0(key, KEY) == 0) apply(value);
    if (value) g_variant_unref(value);
}
}  // namespace

void follow_desktop_color_scheme() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    // Newer portals answer ReadOne with the value itself, older ones only Read.
    GVariant* value = read_scheme(bus, "ReadOne");
    if (!value) value = read_scheme(bus, "Read");
    if (value) {
        apply(value);
        g_variant_unref(value);
    }
    // The connection stays for the process's life, with the subscription on it.
    g_dbus_connection_signal_subscribe(bus, PORTAL, SETTINGS, "SettingChanged", PORTAL_PATH, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
}
