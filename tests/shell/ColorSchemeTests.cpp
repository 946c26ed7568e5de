// The window's colour scheme: the GTK setting that file dialogs and the web
// view's prefers-color-scheme follow, set from the page's choice or, with
// "system", from a settings portal served on the test session's own bus.

#include "shell/DesktopColorScheme.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

using namespace kestrel;
using shell::ColorScheme;

namespace {

constexpr char const* kIntrospection = R"XML(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)XML";

bool preferDark()
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// Runs the main loop until `done` holds or five seconds have passed.
bool spinUntil(std::function<bool()> const& done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

// A settings portal with one value, org.freedesktop.appearance color-scheme.
// `readOne` false plays a portal of version 1, which answers Read only (its
// value wrapped in one more variant).
class FakePortal {
public:
    FakePortal(guint32 scheme, bool readOne)
        : m_scheme(scheme)
        , m_readOne(readOne)
    {
        GError* error = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!m_bus) {
            g_error_free(error);
            return;
        }
        m_info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static GDBusInterfaceVTable const vtable { &FakePortal::onCall, nullptr, nullptr, {} };
        m_object = g_dbus_connection_register_object(
            m_bus, "/org/freedesktop/portal/desktop", m_info->interfaces[0], &vtable, this, nullptr, nullptr);
        m_owner = g_bus_own_name_on_connection(
            m_bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, char const*, gpointer self) { static_cast<FakePortal*>(self)->m_owned = true; }, nullptr,
            this, nullptr);
    }
    ~FakePortal()
    {
        if (!m_bus)
            return;
        if (m_listening)
            g_dbus_connection_signal_unsubscribe(m_bus, m_listening);
        g_bus_unown_name(m_owner);
        g_dbus_connection_unregister_object(m_bus, m_object);
        g_dbus_node_info_unref(m_info);
        g_object_unref(m_bus);
    }
    bool ready() const { return m_owned; }
    int reads() const { return m_reads; }

    // Listens to its own changes from now on. Subscribed after the follower,
    // it hears each change after the follower has (one connection delivers
    // a signal to its subscribers in the order they subscribed).
    void listen()
    {
        m_listening = g_dbus_connection_signal_subscribe(
            m_bus, nullptr, "org.freedesktop.portal.Settings", "SettingChanged",
            "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, char const*, char const*, char const*, char const*, GVariant*, gpointer self) {
                ++static_cast<FakePortal*>(self)->m_heard;
            },
            this, nullptr);
    }

    // Emits a change and waits until the follower has had it.
    bool change(guint32 scheme)
    {
        int const sent = ++m_sent;
        m_scheme = scheme;
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
            "SettingChanged", g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)),
            nullptr);
        return spinUntil([&] { return m_heard >= sent; });
    }

private:
    static void onCall(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakePortal*>(data);
        char const* space = nullptr;
        char const* key = nullptr;
        g_variant_get(parameters, "(&s&s)", &space, &key);
        bool known = g_strcmp0(space, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0;
        std::string name = method;
        if (name == "ReadOne" && !self->m_readOne) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne");
            return;
        }
        if (!known) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "unknown");
            return;
        }
        ++self->m_reads;
        GVariant* value = g_variant_new_uint32(self->m_scheme);
        if (name == "Read")
            value = g_variant_new_variant(value);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    GDBusConnection* m_bus { nullptr };
    GDBusNodeInfo* m_info { nullptr };
    guint m_object { 0 };
    guint m_owner { 0 };
    bool m_owned { false };
    guint32 m_scheme;
    bool m_readOne;
    int m_reads { 0 };
    guint m_listening { 0 };
    int m_sent { 0 };
    int m_heard { 0 };
};

class DesktopColorSchemeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs an X display and a private session bus (run under scripts/with-test-session.sh)";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        gtk_settings_reset_property(gtk_settings_get_default(), "gtk-application-prefer-dark-theme");
        ASSERT_FALSE(preferDark()) << "the test session's GTK has no dark preference of its own";
    }
};

// The portal's values: 0 no preference, 1 dark, 2 light. Run against a
// portal with ReadOne and one with Read only.
TEST_P(DesktopColorSchemeTest, SystemFollowsThePortalAndAChoiceOverridesIt)
{
    FakePortal portal(1, GetParam());
    ASSERT_TRUE(spinUntil([&] { return portal.ready(); })) << "the fake portal could not take its name";

    shell::DesktopColorScheme scheme;
    ASSERT_TRUE(spinUntil([] { return preferDark(); })) << "dark at start, as the portal says";
    EXPECT_EQ(portal.reads(), 1);
    portal.listen();

    ASSERT_TRUE(portal.change(2));
    EXPECT_FALSE(preferDark()) << "a change to light is followed";

    scheme.choose(ColorScheme::Dark);
    EXPECT_TRUE(preferDark());
    ASSERT_TRUE(portal.change(2));
    ASSERT_TRUE(portal.change(0));
    EXPECT_TRUE(preferDark()) << "the user's dark wins over the desktop";

    ASSERT_TRUE(portal.change(1));
    scheme.choose(ColorScheme::Light);
    EXPECT_FALSE(preferDark()) << "the user's light wins over the desktop";

    scheme.choose(ColorScheme::System);
    EXPECT_TRUE(preferDark()) << "back to the desktop's dark";
    ASSERT_TRUE(portal.change(0));
    EXPECT_FALSE(preferDark()) << "no preference gives the setting back to GTK";
}

INSTANTIATE_TEST_SUITE_P(PortalVersions, DesktopColorSchemeTest, ::testing::Values(true, false),
    [](auto const& info) { return info.param ? std::string("ReadOne") : std::string("ReadOnly"); });

TEST(DesktopColorSchemeAlone, WithoutAPortalOnlyTheChoiceCounts)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto* settings = gtk_settings_get_default();
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    {
        shell::DesktopColorScheme scheme;
        EXPECT_FALSE(preferDark()) << "GTK's own value";
        scheme.choose(ColorScheme::Dark);
        EXPECT_TRUE(preferDark());
        scheme.choose(ColorScheme::System);
        EXPECT_FALSE(preferDark());
    }
    // Destroyed with its bus request perhaps still on the way: nothing runs
    // on it afterwards.
    {
        shell::DesktopColorScheme gone;
    }
    spinUntil([] { return false; });
}

} // namespace
