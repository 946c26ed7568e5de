/*
 * Carries out the operations the page asks for on the GTK window, the default browser, the
 * clipboard and the build's environment. A request enters through runWindowOperation, which finds
 * its entry in kOperations by name, checks the JSON arguments against the kind the entry declares,
 * and calls the entry's handler through its function pointer. Handlers share the GtkShellCore they
 * are given and report through the reply, with a value, a null or an error text. Most answer
 * before they return; the clipboard handler answers from a GTK callback.
 */
#include "shell/WindowOperations.h"

#include "shell/DefaultApplication.h"
#include "shell/GObjectPtr.h"
#include "shell/ScriptMessages.h"
#include "shell/ShellCore.h"
#include "shell/StartupTrace.h"

#include <array>
#include <ctime>
#include <string_view>
#include <utility>

namespace kestrel::shell {

namespace {

using Reply = std::shared_ptr<ScriptReply>;

GtkWindow* windowOf(GtkShellCore& core) { return GTK_WINDOW(core.window); }

// Operations with no result still answer, with a null value, so that no reply is left open.
void answerNothing(Reply const& reply) { reply->answer(okReply(nullptr)); }

// Chosen when the program is compiled, so a 32-bit x86 build reports "386" on a 64-bit machine
// too. The spellings are those of Go's GOARCH.
char const* environmentArch()
{
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "386";
#else
    return "unknown";
#endif
}

// Prints the page's performance marks and navigation timing as one trace mark:
// "page <wall-clock ms now> <JSON>"; the page's times count from its
// performance.timeOrigin (wall-clock ms), which places them on the trace's clock.
// The window may be shown before the page has finished starting (its mark
// "kestrel-ready"): the marks are read every 50 ms, up to `attempts` times,
// and printed 300 ms after that mark is there (or at the last reading).
void tracePageMarks(WebKitWebView* view, int attempts = 200)
{
    // The script returns one JSON string instead of an object, so the callback can take the result
    // as text without walking its properties.
    constexpr char const* kScript = "JSON.stringify({origin: performance.timeOrigin, marks: "
                                    "performance.getEntriesByType('mark').map((e) => [e.name, e.startTime]), "
                                    "nav: performance.getEntriesByType('navigation').map((e) => e.toJSON())})";
    webkit_web_view_evaluate_javascript(
        view, kScript, -1, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            // The number of readings travels inside the user-data pointer itself, so there is
            // nothing to free. `left` is what remains after this reading: 200 becomes 199 on the
            // first.
            int left = GPOINTER_TO_INT(data) - 1;
            auto* view = WEBKIT_WEB_VIEW(object);
            // A null value means the script failed or could not run. The chain of readings then
            // ends without printing a mark.
            auto value = adoptGObject(webkit_web_view_evaluate_javascript_finish(view, result, nullptr));
            if (!value)
                return;
            GCharPtr text(jsc_value_to_string(value.get()));
            // This is a view into `text`, which has to stay alive until the mark below is printed.
            std::string_view marks = text ? text.get() : "";
            // Once the page is ready, a few more readings (300 ms) catch the marks of its next frames.
            bool ready = marks.find("\"kestrel-ready\"") != std::string_view::npos;
            // The count is only ever lowered. If the page is ready with 150 readings left, 6
            // remain, and six more at 50 ms make the 300 ms; later readings find 5, 4 and so on,
            // and do not start the wait again.
            if (ready && left > 6)
                left = 6;
            if (left > 0) {
                // The next reading is a fresh one-shot timer. The pair is deleted by the destroy
                // function, which GLib calls when the source is removed, so the callback must not
                // delete it as well.
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, 50,
                    [](gpointer again) -> gboolean {
                        auto* pending = static_cast<std::pair<WebKitWebView*, int>*>(again);
                        tracePageMarks(pending->first, pending->second);
                        return G_SOURCE_REMOVE;
                    },
                    new std::pair<WebKitWebView*, int>(view, left),
                    [](gpointer again) { delete static_cast<std::pair<WebKitWebView*, int>*>(again); });
                return;
            }
            timespec wall {};
            clock_gettime(CLOCK_REALTIME, &wall);
            trace::mark("page " + std::to_string(static_cast<double>(wall.tv_sec) * 1e3 + static_cast<double>(wall.tv_nsec) / 1e6)
                + " " + std::string(marks));
        },
        GINT_TO_POINTER(attempts));
}

