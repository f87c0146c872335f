/*
 * Hands files and addresses to the desktop. reveal_file first asks the file manager over D-Bus to
 * show the file selected. If that call gets no reply, it falls back to xdg-open on the parent
 * folder. spawn_xdg_open finds xdg-open on PATH and starts it detached. The GLib objects are held
 * in unique_ptrs with matching free functions, so every early return releases them.
 */
#include "window/desktop_open.h"

#include <gio/gio.h>

#include <memory>

#include "util/process.h"

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
void free_error(GError* e) { g_error_free(e); }
void free_chars(gchar* s) { g_free(s); }
void unref_object(GDBusConnection* c) { g_object_unref(c); }
void unref_variant(GVariant* v) { g_variant_unref(v); }

using ErrorPtr = std::unique_ptr<GError, Deleter<GError, free_error>>;
using CharsPtr = std::unique_ptr<gchar, Deleter<gchar, free_chars>>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, Deleter<GDBusConnection, unref_object>>;
using VariantPtr = std::unique_ptr<GVariant, Deleter<GVariant, unref_variant>>;

// Long enough for a file manager that D-Bus starts on demand.
constexpr int kShowItemsTimeoutMs = 5000;

bool show_items(const std::filesystem::path& file) {
    GError* raw = nullptr;
    ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    // Each GError is handed to error right after the call that may set it, so the previous one is
    // freed before raw is reused.
    ErrorPtr error(raw);
    if (!bus) return false;
    raw = nullptr;
    CharsPtr uri(g_filename_to_uri(file.c_str(), nullptr, &raw));
    error.reset(raw);
    if (!uri) return false;
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.get());
    raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
        nullptr, &raw));
    error.reset(raw);
    return reply != nullptr;
}

}  // namespace

bool spawn_xdg_open(const std::string& argument) {
    auto xdg_open = find_on_path("xdg-open");
    if (!xdg_open) return false;
    return start_detached({xdg_open->string(), argument}).ok;
}

bool reveal_file(const std::filesystem::path& file) {
    if (show_items(file)) return true;
    // For /home/u/a.txt this opens /home/u; a bare file name has an empty parent, so xdg-open gets
    // an empty argument.
    return spawn_xdg_open(file.parent_path().string());
}
