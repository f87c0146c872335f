/*
 * Implements the AT-SPI client by sending raw D-Bus method calls. session_call reaches the
 * launcher on the session bus to find or toggle the accessibility bus, and Impl::call sends every
 * other request over the private connection that connect() opens. connect() has to succeed before
 * any query, since Impl::call gives null while no connection exists. Replies are wrapped in
 * Variant so they are released on every return path, and object references travel as (bus name,
 * object path) pairs read by ref_from. AtspiThread owns one connection and runs each job on its
 * worker thread, draining that thread's GLib context after the job.
 */
#include "desktop/atspi_client.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <cstdlib>
#include <unordered_map>

namespace {

constexpr const char* kRegistry = ATSPI_DBUS_NAME_REGISTRY;
constexpr const char* kRootPath = ATSPI_DBUS_PATH_ROOT;
constexpr const char* kNullPath = ATSPI_DBUS_PATH_NULL;
constexpr const char* kAccessible = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
constexpr const char* kText = ATSPI_DBUS_INTERFACE_TEXT;
constexpr const char* kDocument = ATSPI_DBUS_INTERFACE_DOCUMENT;
constexpr const char* kCollection = ATSPI_DBUS_INTERFACE_COLLECTION;
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// Starting the accessibility bus on demand takes a moment on a fresh session.
constexpr int kBusStartTimeoutMs = 5000;

struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A call to the launcher (org.a11y.Bus at /org/a11y/bus) on the session bus. Auto-start is
// allowed, so the bus may have to launch the launcher first, hence kBusStartTimeoutMs. The shared
// session connection is unreferenced again after each call. Null on any failure, a time-out
// included; nothing is thrown here.
Variant session_call(const char* iface, const char* method, GVariant* params, const char* reply_type) {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        g_clear_error(&error);
        // No call consumes a floating params on this path, so sinking and then unreferencing it
        // frees it.
        if (params) g_variant_unref(g_variant_ref_sink(params));
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", iface, method, params,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kBusStartTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(session);
    return Variant(reply);
}

// Reads a (so) reference; an empty bus name or the AT-SPI null path means no object, and the
// result is nullopt.
std::optional<AtspiRef> ref_from(GVariant* so) {
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    g_variant_get(so, "(&s&o)", &bus, &path);
    if (!bus || !path || !*bus || std::string(path) == kNullPath) return std::nullopt;
    return AtspiRef{bus, path};
}

}  // namespace

struct AtspiConnection::Impl {
    int timeout_ms;
    GDBusConnection* bus = nullptr;
    // Process ids of applications by unique bus name, so each application's pid is asked for once
    // per connection; disconnect() clears it.
    std::unordered_map<std::string, int> pids;  // unique names are never reused

    // A method call on the accessibility bus. Null on failure; throws
    // AtspiTimeout when the peer does not answer in time.
    Variant call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* params, const char* reply_type) {
        if (!bus) {
            if (params) g_variant_unref(g_variant_ref_sink(params));
            return nullptr;
        }
        GError* error = nullptr;
        // NO_AUTO_START keeps the bus from launching a service for the destination. The reply
        // type, when given, makes GDBus reject a reply of another shape, which then comes back as
        // null.
        GVariant* reply = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, params,
                                                      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
        if (!reply) {
            // Only a time-out is raised; every other error (unknown object, missing interface,
            // peer gone) ends in a null reply.
            bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
            g_clear_error(&error);
            if (timed_out) throw AtspiTimeout();
        }
        return Variant(reply);
    }

    // The value of a D-Bus property, unwrapped from its variant.
    Variant property(const AtspiRef& obj, const char* iface, const char* name) {
        // Properties.Get answers (v); the inner value comes out with its own reference, which the
        // returned Variant owns.
        Variant reply = call(obj.bus, obj.path, kProperties, "Get", g_variant_new("(ss)", iface, name), "(v)");
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        return Variant(value);
    }
};

AtspiConnection::AtspiConnection(int timeout_ms) : impl_(std::make_unique<Impl>()) { impl_->timeout_ms = timeout_ms; }

AtspiConnection::~AtspiConnection() { disconnect(); }

void AtspiConnection::disconnect() {
    if (!impl_->bus) return;
    g_dbus_connection_close_sync(impl_->bus, nullptr, nullptr);
    g_object_unref(impl_->bus);
    impl_->bus = nullptr;
    impl_->pids.clear();
}

bool AtspiConnection::connect() {
    // An open connection is kept; a closed one, for instance after the bus went away, is dropped
    // and replaced.
    if (impl_->bus && !g_dbus_connection_is_closed(impl_->bus)) return true;
    disconnect();
    std::string address;
    // A non-empty AT_SPI_BUS_ADDRESS is used as given; otherwise the launcher's GetAddress
    // supplies the address, which may start the bus.
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) {
        address = env;
    } else {
        Variant reply = session_call("org.a11y.Bus", "GetAddress", nullptr, "(s)");
        if (!reply) return false;
        const gchar* a = nullptr;
        g_variant_get(reply.get(), "(&s)", &a);
        if (!a || !*a) return false;
        address = a;
    }
    GError* error = nullptr;
    // MESSAGE_BUS_CONNECTION makes GDBus register with the bus (Hello) before returning, as a
    // message bus requires of every client.
    impl_->bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (!impl_->bus) return false;
    // The bus closing must not end the process; connect() notices the closed connection on its
    // next call instead.
    g_dbus_connection_set_exit_on_close(impl_->bus, FALSE);
    return true;
}

