/*
 * Showing a notification takes two chained asynchronous D-Bus calls: notify() connects on first
 * use and asks for the server's capabilities, then the reply handler passes the texts to send(),
 * which issues Notify and records the id it gets back. Clicks and closings return as signals that
 * are matched against those ids. The notifier and its callbacks share one State: calls in flight
 * own it, while the signal subscriptions only observe it. Its `alive` flag tells late callbacks
 * that the notifier is gone.
 */
#include "shell/DesktopNotifier.h"

#include <cstring>
#include <utility>

namespace kestrel::shell {

namespace {

constexpr char const* kService = "org.freedesktop.Notifications";
constexpr char const* kPath = "/org/freedesktop/Notifications";
constexpr char const* kInterface = "org.freedesktop.Notifications";

// Valid UTF-8 for a D-Bus string: invalid bytes become U+FFFD.
std::string validUtf8(std::string const& text)
{
    // With an explicit length an embedded NUL counts as invalid and is replaced too, so it does
    // not cut the text short.
    GCharPtr valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
    return valid.get();
}

} // namespace

// Shared with the bus callbacks, which may run after the notifier is gone.
struct DesktopNotifier::State {
    std::string applicationId;
    std::function<void()> activated;
    GObjectPtr<GDBusConnection> bus;
    guint actionSubscription { 0 };
    guint closedSubscription { 0 };
    // The notifications this window sent and the server still shows.
    std::set<std::uint32_t> shown;
    // Needed beside the weak pointers: a call in flight can keep the State in existence after the
    // notifier, and then lock() still succeeds.
    bool alive { true };
};

DesktopNotifier::DesktopNotifier(std::string applicationId, std::function<void()> activated)
    : m_state(std::make_shared<State>())
{
    // Nothing contacts the bus here; the first notify() does.
    m_state->applicationId = std::move(applicationId);
    m_state->activated = std::move(activated);
}

DesktopNotifier::~DesktopNotifier()
{
    // A GetCapabilities reply that arrives later still owns the State and reads this flag before
    // it sends anything.
    m_state->alive = false;
    if (m_state->bus) {
        // A set bus implies that connect() also made both subscriptions, so their ids need no
        // check of their own.
        g_dbus_connection_signal_unsubscribe(m_state->bus.get(), m_state->actionSubscription);
        g_dbus_connection_signal_unsubscribe(m_state->bus.get(), m_state->closedSubscription);
    }
}

bool DesktopNotifier::connect()
{
    // A failed attempt leaves `bus` null, so the next notification tries again; after a success
    // this returns early and the signals are not subscribed twice.
    if (m_state->bus)
        return true;
    GError* error = nullptr;
    // Blocks the calling thread until the connection is made or refused.
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    m_state->bus = adoptGObject(bus);
    // The signals hold the state weakly (through a heap-held weak_ptr freed
    // with the subscription).
    auto weak = [](std::shared_ptr<State> const& s) { return new std::weak_ptr<State>(s); };
    // Runs once per subscription, when GLib drops it, so each subscription needs a weak_ptr of its
    // own.
    auto freeWeak = +[](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); };
    m_state->actionSubscription = g_dbus_connection_signal_subscribe(
        bus, kService, kInterface, "ActionInvoked", kPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters, gpointer data) {
            auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
            // The signature is checked before unpacking, because g_variant_get requires the format
            // to match the value.
            if (!state || !state->alive || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
                return;
            guint32 id = 0;
            // The "&s" format borrows the text from `parameters`, so it must not be freed or kept
            // after the handler.
            char const* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            // The server may also signal clicks on other programs' notifications. With `shown`
            // holding only 7, a "default" action for 9 is ignored and one for 7 runs `activated`.
            if (std::strcmp(action, "default") == 0 && state->shown.contains(id) && state->activated)
                state->activated();
        },
        weak(m_state), freeWeak);
    m_state->closedSubscription = g_dbus_connection_signal_subscribe(
        bus, kService, kInterface, "NotificationClosed", kPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters, gpointer data) {
            auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
            if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
                return;
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            // Erasing an id that is not in the set does nothing, so closings of foreign
            // notifications need no filter.
            state->shown.erase(id);
        },
        weak(m_state), freeWeak);
    return true;
}

void DesktopNotifier::notify(std::string const& title, std::string const& body)
{
    if (!connect())
        return;
    // Whether the server reads markup decides how the body is written.
    struct Pending {
        // A strong reference, so the reply handler finds the State even if the notifier is
        // destroyed while the call is pending.
        std::shared_ptr<State> state;
        std::string title;
        std::string body;
    };
    // No cancellable is passed, so destroying the notifier does not cancel the call: the handler
    // still runs and releases its Pending.
    g_dbus_connection_call(
        m_state->bus.get(), kService, kPath, kInterface, "GetCapabilities", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Taken back before the early return, so the failure path releases it too.
            auto pending = takeFromCallback<Pending>(data);
            GError* error = nullptr;
            auto* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                // No server: nothing to show.
                g_clear_error(&error);
                return;
            }
            bool markup = false;
            GVariantIter* caps = nullptr;
            g_variant_get(reply, "(as)", &caps);
            char const* cap = nullptr;
            // Each `cap` points into `reply`, which therefore may be released only after the loop.
            while (g_variant_iter_next(caps, "&s", &cap))
                markup = markup || std::strcmp(cap, "body-markup") == 0;
            g_variant_iter_free(caps);
            g_variant_unref(reply);
            // The notifier may have been destroyed between the request and this reply.
            if (pending.state->alive)
                send(pending.state, pending.title, pending.body, markup);
        },
        giveToCallback(Pending { m_state, validUtf8(title), validUtf8(body) }));
}

// Takes the State by value, so that it has a reference to hand on to the reply callback. Both
// texts must already be valid UTF-8, as notify() ensures.
void DesktopNotifier::send(std::shared_ptr<State> state, std::string const& title, std::string const& body, bool markup)
{
    std::string shownBody = body;
    if (markup) {
        // Only the body is escaped, and only for servers that parse it; others would show the
        // escape sequences literally.
        GCharPtr escaped(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
        shownBody = escaped.get();
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions are listed as pairs of key and label, so these two strings make one action. The key
    // must stay the one that the ActionInvoked handler compares with.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(state->applicationId.c_str()));
    // The 0 asks for a new notification instead of replacing an earlier one, and the -1 leaves the
    // expiry time to the server. g_variant_new consumes both builders, so they need no clearing.
    auto* parameters = g_variant_new("(susssasa{sv}i)", "Kestrel", 0u, state->applicationId.c_str(), title.c_str(),
        shownBody.c_str(), &actions, &hints, -1);
    // The state moves into the callback: the bus is read first.
    auto* bus = state->bus.get();
    g_dbus_connection_call(
        bus, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto state = takeFromCallback<std::shared_ptr<State>>(data);
            GError* error = nullptr;
            auto* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                g_clear_error(&error);
                return;
            }
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            // Until this runs, signals about the new notification are ignored, since its id is not
            // yet in `shown`.
            state->shown.insert(id);
        },
        giveToCallback(std::move(state)));
}

} // namespace kestrel::shell
