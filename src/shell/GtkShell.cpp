/*
 * Builds a hidden GTK window around a sandboxed WebKit view, loads the page and runs the GTK main
 * loop until it ends. GtkShell owns the shared core and the worker pool; signal handlers get the
 * core as a raw pointer, while posted work holds it strongly or weakly. Events travel from any
 * thread into the core's queue, whose callback posts a delivery to the GUI thread, where the batch
 * is evaluated as one script. The `closed` flag, set by the window's destruction, by the end of
 * run() and by the destructor, is what late tasks check first.
 */
#include "shell/GtkShell.h"

#include "shell/BridgeScript.h"
#include "shell/ContentScheme.h"
#include "shell/GObjectPtr.h"
#include "shell/GtkShellContext.h"
#include "shell/GuiThread.h"
#include "shell/ScriptMessages.h"
#include "shell/ShellCore.h"
#include "shell/StartupTrace.h"
#include "shell/WindowOperations.h"
#include "shell/WorkerPool.h"

#include <ctime>

namespace kestrel::shell {

// Reached through the callback that run() gives the event queue, as a task posted to the GUI
// thread, so the window may have closed between queuing and delivery.
void GtkShellCore::deliverEvents()
{
    if (closed || !view)
        return;
    auto script = events->drain();
    if (script.empty())
        return;
    // The stamps are read after drain(), because drainedBatchQueuedAt() describes the batch just
    // taken. Both end up in milliseconds: 12 s and 500000000 ns become 12000 + 500 = 12500.
    if (trace::enabled()) {
        // When the batch's first event was queued and when it left for the
        // page, on CLOCK_MONOTONIC in ms, for the page to split the latency.
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        script = "window.__kestrel_trace=[" + std::to_string(static_cast<double>(events->drainedBatchQueuedAt()) / 1e6) + ","
            + std::to_string(static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6) + "];" + script;
    }
    // Evaluation is asynchronous and no callback is passed, so a script error in the page is not
    // reported back here.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr, nullptr, nullptr);
}

namespace {

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (trace::enabled()) {
        // Indexed by WebKitLoadEvent, so the order must match the enum, which runs from
        // WEBKIT_LOAD_STARTED (0) to WEBKIT_LOAD_FINISHED (3).
        static char const* const names[] = { "started", "redirected", "committed", "finished" };
        trace::mark(std::string("load ") + names[event]);
    }
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    // The strong reference travels with the submitted task, so the core outlives the hook even if
    // the load signal's raw pointer would not. It relies on the core being owned by a shared_ptr,
    // as the GtkShell constructor arranges.
    auto core = static_cast<GtkShellCore*>(data)->shared_from_this();
    if (core->hooks.pageLoaded) {
        core->pool->submit([core] { core->hooks.pageLoaded(core->context); });
    }
}

using ApplicationInfoPtr = GlibPtr<WebKitApplicationInfo, webkit_application_info_unref>;

// WebKitWebDriver drives the window: its session gets the shell's own view.
void allowAutomation(WebKitWebContext* context, GtkShellCore& core)
{
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
            ApplicationInfoPtr info(webkit_application_info_new());
            webkit_application_info_set_name(info.get(), "kestrel");
            webkit_application_info_set_version(info.get(), 0, 1, 0);
            webkit_automation_session_set_application_info(session, info.get());
            g_signal_connect(session, "create-web-view",
                G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                    // A driven session has the window shown at once instead of waiting for the
                    // page to ask; `visible` is set along with it so that windowVisible() agrees.
                    auto* c = static_cast<GtkShellCore*>(d);
                    gtk_widget_show_all(c->window);
                    c->visible = true;
                    return c->view;
                }),
                data);
        }),
        &core);
}

// The page runtime (BridgeScript) for the dispatcher's methods and the
// window operations, injected at document start into the top frame.
GObjectPtr<WebKitUserContentManager> makeContentManager(GtkShellCore& core)
{
    auto content = adoptGObject(webkit_user_content_manager_new());
    std::vector<BoundMethod> methods;
    // Without a dispatcher the list stays empty: the runtime still gets the window operations, and
    // a bound call that arrives anyway is answered with "no backend".
    if (auto const& dispatcher = core.hooks.dispatcher)
        for (auto& [object, method] : dispatcher->methods())
            methods.push_back({ object, dispatcher->className(object), method });
    auto runtime = bridgeRuntimeScript(methods, windowOperations(), core.token);
    GlibPtr<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(runtime.c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
    handleScriptMessages(content.get(), core);
    return content;
}

GObjectPtr<WebKitSettings> makeSettings(WindowOptions const& options)
{
    auto settings = adoptGObject(webkit_settings_new());
    // Software rendering only: on machines without a GPU the accelerated path
    // composites through llvmpipe and costs ~64 MB more for no visible gain.
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), options.consoleToStdout);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
    return settings;
}

GtkWidget* makeWindow(WindowOptions const& options, GtkWidget* view)
{
    auto* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_default_size(window, options.width, options.height);
    // Only GDK_HINT_MIN_SIZE is passed below, so the zeroed remaining fields are ignored rather
    // than taken as limits.
    GdkGeometry geometry {};
    geometry.min_width = options.minWidth;
    geometry.min_height = options.minHeight;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // The container takes over the view's floating reference, so the window owns the view and
    // destroying the window destroys it too. The core's `view` is a borrowed pointer.
    gtk_container_add(GTK_CONTAINER(widget), view);
    gtk_widget_show(view); // the window itself stays hidden until the page asks
    return widget;
}

} // namespace