// The page is read for marks only while tracing is on, so an ordinary show runs no script. Showing
// makes the window and its children visible, and presenting then brings it to the front;
// core.visible is updated by hand and has to follow each show and hide.
void windowShow(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    trace::mark("op WindowShow");
    if (trace::enabled())
        tracePageMarks(core.view);
    gtk_widget_show_all(core.window);
    gtk_window_present(windowOf(core));
    core.visible = true;
    answerNothing(reply);
}

// Hiding keeps the widget, so windowShow can bring the same window back; quit is the operation
// that destroys it.
void windowHide(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    gtk_widget_hide(core.window);
    core.visible = false;
    answerNothing(reply);
}

void windowSetAlwaysOnTop(GtkShellCore& core, OpArgs const& args, Reply const& reply)
{
    // The get depends on this operation's K::Bool in the table. Another kind there would make it
    // throw, so the two have to change together.
    gtk_window_set_keep_above(windowOf(core), std::get<BoolArg>(args).value);
    answerNothing(reply);
}

void windowGetSize(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    int w = 0, h = 0;
    gtk_window_get_size(windowOf(core), &w, &h);
    reply->answer(okReply({ { "w", w }, { "h", h } }));
}

void windowSetSize(GtkShellCore& core, OpArgs const& args, Reply const& reply)
{
    // The pair is width, then height. GTK accepts only positive sizes here, so 0 by 600 leaves the
    // window as it is, and the page still gets the ordinary empty answer.
    auto [w, h] = std::get<IntPair>(args);
    if (w > 0 && h > 0)
        gtk_window_resize(windowOf(core), w, h);
    answerNothing(reply);
}

void windowGetPosition(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    int x = 0, y = 0;
    gtk_window_get_position(windowOf(core), &x, &y);
    reply->answer(okReply({ { "x", x }, { "y", y } }));
}

void windowSetPosition(GtkShellCore& core, OpArgs const& args, Reply const& reply)
{
    // Unlike a size, a position may be zero or negative, for example on a monitor left of the main
    // one. The window manager has the last word on the move, and the answer does not tell whether
    // it took place.
    auto [x, y] = std::get<IntPair>(args);
    gtk_window_move(windowOf(core), x, y);
    answerNothing(reply);
}

void windowMaximise(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    gtk_window_maximize(windowOf(core));
    answerNothing(reply);
}

void windowUnmaximise(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    gtk_window_unmaximize(windowOf(core));
    answerNothing(reply);
}

void windowToggleMaximise(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    // The state is asked of GTK instead of being remembered here, so a window the user maximised
    // from the title bar is restored by the first toggle.
    if (gtk_window_is_maximized(windowOf(core)))
        gtk_window_unmaximize(windowOf(core));
    else
        gtk_window_maximize(windowOf(core));
    answerNothing(reply);
}

void windowIsMaximised(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    // GTK's gboolean is an int; without the cast the page would receive 1 or 0 instead of true or
    // false.
    reply->answer(okReply(static_cast<bool>(gtk_window_is_maximized(windowOf(core)))));
}

void windowMinimise(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    gtk_window_iconify(windowOf(core));
    answerNothing(reply);
}

void windowStartDrag(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    core.frame.beginMove();
    answerNothing(reply);
}

void browserOpenUrl(GtkShellCore&, OpArgs const& args, Reply const& reply)
{
    auto const& url = std::get<TextArg>(args).value;
    // Checked before the launch, so an address that is turned down never reaches the desktop's
    // default application.
    if (!isExternalUrl(url))
        return reply->answer(errReply("only http, https and mailto addresses are opened"));
    // A failed launch is passed on to the page with its own error text, and the early return keeps
    // the reply from being answered a second time.
    if (auto opened = launchDefault(url); !opened)
        return reply->answer(errReply(opened.error().message));
    answerNothing(reply);
}

