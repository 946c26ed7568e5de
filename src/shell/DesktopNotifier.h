#pragma once

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), which every Linux
// desktop provides. GNotification would need a registered GApplication; the
// window is a plain GtkWindow, so the service is asked directly.
//
// Each notification carries the "default" action: the server calls it when
// the notification is clicked, and `activated` runs. The body is the caller's
// plain text; when the server reads markup in bodies ("body-markup") it is
// escaped first, so text from a reply never becomes markup.
//
// GUI thread only (the default main context dispatches the bus's replies and
// signals). Without a session bus or a server, nothing is shown.
//
// The host's `activated` presents the window. Whether the window has the
// focus ("is-active") is kept in ShellCore::focused, which
// ShellServices::windowFocused reads from any thread.

#include "shell/GObjectPtr.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace kestrel::shell {

class DesktopNotifier {
public:
    // `applicationId`: the desktop entry's name, for the icon and the hint.
    DesktopNotifier(std::string applicationId, std::function<void()> activated);
    ~DesktopNotifier();
    DesktopNotifier(DesktopNotifier const&) = delete;
    DesktopNotifier& operator=(DesktopNotifier const&) = delete;

    void notify(std::string const& title, std::string const& body);

private:
    struct State;
    bool connect();
    static void send(std::shared_ptr<State> state, std::string const& title, std::string const& body, bool markup);

    std::shared_ptr<State> m_state;
};

} // namespace kestrel::shell