GtkShell::GtkShell()
    : m_core(std::make_shared<GtkShellCore>())
    , m_pool(std::make_unique<WorkerPool>())
{
    // The core only borrows the pool; the destructor clears this pointer once the pool is gone.
    m_core->pool = m_pool.get();
}

GtkShell::~GtkShell()
{
    // Set before the pool is torn down, so that a worker waiting in a file dialog call sees it at
    // its next 100 ms check and returns instead of holding up the shutdown.
    m_core->closed = true;
    m_pool.reset(); // finishes running calls before the core can go
    m_core->pool = nullptr;
}

bool GtkShell::windowVisible() const { return m_core->visible; }

// Blocks the calling thread, which serves as the GUI thread until gtk_main() returns. The core
// must be filled in before the view and its handlers are created, since they read the token, hooks
// and queue from it.
Result<void> GtkShell::run(WindowOptions const& options, ShellHooks hooks)
{
    trace::mark("shell run");
    if (!options.applicationId.empty())
        g_set_prgname(options.applicationId.c_str());
    g_set_application_name(options.title.c_str());
    // Unlike gtk_init(), this reports a missing display instead of ending the process, so the
    // caller gets an error before any hook has run.
    if (!gtk_init_check(nullptr, nullptr))
        return fail(ErrorKind::State, "cannot open the display");
    // GTK capitalises the program name for the class while it starts; the
    // class is the id as written, as the desktop entry names it.
    if (!options.applicationId.empty())
        gdk_set_program_class(options.applicationId.c_str());
    trace::mark("gtk ready");

    auto& core = *m_core;
    core.options = options;
    core.hooks = std::move(hooks);
    // The core owns the context and the context refers back weakly; a strong reference would form
    // a cycle and neither would be freed.
    core.context = std::make_shared<GtkShellContext>(m_core);
    core.colorScheme = std::make_unique<DesktopColorScheme>();
    std::weak_ptr<GtkShellCore> weak = m_core;
    // The queue belongs to the core, so its callback captures the core weakly for the same reason.
    // The lock is taken only when the posted task runs, and delivery is skipped if the core has
    // gone.
    core.events = std::make_unique<EventQueue>([weak] {
        GuiThread::post([weak] {
            if (auto c = weak.lock())
                c->deliverEvents();
        });
    });

    auto context = adoptGObject(webkit_web_context_new());
    // The web process runs in bubblewrap: its own mount, pid and network namespaces, seccomp.
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    registerContentScheme(context.get(), core);
    if (options.automation)
        allowAutomation(context.get(), core);
    // Set before the view exists, because the web process is given this directory when it
    // launches.
    if (!options.webExtensionsDir.empty())
        webkit_web_context_set_web_extensions_directory(context.get(), options.webExtensionsDir.c_str());

    {
        // The new view takes its own references to these two objects, so the local ones can be
        // dropped at the end of the block.
        auto content = makeContentManager(core);
        auto settings = makeSettings(options);
        core.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
            content.get(), "settings", settings.get(), "is-controlled-by-automation", options.automation ? TRUE : FALSE,
            nullptr));
    }

    // GdkRGBA channels run from 0 to 1: a byte of 51 becomes 0.2 and 255 becomes 1. The divisor is
    // a double because integer division would turn everything below 255 into 0.
    GdkRGBA background { options.background.red / 255.0, options.background.green / 255.0,
        options.background.blue / 255.0, options.background.alpha / 255.0 };
    webkit_web_view_set_background_color(core.view, &background);

    applyNavigationPolicy(core.view);
    g_signal_connect(core.view, "load-changed", G_CALLBACK(onLoadChanged), &core);
    g_signal_connect(core.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
        auto* c = static_cast<GtkShellCore*>(data);
        // The destroy handler below nulls `window`, so a close request arriving after it does
        // nothing. Otherwise this destruction triggers that handler, which ends the main loop.
        if (c->window)
            gtk_widget_destroy(c->window);
    }),
        &core);

    core.window = makeWindow(options, GTK_WIDGET(core.view));
    core.frame.attach(GTK_WIDGET(core.view), GTK_WINDOW(core.window));
    g_signal_connect(core.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* c = static_cast<GtkShellCore*>(data);
        // The flags and the pointer change before the loop is told to quit, so tasks that still
        // run find the window marked as gone.
        c->closed = true;
        c->visible = false;
        c->window = nullptr;
        gtk_main_quit();
    }),
        &core);

    // The engine announces a long reply only while the window lacks the
    // focus; clicking the notification brings the window up.
    g_signal_connect(core.window, "notify::is-active", G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer data) {
        static_cast<GtkShellCore*>(data)->focused = gtk_window_is_active(GTK_WINDOW(window));
    }),
        &core);
    core.notifier = std::make_unique<DesktopNotifier>(options.applicationId, [&core] {
        if (core.window)
            gtk_window_present(GTK_WINDOW(core.window));
    });

    if (trace::enabled())
        g_signal_connect(core.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
            trace::mark("window mapped");
            // FALSE lets the event go on to its other handlers.
            return FALSE;
        }),
            nullptr);
    trace::mark("window created");
    if (core.hooks.startup)
        core.hooks.startup(core.context);
    trace::mark("start-up hook done");

    webkit_web_view_load_uri(core.view, kPageUri);
    gtk_main();

    // Repeats the destroy handler's flag, so it also holds when the loop was ended without the
    // window being destroyed.
    core.closed = true;
    core.view = nullptr;
    core.colorScheme.reset();
    // The notifier's click callback refers to the core by plain reference, so it is dropped here
    // and not left to the core's own destruction.
    core.notifier.reset();
    return {};
}

std::unique_ptr<Shell> makeDesktopShell() { return std::make_unique<GtkShell>(); }

} // namespace kestrel::shell
