// A locked keyring. The Secret Service store runs against a small stand-in
// service on a private session bus of its own: one item, locked, whose
// Unlock answers with a prompt; the prompt is dismissed or accepted as the
// test says. A dismissed prompt must read as such (not as a missing key),
// an accepted one must give the key, and the keyring probe must never
// start a prompt.

#include "store/CredentialStore.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace kestrel::store::test {
namespace {

// The replies hand these paths to the client, which then calls the objects there, so serve must
// register the item and the prompt under the same paths.
constexpr char const* kItemPath = "/org/freedesktop/secrets/collection/login/1";
constexpr char const* kPromptPath = "/org/freedesktop/secrets/prompt/1";
constexpr char const* kSessionPath = "/org/freedesktop/secrets/session/1";
constexpr char const* kUuid = "0b4c7f0e-locked-item";
constexpr char const* kKey = "AIza-behind-the-unlock-prompt";

// The parts of the Secret Service API that a lookup of a locked item uses.
constexpr char const* kIntrospection = R"XML(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg type="ao" direction="in"/><arg type="o" direction="in"/><arg type="a{o(oayays)}" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="GetSecret"><arg type="o" direction="in"/><arg type="(oayays)" direction="out"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="readwrite"/>
    <property name="Label" type="s" access="readwrite"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
</node>)XML";

// A private session bus (nothing can be activated on it), for this process.
class PrivateBus {
public:
    // Starts the daemon and waits until it has printed its address. A failure is kept in m_problem
    // for the fixture to report.
    PrivateBus()
    {
        // --nofork keeps the daemon in the spawned process, so m_pid is the one to signal later.
        // --print-address=1 sends the address to stdout, the pipe read below.
        gchar const* argv[] = { "dbus-daemon", "--config-file=" KESTREL_BUS_WITHOUT_KEYRING_CONF, "--nofork",
            "--print-address=1", nullptr };
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                nullptr, &m_pid, nullptr, &out, nullptr, &error)) {
            m_problem = error->message;
            g_error_free(error);
            return;
        }
        std::string line;
        char c = 0;
        // Stops at the newline: the daemon keeps running, so waiting for the end of the stream
        // could block.
        while (read(out, &c, 1) == 1 && c != '\n')
            line += c;
        close(out);
        // The stream ended before any text, for example because the daemon exited on a bad
        // configuration.
        if (line.empty())
            m_problem = "dbus-daemon printed no address";
        m_address = line;
    }
    ~PrivateBus()
    {
        // m_pid stays 0 when the spawn failed, and kill with 0 would signal this whole process
        // group.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            g_spawn_close_pid(m_pid);
        }
    }
    std::string const& address() const { return m_address; }
    // Empty when the bus came up.
    std::string const& problem() const { return m_problem; }

private:
    GPid m_pid { 0 };
    std::string m_address;
    std::string m_problem;
};

// The stand-in Secret Service, on a thread and connection of its own (the
// store's calls block the test's thread while they wait for it). Sessions
// are "plain" only, as a service without encryption answers.
class StandInService {
public:
    enum class Answer { Dismiss,
        Accept };

