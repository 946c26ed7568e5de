// Desktop notifications reach the freedesktop notification service on the
// session bus: a stand-in service owned by this test records Notify calls
// and sends ActionInvoked as a server does when a notification is clicked.

#include "shell/DesktopNotifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kestrel::shell {
namespace {

// GDBus checks incoming calls against this description and itself refuses unknown methods or wrong
// argument types. That is why onCall may take whatever is not GetCapabilities for a Notify with
// exactly these arguments.
constexpr char const* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// What one Notify call carried, copied into owned strings because the message's own strings end
// with the message.
struct Received {
    std::string appName;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::string desktopEntry;
};

// The stand-in service, on a connection of its own.
class FakeNotificationServer {
public:
    // Registers the object before asking for the name, so a client that finds the name also finds
    // the object behind it.
    explicit FakeNotificationServer(std::vector<std::string> capabilities)
        : m_capabilities(std::move(capabilities))
    {
        GError* error = nullptr;
        GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        EXPECT_TRUE(address) << (error ? error->message : "");
        // The two flags make this a client of the bus daemon: it authenticates, then says Hello to
        // get a unique name, without which it could not own a well-known one.
        m_bus = adoptGObject(g_dbus_connection_new_for_address_sync(address.get(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        EXPECT_TRUE(m_bus) << (error ? error->message : "");
        g_clear_error(&error);
        auto* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static GDBusInterfaceVTable const vtable { &FakeNotificationServer::onCall, nullptr, nullptr, {} };
        m_object = g_dbus_connection_register_object(
            m_bus.get(), "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration holds its own reference to the interface description, so the parsed
        // node can go now.
        g_dbus_node_info_unref(node);
        // The callback that sets m_owned runs from the main context, so the name is not known to
        // be held when the constructor returns. Callers must run the loop until owned() is true.
        m_owner = g_bus_own_name_on_connection(
            m_bus.get(), "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
            +[](GDBusConnection*, char const*, gpointer data) { static_cast<FakeNotificationServer*>(data)->m_owned = true; },
            nullptr, this, nullptr);
    }

    ~FakeNotificationServer()
    {
        // Name and object are given up while the connection still exists, as both were registered
        // with a raw pointer to this server. The next case then claims the same name from a new
        // connection.
        g_bus_unown_name(m_owner);
        g_dbus_connection_unregister_object(m_bus.get(), m_object);
        g_dbus_connection_flush_sync(m_bus.get(), nullptr, nullptr);
    }

    bool owned() const { return m_owned; }
    std::vector<Received> const& received() const { return m_received; }

    // Without a destination the signal is broadcast, and it is only queued here; subscribers get
    // it when their main context runs.
    void click(guint32 id, char const* action)
    {
        g_dbus_connection_emit_signal(m_bus.get(), nullptr, "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, action), nullptr);
    }

    // Notify calls are answered with 41, 42 and so on, so a test knows the id without asking for
    // it.
    static constexpr guint32 kFirstId = 41;

private:
    // Runs on the main context of the thread that made the server, the same one the test iterates,
    // so the recorded calls need no lock.
    static void onCall(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeNotificationServer*>(data);
        if (g_strcmp0(method, "GetCapabilities") == 0) {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            for (auto const& c : self->m_capabilities)
                g_variant_builder_add(&caps, "s", c.c_str());
            // Building the tuple also ends and clears the builder, so there is nothing to free.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
            return;
        }
        Received r;
        char const *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        gint32 timeout = 0;
        // The &s strings point into the message and must not be freed. The iterator for the
        // actions and the @a{sv} dictionary are new references, both released below.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
        r.appName = app;
        r.icon = icon;
        r.summary = summary;
        r.body = body;
        char const* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action))
            r.actions.push_back(action);
        g_variant_iter_free(actions);
        char const* entry = nullptr;
        // A missing hint leaves desktopEntry empty. The found string belongs to hints, so it is
        // copied before hints is released.
        if (g_variant_lookup(hints, "desktop-entry", "&s", &entry))
            r.desktopEntry = entry;
        g_variant_unref(hints);
        // Stored before the reply is made, because the id is counted from the new size: the first
        // call gives 41 + 1 - 1 = 41.
        self->m_received.push_back(std::move(r));
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u)", kFirstId + static_cast<guint32>(self->m_received.size()) - 1));
    }

    std::vector<std::string> m_capabilities;
    GObjectPtr<GDBusConnection> m_bus;
    guint m_object { 0 };
    guint m_owner { 0 };
    bool m_owned { false };
    std::vector<Received> m_received;
};

// Runs the default main context until `done` holds; false after 10 s.
bool iterateUntil(std::function<bool()> const& done)
{
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Does not block when nothing is pending, so the deadline above is still checked if no
        // event ever comes. The short sleep keeps the wait from using a whole processor core.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// For each kind of server, sends one notification, checks what arrived, then plays clicks before
// and after the notifier's destruction.
TEST(DesktopNotifier, SendsPlainTextAndTheDefaultActionAndAClickActivates)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus (run under scripts/with-test-session.sh)";

    struct Case {
        std::vector<std::string> capabilities;
        std::string body; // as the server receives it
    };
    // Holds angle brackets, an ampersand and double quotes, so every escape in the first expected
    // body is exercised.
    std::string const reply = "<b>bold</b> & <a href=\"https://example.com\">link</a>";
    Case const cases[] = {
        // A server that reads markup gets it escaped: the reply's tags show as text.
        { { "actions", "body", "body-markup" }, "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=&quot;https://example.com&quot;&gt;link&lt;/a&gt;" },
        // One that shows bodies as they are gets the text unchanged.
        { { "actions", "body" }, reply },
    };
    for (auto const& c : cases) {
        // The cases have no names; the trace shows 3 for the server with markup and 2 for the one
        // without.
        SCOPED_TRACE(c.capabilities.size());
        FakeNotificationServer server(c.capabilities);
        ASSERT_TRUE(iterateUntil([&] { return server.owned(); }));
        // Declared outside the notifier's block because the callback refers to it and it is read
        // again once the notifier is gone.
        int activated = 0;
        {
            DesktopNotifier notifier("io.kestrel.Kestrel", [&] { ++activated; });
            // A lone FF byte is never valid UTF-8, and D-Bus strings must be valid, so the title
            // cannot be sent as it is.
            notifier.notify("Trip \xff planning", reply);
            ASSERT_TRUE(iterateUntil([&] { return server.received().size() == 1; }));
            auto const& got = server.received()[0];
            EXPECT_EQ(got.appName, "Kestrel");
            EXPECT_EQ(got.icon, "io.kestrel.Kestrel");
            EXPECT_EQ(got.desktopEntry, "io.kestrel.Kestrel");
            EXPECT_EQ(got.summary, "Trip \uFFFD planning") << "invalid UTF-8 is replaced, not refused";
            EXPECT_EQ(got.body, c.body);
            // Actions travel as a flat list of key and label pairs, so a single action takes two
            // strings. The assertion also guards the index below.
            ASSERT_GE(got.actions.size(), 2u);
            EXPECT_EQ(got.actions[0], "default");

            // Another action, or another program's notification, does nothing;
            // a click on ours activates once.
            server.click(FakeNotificationServer::kFirstId, "other");
            // This is id 141, which was not given out: the only Notify was answered with 41.
            server.click(FakeNotificationServer::kFirstId + 100, "default");
            server.click(FakeNotificationServer::kFirstId, "default");
            ASSERT_TRUE(iterateUntil([&] { return activated > 0; }));
            // The three signals arrive in order: once the last is handled, the
            // first two were too.
            EXPECT_EQ(activated, 1);
        }
        // Gone with its notifier: a later click reaches nobody.
        server.click(FakeNotificationServer::kFirstId, "default");
        auto bus = adoptGObject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
        // There is no condition to wait for when nothing should happen, so the loop runs a fixed
        // number of turns and the count must stay at 1.
        for (int i = 0; i < 50; ++i)
            g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(activated, 1);
    }
}

} // namespace
} // namespace kestrel::shell