void environment(GtkShellCore&, OpArgs const&, Reply const& reply)
{
#ifdef NDEBUG
    char const* buildType = "production";
#else
    char const* buildType = "debug";
#endif
    reply->answer(okReply({ { "platform", "linux" }, { "arch", environmentArch() }, { "buildType", buildType } }));
}

void quit(GtkShellCore& core, OpArgs const&, Reply const& reply)
{
    // Answered first: the page's promise settles before the window goes.
    answerNothing(reply);
    gtk_widget_destroy(core.window);
}

void clipboardGetText(GtkShellCore&, OpArgs const&, Reply const& reply)
{
    // GTK delivers the text later, through the main loop, so the GUI thread does not block on the
    // program that owns the clipboard. The callback needs its own hold on the reply, handed over
    // as the data pointer and taken back when it runs. With no text on the clipboard GTK passes
    // null, which the page receives as an empty string.
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, gchar const* text, gpointer data) {
            takeFromCallback<Reply>(data)->answer(okReply(text ? text : ""));
        },
        giveToCallback(reply));
}

using K = OpArgKind;
using A = OpAnswer;
constexpr auto Page = OnRuntime::Yes;

// The order here is the order of window.runtime's functions.
constexpr std::array kOperations {
    WindowOperation { "WindowShow", K::None, A::Nothing, Page, windowShow },
    WindowOperation { "WindowHide", K::None, A::Nothing, Page, windowHide },
    WindowOperation { "WindowSetAlwaysOnTop", K::Bool, A::Nothing, Page, windowSetAlwaysOnTop },
    WindowOperation { "WindowGetSize", K::None, A::Value, Page, windowGetSize },
    WindowOperation { "WindowSetSize", K::IntPair, A::Nothing, Page, windowSetSize },
    WindowOperation { "WindowGetPosition", K::None, A::Value, Page, windowGetPosition },
    WindowOperation { "WindowSetPosition", K::IntPair, A::Nothing, Page, windowSetPosition },
    WindowOperation { "WindowMaximise", K::None, A::Nothing, Page, windowMaximise },
    WindowOperation { "WindowUnmaximise", K::None, A::Nothing, Page, windowUnmaximise },
    WindowOperation { "WindowToggleMaximise", K::None, A::Nothing, Page, windowToggleMaximise },
    WindowOperation { "WindowIsMaximised", K::None, A::Value, Page, windowIsMaximised },
    WindowOperation { "WindowMinimise", K::None, A::Nothing, Page, windowMinimise },
    WindowOperation { "WindowStartDrag", K::None, A::Nothing, OnRuntime::No, windowStartDrag },
    WindowOperation { "BrowserOpenURL", K::Text, A::Nothing, Page, browserOpenUrl },
    WindowOperation { "Environment", K::None, A::Value, Page, environment },
    WindowOperation { "Quit", K::None, A::Nothing, Page, quit },
    WindowOperation { "ClipboardGetText", K::None, A::Value, Page, clipboardGetText },
};

} // namespace

// The span covers a constant array with static storage, so it and the pointers from
// findWindowOperation stay valid for the whole run.
std::span<WindowOperation const> windowOperations() { return kOperations; }

// Compares whole names with case, so "windowshow" finds nothing. A linear search is enough for a
// table this short.
WindowOperation const* findWindowOperation(std::string_view name)
{
    for (auto const& operation : kOperations)
        if (operation.name == name)
            return &operation;
    return nullptr;
}

// Each failure answers and returns before the handler is called, so the handler is the only one to
// answer on the good path. The entry's onRuntime is not looked at here: WindowStartDrag is
// dispatched like the rest.
void runWindowOperation(GtkShellCore& core, std::string const& name, nlohmann::json const& args, Reply const& reply)
{
    auto const* operation = findWindowOperation(name);
    if (!operation)
        return reply->answer(errReply("unknown operation: " + name));
    // Has to come before the run, because handlers take their argument out of OpArgs without
    // checking which kind it holds.
    auto checked = checkOpArgs(name, operation->args, args);
    if (!checked)
        return reply->answer(errReply(checked.error().message));
    operation->run(core, *checked, reply);
}

} // namespace kestrel::shell