// Walks the registry root's children, one per registered application, and compares each owner's
// process id with `pid`; the first match wins. Example: children :1.20 and :1.31 with pids 4100
// and 5230 and pid 5230 give the reference of :1.31.
std::optional<AtspiRef> AtspiConnection::application_of(int pid) {
    // A non-positive id never matches a real process, so the registry is not asked.
    if (pid <= 0) return std::nullopt;
    Variant reply = impl_->call(kRegistry, kRootPath, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) return std::nullopt;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    std::optional<AtspiRef> found;
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (!found && g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
        std::string name = bus;
        auto cached = impl_->pids.find(name);
        int app_pid = 0;
        if (cached != impl_->pids.end()) {
            app_pid = cached->second;
        } else {
            // The bus daemon answers this itself, so a hung application cannot
            // hold it up.
            Variant p = impl_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixProcessID", g_variant_new("(s)", bus), "(u)");
            // A name whose pid cannot be read is skipped and not cached, so it is asked again on
            // the next lookup.
            if (!p) continue;
            guint32 value = 0;
            g_variant_get(p.get(), "(u)", &value);
            app_pid = static_cast<int>(value);
            impl_->pids[name] = app_pid;
        }
        if (app_pid == pid) found = AtspiRef{name, path};
    }
    g_variant_iter_free(iter);
    return found;
}

std::optional<std::string> AtspiConnection::name(const AtspiRef& obj) {
    Variant v = impl_->property(obj, kAccessible, "Name");
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(v.get(), nullptr));
}

std::vector<AtspiRef> AtspiConnection::children(const AtspiRef& obj) {
    std::vector<AtspiRef> out;
    Variant reply = impl_->call(obj.bus, obj.path, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) return out;
    // The reply is a tuple whose first child is the array of (so) references; null references are
    // dropped, so the list can be shorter than the child count.
    GVariant* array = g_variant_get_child_value(reply.get(), 0);
    for (gsize i = 0, n = g_variant_n_children(array); i < n; ++i) {
        GVariant* child = g_variant_get_child_value(array, i);
        if (auto ref = ref_from(child)) out.push_back(*ref);
        g_variant_unref(child);
    }
    g_variant_unref(array);
    return out;
}

std::optional<AtspiRef> AtspiConnection::parent(const AtspiRef& obj) {
    Variant v = impl_->property(obj, kAccessible, "Parent");
    // Parent is a (so) property; a null path gives nullopt through ref_from.
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
    return ref_from(v.get());
}

std::optional<uint32_t> AtspiConnection::role(const AtspiRef& obj) {
    Variant reply = impl_->call(obj.bus, obj.path, kAccessible, "GetRole", nullptr, "(u)");
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role;
}

// GetState answers 32-bit words, word 0 holding states 0 to 31 and word 1 states 32 to 63.
// Example: words {0x4, 0x1} give 0x0000000100000004, states 2 and 32; a shorter array leaves the
// high bits zero.
std::optional<uint64_t> AtspiConnection::states(const AtspiRef& obj) {
    Variant reply = impl_->call(obj.bus, obj.path, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return std::nullopt;
    GVariant* array = g_variant_get_child_value(reply.get(), 0);
    uint64_t bits = 0;
    gsize n = 0;
    const guint32* words = static_cast<const guint32*>(g_variant_get_fixed_array(array, &n, sizeof(guint32)));
    if (n > 0) bits |= words[0];
    if (n > 1) bits |= static_cast<uint64_t>(words[1]) << 32;
    g_variant_unref(array);
    return bits;
}

std::optional<AtspiRef> AtspiConnection::focused_descendant(const AtspiRef& root) {
    // Match rule (aiia{ss}iaiiasib): states, state match, attributes, attribute
    // match, roles, role match, interfaces, interface match, invert.
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    // States and roles are bitsets in 32-bit words: the first states word asks for the focused bit
    // and the second for nothing, while the four zero role words and the empty attribute and
    // interface lists constrain nothing.
    g_variant_builder_add(&states, "i", static_cast<gint32>(1u << ATSPI_STATE_FOCUSED));
    g_variant_builder_add(&states, "i", 0);
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, ATSPI_Collection_MATCH_ALL, &attributes,
                                   ATSPI_Collection_MATCH_ALL, &roles, ATSPI_Collection_MATCH_ALL, &interfaces,
                                   ATSPI_Collection_MATCH_ALL, FALSE);
    // GetMatches arguments: the rule, canonical tree order, at most 1 result, and traverse TRUE so
    // the search covers all descendants, not only direct children.
    GVariant* params = g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                     static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE);
    Variant reply = impl_->call(root.bus, root.path, kCollection, "GetMatches", params, "(a(so))");
    if (!reply) return std::nullopt;
    GVariant* array = g_variant_get_child_value(reply.get(), 0);
    std::optional<AtspiRef> found;
    if (g_variant_n_children(array) > 0) {
        GVariant* first = g_variant_get_child_value(array, 0);
        found = ref_from(first);
        g_variant_unref(first);
    }
    g_variant_unref(array);
    return found;
}

