#include "support/session_accessibility.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

// Sets IsEnabled through the Properties interface of the accessibility bus object, waiting up to
// 5000 ms. A failed ASSERT_NE returns only from this function, so callers should check
// HasFatalFailure() if they must stop.
void set_session_accessibility(bool on) {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    g_object_unref(session);
}
