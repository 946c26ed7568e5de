#pragma once

// The colour scheme of the window's GTK parts (file dialogs) and of the web
// view, whose prefers-color-scheme WebKitGTK takes from GtkSettings'
// gtk-application-prefer-dark-theme (and a theme name ending in "dark").
//
// With the choice "system" the property follows the desktop: the settings
// portal's org.freedesktop.appearance color-scheme (read at start and
// watched for changes), which GTK 3 does not read itself; without a portal,
// or with "no preference", the property is left to GTK's own sources
// (XSettings, settings.ini). "light" and "dark" set it whatever the desktop
// prefers. GUI thread only.

#include "shell/Shell.h"

#include <gio/gio.h>

namespace kestrel::shell {

class DesktopColorScheme {
public:
    // Starts reading the portal on the session bus (asynchronously).
    DesktopColorScheme();
    ~DesktopColorScheme();
    DesktopColorScheme(DesktopColorScheme const&) = delete;
    DesktopColorScheme& operator=(DesktopColorScheme const&) = delete;

    void choose(ColorScheme scheme);

    // The portal's values of org.freedesktop.appearance color-scheme.
    enum class Portal : guint32 { NoPreference = 0,
        Dark = 1,
        Light = 2 };

private:
    void portalSays(GVariant* value);
    void apply();

    static void onBus(GObject*, GAsyncResult* result, gpointer self);
    static void onRead(GObject* bus, GAsyncResult* result, gpointer self);
    static void onChanged(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters,
        gpointer self);

    ColorScheme m_choice { ColorScheme::System };
    Portal m_portal { Portal::NoPreference };
    GCancellable* m_cancel { nullptr };
    GDBusConnection* m_bus { nullptr };
    guint m_subscription { 0 };
};

} // namespace kestrel::shell