std::optional<long> AtspiConnection::character_count(const AtspiRef& obj) {
    Variant v = impl_->property(obj, kText, "CharacterCount");
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    return g_variant_get_int32(v.get());
}

std::optional<long> AtspiConnection::caret_offset(const AtspiRef& obj) {
    Variant v = impl_->property(obj, kText, "CaretOffset");
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    gint32 offset = g_variant_get_int32(v.get());
    if (offset < 0) return std::nullopt;  // the field has no caret
    return offset;
}

std::optional<std::pair<long, long>> AtspiConnection::first_selection(const AtspiRef& obj) {
    // Only selection 0 is read; no selection, or a failed count, gives nullopt.
    Variant count = impl_->call(obj.bus, obj.path, kText, "GetNSelections", nullptr, "(i)");
    if (!count) return std::nullopt;
    gint32 n = 0;
    g_variant_get(count.get(), "(i)", &n);
    if (n <= 0) return std::nullopt;
    Variant reply = impl_->call(obj.bus, obj.path, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
    if (!reply) return std::nullopt;
    gint32 start = 0, end = 0;
    g_variant_get(reply.get(), "(ii)", &start, &end);
    return std::make_pair(static_cast<long>(start), static_cast<long>(end));
}

std::optional<std::string> AtspiConnection::text(const AtspiRef& obj, long start, long end) {
    // Offsets are narrowed to int32, the protocol's type; a reply without a string gives an empty
    // text.
    Variant reply = impl_->call(obj.bus, obj.path, kText, "GetText",
                                g_variant_new("(ii)", static_cast<gint32>(start), static_cast<gint32>(end)), "(s)");
    if (!reply) return std::nullopt;
    const gchar* s = nullptr;
    g_variant_get(reply.get(), "(&s)", &s);
    return std::string(s ? s : "");
}

std::optional<std::string> AtspiConnection::document_attribute(const AtspiRef& obj, const std::string& name) {
    Variant reply = impl_->call(obj.bus, obj.path, kDocument, "GetAttributeValue", g_variant_new("(s)", name.c_str()),
                                "(s)");
    if (!reply) return std::nullopt;
    const gchar* s = nullptr;
    g_variant_get(reply.get(), "(&s)", &s);
    if (!s || !*s) return std::nullopt;
    return std::string(s);
}

bool AtspiConnection::do_action(const AtspiRef& obj, int index) {
    Variant reply = impl_->call(obj.bus, obj.path, ATSPI_DBUS_INTERFACE_ACTION, "DoAction", g_variant_new("(i)", index),
                                "(b)");
    if (!reply) return false;
    gboolean done = FALSE;
    g_variant_get(reply.get(), "(b)", &done);
    return done;
}

// The inner variant from g_variant_get is owned here and released after the type check; a
// non-boolean value gives nullopt.
std::optional<bool> session_accessibility_enabled() {
    Variant reply = session_call(kProperties, "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)");
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    std::optional<bool> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value);
    g_variant_unref(value);
    return out;
}

// Reads first so an already enabled session is left untouched; Set answers with an empty body, so
// any reply at all counts as success.
bool enable_session_accessibility() {
    auto enabled = session_accessibility_enabled();
    if (!enabled) return false;
    if (*enabled) return true;
    Variant reply = session_call(kProperties, "Set",
                                 g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                                 nullptr);
    return reply != nullptr;
}

// --- the thread ----------------------------------------------------------------

AtspiThread::AtspiThread(int timeout_ms) : connection_(timeout_ms) {
    // The connection's own notifications go to a context of the worker thread,
    // never to the GTK main loop.
    worker_.post([this] {
        // Pushed as thread-default before any job runs, so every connect() on this thread sees it.
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
    });
}

AtspiThread::~AtspiThread() {
    worker_.post([this] {
        // The connection is closed while the context is still this thread's default; only then is
        // the context released.
        connection_.disconnect();
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    });
    // The worker's destructor runs next and waits for both.
}

// Each job runs with the connection; afterwards the context is drained without blocking, so
// notifications the job caused, such as the connection closing, are dispatched before the next job
// instead of piling up.
void AtspiThread::post(std::function<void(AtspiConnection&)> job) {
    worker_.post([this, job = std::move(job)] {
        job(connection_);
        while (g_main_context_iteration(context_, FALSE)) {
        }
    });
}