    // Returns only when the service owns its name or has given up, so ready() and problem() are
    // settled by then.
    explicit StandInService(std::string const& address)
    {
        m_thread = std::thread([this, address] { run(address); });
        std::unique_lock lock(m_mutex);
        // The flag covers a notification sent before this wait begins, as well as spurious
        // wake-ups.
        m_changed.wait(lock, [this] { return m_started; });
    }
    ~StandInService()
    {
        // m_loop is null if the service did not start; its thread then ends by itself and only
        // needs joining.
        if (m_loop) {
            // Queued on the service's context, so the quit runs inside its loop. A direct
            // g_main_loop_quit could come before g_main_loop_run and be lost.
            g_main_context_invoke(
                m_context, +[](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                m_loop);
        }
        m_thread.join();
    }

    bool ready() const { return m_ready; }
    std::string const& problem() const { return m_problem; }

    // Locks the item again and says how its next prompt is answered.
    void reset(Answer answer)
    {
        // The service outlives a single test, and an accepted prompt leaves the item unlocked and
        // the counters raised, so each test calls this before it uses the store.
        m_locked = true;
        m_answer = answer;
        m_unlocks = 0;
        m_prompts = 0;
        m_secretsGiven = 0;
    }

    // These are atomic because the test's thread resets and reads them while the service's thread
    // answers calls.
    std::atomic<bool> m_locked { true };
    std::atomic<Answer> m_answer { Answer::Dismiss };
    std::atomic<int> m_unlocks { 0 };
    std::atomic<int> m_prompts { 0 };
    // Counts secrets handed out; a request refused because the item is locked does not count.
    std::atomic<int> m_secretsGiven { 0 };

private:
    // Body of the service's thread: connects, serves, reports the outcome to the waiting
    // constructor, then runs the loop until the destructor quits it. What it creates it also
    // releases here, on the same thread.
    void run(std::string const& address)
    {
        m_context = g_main_context_new();
        // GDBus delivers calls to the context that is the thread's default when an object is
        // registered. Without this push before serve, they would go to the global default context
        // and not to the loop below.
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        // The message bus flag makes the connection introduce itself to the daemon and get a
        // unique name, which it needs before it can request another.
        m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (m_bus)
            serve(&error);
        // Covers a failed connection as well as a failed step in serve.
        if (error) {
            m_problem = error->message;
            g_error_free(error);
        }
        {
            // Set under the mutex, so that a constructor that sees m_started also sees m_loop and
            // m_problem.
            std::lock_guard lock(m_mutex);
            m_loop = m_ready ? g_main_loop_new(m_context, FALSE) : nullptr;
            m_started = true;
        }
        m_changed.notify_all();
        // Calls that arrive before the loop runs wait in the context and are answered once it
        // starts.
        if (m_loop) {
            g_main_loop_run(m_loop);
            g_main_loop_unref(m_loop);
        }
        if (m_bus) {
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
        if (m_info)
            g_dbus_node_info_unref(m_info);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    // Registers the three objects, then takes the service's name.
    void serve(GError** error)
    {
        // Each early return leaves m_ready false, so run creates no loop and goes straight to its
        // clean-up.
        m_info = g_dbus_node_info_new_for_xml(kIntrospection, error);
        if (!m_info)
            return;
        static GDBusInterfaceVTable const vtable { &StandInService::onCall, &StandInService::onGetProperty, nullptr, {} };
        struct Object {
            char const* path;
            char const* interface;
        };
        // The objects come before the name, so a client that finds the name also finds all three.
        // Each is registered with this as user data, which the static handlers cast back.
        for (auto const& o : { Object { "/org/freedesktop/secrets", "org.freedesktop.Secret.Service" },
                 Object { kItemPath, "org.freedesktop.Secret.Item" },
                 Object { kPromptPath, "org.freedesktop.Secret.Prompt" } }) {
            auto* interface = g_dbus_node_info_lookup_interface(m_info, o.interface);
            if (!g_dbus_connection_register_object(m_bus, o.path, interface, &vtable, this, nullptr, error))
                return;
        }
        // A synchronous call works before the loop runs, because GDBus reads replies on a worker
        // thread of its own.
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
        if (!reply)
            return;
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        // Without queueing, a name that another connection holds is answered with 3 (exists), and
        // the service counts as not started.
        m_ready = answer == 1; // the primary owner
        if (!m_ready)
            m_problem = "org.freedesktop.secrets is taken on the private bus";
    }

    // The item's secret as a plain session carries it.
    GVariant* secret() const
    {
        // strlen leaves out the terminating NUL, so the client gets exactly the bytes of kKey.
        GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kKey, strlen(kKey), 1);
        // The parameters field, empty because a plain session has no cipher parameters.
        GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
        // The @ takes the two finished arrays as they are. The result is a floating reference,
        // which the enclosing reply takes over.
        return g_variant_new("(o@ay@ays)", kSessionPath, none, value, "text/plain");
    }

    // Handles the calls for all three objects, told apart by method name alone, on the service's
    // thread. Each branch must answer the invocation exactly once, or the caller is left waiting.
    static void onCall(GDBusConnection* bus, char const*, char const*, char const* interface, char const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<StandInService*>(data);
        std::string const name = method;
        auto const fail = [invocation](char const* error, char const* text) {
            g_dbus_method_invocation_return_dbus_error(invocation, error, text);
        };
        if (name == "OpenSession") {
            char const* algorithm = nullptr;
            g_variant_get(parameters, "(&sv)", &algorithm, nullptr);
            if (g_strcmp0(algorithm, "plain") != 0)
                return fail("org.freedesktop.DBus.Error.NotSupported", "only plain sessions");
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(vo)", g_variant_new_string(""), kSessionPath));
        } else if (name == "SearchItems") {
            GVariant* attributes = g_variant_get_child_value(parameters, 0);
            char const* uuid = nullptr;
            // &s borrows the text from the dictionary, so it is compared before the reference is
            // dropped.
            bool const match = g_variant_lookup(attributes, "uuid", "&s", &uuid) && g_strcmp0(uuid, kUuid) == 0;
            g_variant_unref(attributes);
            GVariantBuilder unlocked, locked;
            g_variant_builder_init(&unlocked, G_VARIANT_TYPE("ao"));
            g_variant_builder_init(&locked, G_VARIANT_TYPE("ao"));
            if (match)
                g_variant_builder_add(self->m_locked ? &locked : &unlocked, "o", kItemPath);
            // The reply lists unlocked items first, then locked ones. A match is in one of the
            // two, an unknown uuid in neither.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(aoao)", &unlocked, &locked));
        } else if (name == "Unlock") {
            // The empty list in the reply says that nothing is unlocked yet, and a prompt path
            // other than / tells the client to call Prompt there.
            ++self->m_unlocks;
            // Unlocking needs the user: always through the prompt.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ao"
                                          "o)",
                                g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0), kPromptPath));
        } else if (name == "GetSecrets" || name == "GetSecret") {
            if (self->m_locked)
                return fail("org.freedesktop.Secret.Error.IsLocked", "the item is locked");
            ++self->m_secretsGiven;
            // GetSecret returns the bare structure, GetSecrets a dictionary from item path to
            // structure. The requested paths are not read, as there is only one item.
            if (name == "GetSecret") {
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(@(oayays))", self->secret()));
            } else {
                GVariantBuilder secrets;
                g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
                g_variant_builder_add(&secrets, "{o@(oayays)}", kItemPath, self->secret());
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{o(oayays)})", &secrets));
            }
        } else if (name == "Prompt") {
            ++self->m_prompts;
            bool const accepted = self->m_answer == Answer::Accept;
            // The item opens before the signal goes out, because the client may ask for the secret
            // as soon as it sees Completed.
            if (accepted)
                self->m_locked = false;
            // Prompt itself returns nothing; the outcome travels in the signal that follows.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            GVariantBuilder unlocked;
            g_variant_builder_init(&unlocked, G_VARIANT_TYPE("ao"));
            if (accepted)
                g_variant_builder_add(&unlocked, "o", kItemPath);
            // The first value means dismissed: accepting sends false with the item's path,
            // dismissing sends true with an empty list.
            g_dbus_connection_emit_signal(bus, nullptr, kPromptPath, "org.freedesktop.Secret.Prompt", "Completed",
                g_variant_new("(bv)", !accepted, g_variant_builder_end(&unlocked)), nullptr);
        } else {
            fail("org.freedesktop.DBus.Error.UnknownMethod", (std::string(interface) + "." + name).c_str());
        }
    }

    static GVariant* onGetProperty(GDBusConnection*, char const*, char const*, char const*, char const* property,
        GError** error, gpointer data)
    {
        auto* self = static_cast<StandInService*>(data);
        std::string const name = property;
        if (name == "Collections")
            return g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0);
        // Follows the prompt: true after reset, false once a prompt was accepted.
        if (name == "Locked")
            return g_variant_new_boolean(self->m_locked);
        if (name == "Attributes") {
            GVariantBuilder attributes;
            g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
            g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "io.kestrel.ApiKey");
            // The same uuid that SearchItems matches, so the item's attributes agree with the
            // search that found it.
            g_variant_builder_add(&attributes, "{ss}", "uuid", kUuid);
            return g_variant_builder_end(&attributes);
        }
        if (name == "Label")
            return g_variant_new_string("Kestrel Gemini API key");
        if (name == "Created" || name == "Modified")
            return g_variant_new_uint64(1700000000);
        // GDBus requires the error to be set when a getter returns null.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started { false };
    std::atomic<bool> m_ready { false };
    // Written only before m_started is set, so it no longer changes once the constructor has
    // returned.
    std::string m_problem;
    GMainContext* m_context { nullptr };
    GMainLoop* m_loop { nullptr };
    GDBusConnection* m_bus { nullptr };
    GDBusNodeInfo* m_info { nullptr };
};

