#include "shell/DesktopColorScheme.h"

#include <gtk/gtk.h>

namespace kestrel::shell {

namespace {

constexpr char const* kPortalName = "org.freedesktop.portal.Desktop";
constexpr char const* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr char const* kSettings = "org.freedesktop.portal.Settings";
constexpr char const* kAppearance = "org.freedesktop.appearance";
constexpr char const* kColorScheme = "color-scheme";
constexpr char const* kPreferDark = "gtk-application-prefer-dark-theme";

// What an asynchronous step carries: the follower, and a reference of the
// cancellable of its own, so a step ending after the follower is gone sees
// the cancellation without touching it.
struct Pending {
    DesktopColorScheme* self;
    GCancellable* cancel;
};

gpointer pending(DesktopColorScheme* self, GCancellable* cancel)
{
    return new Pending { self, static_cast<GCancellable*>(g_object_ref(cancel)) };
}

// The follower, or null when it has been destroyed meanwhile; frees `data`.
DesktopColorScheme* take(gpointer data)
{
    auto* p = static_cast<Pending*>(data);
    DesktopColorScheme* self = g_cancellable_is_cancelled(p->cancel) ? nullptr : p->self;
    g_object_unref(p->cancel);
    delete p;
    return self;
}

} // namespace

DesktopColorScheme::DesktopColorScheme()
    : m_cancel(g_cancellable_new())
{
    g_bus_get(G_BUS_TYPE_SESSION, m_cancel, &DesktopColorScheme::onBus, pending(this, m_cancel));
}

DesktopColorScheme::~DesktopColorScheme()
{
    // Pending replies then find the cancelled state and never touch `this`.
    g_cancellable_cancel(m_cancel);
    if (m_bus && m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
    if (m_bus)
        g_object_unref(m_bus);
    g_object_unref(m_cancel);
}

void DesktopColorScheme::choose(ColorScheme scheme)
{
    m_choice = scheme;
    apply();
}

void DesktopColorScheme::apply()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    bool dark;
    switch (m_choice) {
    case ColorScheme::Dark:
        dark = true;
        break;
    case ColorScheme::Light:
        dark = false;
        break;
    case ColorScheme::System:
    default:
        if (m_portal == Portal::NoPreference) {
            // Back to what the desktop's XSettings or settings.ini say.
            gtk_settings_reset_property(settings, kPreferDark);
            return;
        }
        dark = m_portal == Portal::Dark;
        break;
    }
    g_object_set(settings, kPreferDark, dark ? TRUE : FALSE, nullptr);
}

void DesktopColorScheme::portalSays(GVariant* value)
{
    // ReadOne answers the value itself; the older Read wraps it in one
    // more variant.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    Portal portal = Portal::NoPreference;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        guint32 v = g_variant_get_uint32(inner);
        if (v == 1)
            portal = Portal::Dark;
        else if (v == 2)
            portal = Portal::Light;
    }
    g_variant_unref(inner);
    m_portal = portal;
    if (m_choice == ColorScheme::System)
        apply();
}

void DesktopColorScheme::onBus(GObject*, GAsyncResult* result, gpointer data)
{
    auto* self = take(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        // No session bus: GTK's own sources only.
        g_error_free(error);
        return;
    }
    if (!self) {
        g_object_unref(bus);
        return;
    }
    self->m_bus = bus;
    self->m_subscription = g_dbus_connection_signal_subscribe(bus, kPortalName, kSettings, "SettingChanged", kPortalPath,
        kAppearance, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &DesktopColorScheme::onChanged, self, nullptr);
    g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettings, "ReadOne",
        g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
        self->m_cancel, &DesktopColorScheme::onRead, pending(self, self->m_cancel));
}

void DesktopColorScheme::onRead(GObject* bus, GAsyncResult* result, gpointer data)
{
    auto* self = take(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply) {
        bool noReadOne = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
        g_error_free(error);
        if (self && noReadOne) {
            // A portal older than ReadOne (version 2): Read has the value.
            g_dbus_connection_call(G_DBUS_CONNECTION(bus), kPortalName, kPortalPath, kSettings, "Read",
                g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
                self->m_cancel, &DesktopColorScheme::onRead, pending(self, self->m_cancel));
        }
        // Otherwise no portal, or no such setting: nothing to follow.
        return;
    }
    if (self) {
        GVariant* value = g_variant_get_child_value(reply, 0);
        self->portalSays(value);
        g_variant_unref(value);
    }
    g_variant_unref(reply);
}

void DesktopColorScheme::onChanged(GDBusConnection*, char const*, char const*, char const*, char const*,
    GVariant* parameters, gpointer data)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    char const* space = nullptr;
    char const* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0)
        static_cast<DesktopColorScheme*>(data)->portalSays(value);
    g_variant_unref(value);
}

} // namespace kestrel::shell
