#pragma once

// The state a GtkShell shares with its signal handlers, its context and the
// tasks it posts. GtkShell owns it through a shared_ptr; tasks that outlive a
// call hold a shared_ptr, the context a weak_ptr. GTK and WebKit members are
// touched on the GUI thread only; `visible`, `closed` and `focused` from any
// thread.

#include "core/Uuid.h"
#include "shell/DesktopColorScheme.h"
#include "shell/DesktopNotifier.h"
#include "shell/EventQueue.h"
#include "shell/FramelessWindow.h"
#include "shell/Shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

namespace kestrel::shell {

class GtkShellContext;
class WorkerPool;

struct GtkShellCore : std::enable_shared_from_this<GtkShellCore> {
    WindowOptions options;
    ShellHooks hooks;
    // Known only to the injected runtime: a message without it is refused.
    std::string token { uuid::v4() };
    GtkWidget* window { nullptr };
    WebKitWebView* view { nullptr };
    FramelessWindow frame;
    std::atomic<bool> visible { false };
    std::atomic<bool> closed { false };
    // Whether the window has the keyboard focus ("is-active").
    std::atomic<bool> focused { false };
    // Notifications of finished replies; clicking one presents the window.
    std::unique_ptr<DesktopNotifier> notifier;
    std::shared_ptr<GtkShellContext> context;
    std::unique_ptr<EventQueue> events;
    // What the GTK parts and the web view's prefers-color-scheme follow.
    std::unique_ptr<DesktopColorScheme> colorScheme;
    // Owned by GtkShell, so it is joined on the thread that owns the shell
    // and never by one of its own workers.
    WorkerPool* pool { nullptr };

    // Sends the queued events to the page in one script. GUI thread only.
    void deliverEvents();
};

} // namespace kestrel::shell