// One bus and one service for the process: libsecret keeps its connection
// to the service for the process, so every case talks to the same one.
class LockedKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bus = new PrivateBus();
        // service stays null here; SetUp fails on the bus problem before it would touch it.
        if (!bus->problem().empty())
            return;
        // libsecret finds the session bus through this variable, so it has to be set before the
        // first connection is made.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        service = new StandInService(bus->address());
    }
    static void TearDownTestSuite()
    {
        // The service goes first, so that it closes its connection while the daemon still runs.
        // Deleting a null service does nothing.
        delete service;
        delete bus;
        service = nullptr;
        bus = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(bus->problem().empty()) << "no private bus: " << bus->problem();
        ASSERT_TRUE(service->ready()) << "the stand-in service did not start: " << service->problem();
    }

    static PrivateBus* bus;
    static StandInService* service;
    // Made anew for each test, after SetUpTestSuite has pointed the process at the private bus.
    std::shared_ptr<CredentialStore> keys = makeSecretServiceStore();
};

PrivateBus* LockedKeyring::bus = nullptr;
StandInService* LockedKeyring::service = nullptr;

// The search lists the item as locked, Unlock answers with the prompt, and Completed says
// dismissed. lookup must turn that into an error, since an empty result would claim that no key is
// stored.
TEST_F(LockedKeyring, ADismissedPromptIsReportedAsSuchAndNothingIsRead)
{
    service->reset(StandInService::Answer::Dismiss);
    auto const found = keys->lookup(kUuid);
    ASSERT_FALSE(found.has_value()) << "a key was read from a keyring that stayed locked";
    EXPECT_EQ(found.error().kind, ErrorKind::Credential);
    EXPECT_EQ(found.error().message, kKeyringPromptDismissed);
    EXPECT_EQ(service->m_unlocks, 1) << "the service's own unlock prompt is asked for";
    // Exactly one: a dismissed prompt must not be followed by another.
    EXPECT_EQ(service->m_prompts, 1);
    EXPECT_EQ(service->m_secretsGiven, 0);
}

// The same path up to the prompt, but Completed now carries false and the item, after which the
// secret is fetched once.
TEST_F(LockedKeyring, AnAcceptedPromptUnlocksAndTheKeyIsRead)
{
    service->reset(StandInService::Answer::Accept);
    auto const found = keys->lookup(kUuid);
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(*found, std::optional<std::string>(kKey));
    EXPECT_EQ(service->m_unlocks, 1);
    EXPECT_EQ(service->m_prompts, 1);
    EXPECT_EQ(service->m_secretsGiven, 1);
}

TEST_F(LockedKeyring, AnotherRowsKeyIsMissingWithoutAPrompt)
{
    service->reset(StandInService::Answer::Dismiss);
    // No item has this uuid, so both search lists are empty and there is nothing to unlock. A
    // missing key is a success holding nullopt, not an error.
    auto const found = keys->lookup("another-row");
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(*found, std::nullopt);
    EXPECT_EQ(service->m_unlocks, 0);
}

TEST_F(LockedKeyring, TheProbeReachesTheServiceWithoutAPrompt)
{
    service->reset(StandInService::Answer::Dismiss);
    // The probe asks whether the service can be reached, whatever the item's state; the zero
    // counters show that it neither unlocks nor reads.
    EXPECT_TRUE(keys->probe()) << "a locked keyring is still there";
    EXPECT_EQ(service->m_unlocks, 0);
    EXPECT_EQ(service->m_prompts, 0);
    EXPECT_EQ(service->m_secretsGiven, 0);
}

} // namespace
} // namespace kestrel::store::test
