#include "shell/GtkShell.h"

#include "core/Uuid.h"
#include "shell/BridgeEnvelope.h"
#include "shell/BridgeScript.h"
#include "shell/EventQueue.h"
#include "shell/StartupTrace.h"
#include "shell/WorkerPool.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <future>
#include <optional>
#include <string_view>
#include <variant>

namespace kestrel::shell {

namespace {

constexpr char const* kScheme = "app";
constexpr char const* kOrigin = kPageOrigin;
constexpr char const* kPageUri = "app://localhost/";
constexpr int kResizeBorder = 5; // pixels from the edge where a press resizes the window

// Runs `task` on the GUI thread at the next main-loop pass. Sources of one
// priority run in the order they were added, which keeps replies and event
// batches in production order.
void postToGui(std::function<void()> task)
{
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool onGuiThread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `task` on the GUI thread and waits for its result.
template<typename T>
T runOnGui(std::function<T()> task)
{
    if (onGuiThread())
        return task();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    postToGui([promise, task = std::move(task)] { promise->set_value(task()); });
    return future.get();
}

std::string errorText(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "*.png" -> "*.[pP][nN][gG]": file filters ignore letter case, as users of
// other desktops expect (a photo ending in ".JPG" is still an image).
std::string caseInsensitiveGlob(std::string_view pattern)
{
    std::string out;
    for (char c : pattern) {
        char lower = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        char upper = static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
        if (lower != upper) {
            out += '[';
            out += lower;
            out += upper;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// Launches a URI with the desktop's default handler for it.
Result<void> launchDefault(std::string const& uri)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return fail(ErrorKind::State, errorText(error));
    return {};
}

bool isExternalUrl(std::string_view url)
{
    auto lower = lowerAscii(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
}

// The page's own document: the page address, perhaps with a fragment. No
// other address of the origin is a document the window shows, receives the
// runtime or may talk to the backend.
bool isPageUri(char const* uri)
{
    if (!uri)
        return false;
    std::string_view text(uri);
    if (!text.starts_with(kPageUri))
        return false;
    text.remove_prefix(std::strlen(kPageUri));
    return text.empty() || text.front() == '#';
}

} // namespace

class GtkShellContext;

struct GtkShellCore : std::enable_shared_from_this<GtkShellCore> {
    WindowOptions options;
    ShellHooks hooks;
    std::string token { uuid::v4() };
    GtkWidget* window { nullptr };
    WebKitWebView* view { nullptr };
    GdkEvent* lastPress { nullptr };
    std::atomic<bool> visible { false };
    std::atomic<bool> closed { false };
    std::shared_ptr<GtkShellContext> context;
    std::unique_ptr<EventQueue> events;
    // Owned by GtkShell, so it is joined on the thread that owns the shell
    // and never by one of its own workers.
    WorkerPool* pool { nullptr };

    void deliverEvents()
    {
        if (closed || !view)
            return;
        auto script = events->drain();
        if (script.empty())
            return;
        if (trace::enabled()) {
            // When the batch's first event was queued and when it left for the
            // page, on CLOCK_MONOTONIC in ms, for the page to split the latency.
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            script = "window.__kestrel_trace=[" + std::to_string(static_cast<double>(events->drainedBatchQueuedAt()) / 1e6) + ","
                + std::to_string(static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6) + "];" + script;
        }
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
            nullptr, nullptr, nullptr);
    }
};

class GtkShellContext final : public ShellContext {
public:
    explicit GtkShellContext(std::weak_ptr<GtkShellCore> core)
        : m_core(std::move(core))
    {
    }

    void emit(std::string const& name, engine::BridgeJson args) override
    {
        if (auto core = m_core.lock(); core && !core->closed)
            core->events->push(name, args);
    }

    Result<std::string> openFileDialog(std::string const& title, std::string const& defaultDirectory,
        std::vector<engine::FileFilter> const& filters) override
    {
        auto core = m_core.lock();
        if (!core || core->closed)
            return fail(ErrorKind::State, "window closed");
        if (onGuiThread())
            return fail(ErrorKind::State, "file dialog requested on the GUI thread");
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto future = promise->get_future();
        postToGui([core, promise, title, defaultDirectory, filters] {
            if (core->closed || !core->window) {
                promise->set_value(fail(ErrorKind::State, "window closed"));
                return;
            }
            auto* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(core->window),
                GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
            if (!defaultDirectory.empty())
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), defaultDirectory.c_str());
            for (auto const& f : filters) {
                auto* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.displayName.c_str());
                std::string_view rest = f.pattern;
                while (!rest.empty()) {
                    auto cut = rest.find(';');
                    auto one = rest.substr(0, cut);
                    while (!one.empty() && one.front() == ' ')
                        one.remove_prefix(1);
                    while (!one.empty() && one.back() == ' ')
                        one.remove_suffix(1);
                    if (!one.empty())
                        gtk_file_filter_add_pattern(filter, caseInsensitiveGlob(one).c_str());
                    rest = cut == std::string_view::npos ? std::string_view {} : rest.substr(cut + 1);
                }
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
            }
            auto* slot = new std::shared_ptr<std::promise<Result<std::string>>>(promise);
            g_signal_connect_data(dialog, "response",
                G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                    auto* p = static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data);
                    std::string path;
                    if (response == GTK_RESPONSE_ACCEPT) {
                        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                            path = name;
                            g_free(name);
                        }
                    }
                    (*p)->set_value(path);
                    g_object_unref(d);
                }),
                slot, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data); },
                GConnectFlags(0));
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        });
        // The dialog answers on the GUI thread; if the window closes first
        // there is no GUI thread left to answer.
        while (future.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) {
            if (core->closed)
                return fail(ErrorKind::State, "window closed");
        }
        return future.get();
    }

    std::string homeDirectory() override { return g_get_home_dir(); }

    Result<void> openWithDefaultApplication(std::string const& path) override
    {
        GError* error = nullptr;
        char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
        if (!uri)
            return fail(ErrorKind::Invalid, errorText(error));
        std::string text = uri;
        g_free(uri);
        return runOnGui<Result<void>>([text] { return launchDefault(text); });
    }

private:
    std::weak_ptr<GtkShellCore> m_core;
};

namespace {

// A bound call's reply, kept until the worker's result comes back.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r))
        , context(JSC_CONTEXT(g_object_ref(c)))
    {
    }
    ~PendingReply()
    {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;

    void answer(std::string const& json)
    {
        JSCValue* value = jsc_value_new_string(context, json.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

std::string okReply(engine::BridgeJson const& value)
{
    engine::BridgeJson reply = engine::BridgeJson::object();
    reply["ok"] = value;
    return reply.dump(-1, ' ', false, engine::BridgeJson::error_handler_t::replace);
}

std::string errReply(std::string const& text)
{
    return nlohmann::json { { "err", text } }.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string environmentArch()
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
void tracePageMarks(WebKitWebView* view)
{
    constexpr char const* kScript = "JSON.stringify({origin: performance.timeOrigin, marks: "
                                    "performance.getEntriesByType('mark').map((e) => [e.name, e.startTime]), "
                                    "nav: performance.getEntriesByType('navigation').map((e) => e.toJSON())})";
    webkit_web_view_evaluate_javascript(view, kScript, -1, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer) {
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
            if (!value)
                return;
            char* text = jsc_value_to_string(value);
            timespec wall {};
            clock_gettime(CLOCK_REALTIME, &wall);
            trace::mark("page " + std::to_string(static_cast<double>(wall.tv_sec) * 1e3 + static_cast<double>(wall.tv_nsec) / 1e6)
                + " " + (text ? text : ""));
            g_free(text);
            g_object_unref(value);
        },
        nullptr);
}

// Window operations of the page runtime. They run on the GUI thread and
// answer at once, except the clipboard, which answers when GTK has the text.
void runWindowOperation(GtkShellCore& core, std::string const& name, nlohmann::json const& rawArgs,
    std::shared_ptr<PendingReply> const& reply)
{
    auto checked = checkOpArgs(name, rawArgs);
    if (!checked) {
        reply->answer(errReply(checked.error().message));
        return;
    }
    auto const& args = *checked;
    auto* window = GTK_WINDOW(core.window);
    engine::BridgeJson result = nullptr;
    if (name == "WindowShow") {
        trace::mark("op WindowShow");
        if (trace::enabled())
            tracePageMarks(core.view);
        gtk_widget_show_all(core.window);
        gtk_window_present(window);
        core.visible = true;
    } else if (name == "WindowHide") {
        gtk_widget_hide(core.window);
        core.visible = false;
    } else if (name == "WindowSetAlwaysOnTop") {
        gtk_window_set_keep_above(window, std::get<BoolArg>(args).value);
    } else if (name == "WindowGetSize") {
        int w = 0, h = 0;
        gtk_window_get_size(window, &w, &h);
        result = { { "w", w }, { "h", h } };
    } else if (name == "WindowSetSize") {
        auto [w, h] = std::get<IntPair>(args);
        if (w > 0 && h > 0)
            gtk_window_resize(window, w, h);
    } else if (name == "WindowGetPosition") {
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        result = { { "x", x }, { "y", y } };
    } else if (name == "WindowSetPosition") {
        auto [x, y] = std::get<IntPair>(args);
        gtk_window_move(window, x, y);
    } else if (name == "WindowMaximise") {
        gtk_window_maximize(window);
    } else if (name == "WindowUnmaximise") {
        gtk_window_unmaximize(window);
    } else if (name == "WindowToggleMaximise") {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
    } else if (name == "WindowIsMaximised") {
        result = static_cast<bool>(gtk_window_is_maximized(window));
    } else if (name == "WindowMinimise") {
        gtk_window_iconify(window);
    } else if (name == "WindowStartDrag") {
        if (core.lastPress && core.lastPress->type == GDK_BUTTON_PRESS && core.lastPress->button.button == 1) {
            auto const& b = core.lastPress->button;
            gtk_window_begin_move_drag(window, static_cast<gint>(b.button), static_cast<gint>(b.x_root),
                static_cast<gint>(b.y_root), b.time);
        }
    } else if (name == "BrowserOpenURL") {
        auto const& url = std::get<TextArg>(args).value;
        if (!isExternalUrl(url)) {
            reply->answer(errReply("only http, https and mailto addresses are opened"));
            return;
        }
        if (auto opened = launchDefault(url); !opened) {
            reply->answer(errReply(opened.error().message));
            return;
        }
    } else if (name == "Environment") {
#ifdef NDEBUG
        char const* buildType = "production";
#else
        char const* buildType = "debug";
#endif
        result = { { "platform", "linux" }, { "arch", environmentArch() }, { "buildType", buildType } };
    } else if (name == "Quit") {
        reply->answer(okReply(nullptr));
        gtk_widget_destroy(core.window);
        return;
    } else if (name == "ClipboardGetText") {
        auto* slot = new std::shared_ptr<PendingReply>(reply);
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, gchar const* text, gpointer data) {
                auto* r = static_cast<std::shared_ptr<PendingReply>*>(data);
                (*r)->answer(okReply(text ? text : ""));
                delete r;
            },
            slot);
        return;
    } else {
        reply->answer(errReply("unknown operation: " + name));
        return;
    }
    reply->answer(okReply(result));
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto core = static_cast<GtkShellCore*>(data)->shared_from_this();
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "malformed message");
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    // Only the app's own page, which alone knows the token, reaches the backend.
    if (core->closed || !isPageUri(webkit_web_view_get_uri(core->view))) {
        webkit_script_message_reply_return_error_message(reply, kEnvelopeRefused);
        return TRUE;
    }
    auto envelope = parseEnvelope(text, core->token);
    if (!envelope) {
        webkit_script_message_reply_return_error_message(reply, envelope.error().message.c_str());
        return TRUE;
    }
    auto const& method = envelope->method;
    if (trace::enabled())
        trace::mark((envelope->kind == Envelope::Kind::Op ? "op " : "call ") + method);
    if (envelope->kind == Envelope::Kind::Op) {
        runWindowOperation(*core, method, envelope->args, pending);
        return TRUE;
    }
    auto object = envelope->object;
    auto args = envelope->args;
    core->pool->submit([core, pending, object, method, args] {
        std::string answer;
        if (!core->hooks.dispatcher) {
            answer = errReply("no backend");
        } else {
            try {
                auto result = core->hooks.dispatcher->call(object, method, args);
                answer = result ? okReply(*result) : errReply(result.error().message);
            } catch (std::exception const& e) {
                answer = errReply(e.what());
            }
        }
        postToGui([core, pending, method, answer = std::move(answer)] {
            if (trace::enabled())
                trace::mark("reply " + method);
            if (!core->closed)
                pending->answer(answer);
        });
    });
    return TRUE;
}

void finishContent(WebKitURISchemeRequest* request, ContentResponse const& response)
{
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!response.contentType.empty()) {
        webkit_uri_scheme_response_set_content_type(answer, response.contentType.c_str());
        // Also as a header, so that fetch() callers can read it.
        soup_message_headers_append(headers, "Content-Type", response.contentType.c_str());
    }
    for (auto const& [name, val] : response.headers)
        soup_message_headers_append(headers, name.c_str(), val.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data)
{
    auto core = static_cast<GtkShellCore*>(data)->shared_from_this();
    ContentRequest req;
    char const* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    // The raw target: the URI without scheme and host, query included, nothing decoded.
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // Only the page's origin is served: "app://other-host/..." (which a
    // reply could name as "//other-host/...") gets nothing.
    if (!uri.starts_with(kPageUri) && uri != kOrigin) {
        finishContent(request, ContentResponse { 404, "", "", {} });
        return;
    }
    uri.remove_prefix(std::strlen(kOrigin));
    if (auto hash = uri.find('#'); hash != std::string_view::npos)
        uri = uri.substr(0, hash);
    req.target = uri.empty() ? "/" : std::string(uri);
    if (trace::enabled())
        trace::mark("request " + req.target);
    g_object_ref(request);
    core->pool->submit([core, request, req = std::move(req)] {
        ContentResponse response;
        try {
            response = core->hooks.content ? core->hooks.content(req) : ContentResponse { 404, "", "", {} };
        } catch (std::exception const&) {
            response = ContentResponse { 500, "", "", {} };
        }
        postToGui([request, response = std::move(response)] {
            if (trace::enabled())
                trace::mark("respond " + std::to_string(response.body.size()) + " bytes");
            finishContent(request, response);
            g_object_unref(request);
        });
    });
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isPageUri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Everything else stays out of the window. A link the user clicked to a
    // web or mail address opens in the desktop's default application.
    if (uri && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
        && webkit_navigation_action_is_user_gesture(action) && isExternalUrl(uri)) {
        (void)launchDefault(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

std::optional<GdkWindowEdge> edgeAt(GtkWidget* widget, double x, double y)
{
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    bool left = x < kResizeBorder, right = x >= a.width - kResizeBorder;
    bool top = y < kResizeBorder, bottom = y >= a.height - kResizeBorder;
    if (top && left)
        return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right)
        return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left)
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right)
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top)
        return GDK_WINDOW_EDGE_NORTH;
    if (bottom)
        return GDK_WINDOW_EDGE_SOUTH;
    if (left)
        return GDK_WINDOW_EDGE_WEST;
    if (right)
        return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

char const* edgeCursorName(GdkWindowEdge edge)
{
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    }
    return "default";
}

gboolean onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data)
{
    auto* core = static_cast<GtkShellCore*>(data);
    if (core->lastPress)
        gdk_event_free(core->lastPress);
    core->lastPress = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    // The frameless window resizes from a thin band along its edges.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && !gtk_window_is_maximized(GTK_WINDOW(core->window))) {
        if (auto edge = edgeAt(widget, event->x, event->y)) {
            gtk_window_begin_resize_drag(GTK_WINDOW(core->window), *edge, static_cast<gint>(event->button),
                static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data)
{
    auto* core = static_cast<GtkShellCore*>(data);
    if (gtk_window_is_maximized(GTK_WINDOW(core->window)))
        return FALSE;
    if (auto edge = edgeAt(widget, event->x, event->y)) {
        GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), edgeCursorName(*edge));
        gdk_window_set_cursor(event->window, cursor);
        if (cursor)
            g_object_unref(cursor);
    }
    return FALSE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (trace::enabled()) {
        static char const* const names[] = { "started", "redirected", "committed", "finished" };
        trace::mark(std::string("load ") + names[event]);
    }
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    auto core = static_cast<GtkShellCore*>(data)->shared_from_this();
    if (core->hooks.pageLoaded) {
        core->pool->submit([core] { core->hooks.pageLoaded(core->context); });
    }
}

} // namespace

GtkShell::GtkShell()
    : m_core(std::make_shared<GtkShellCore>())
    , m_pool(std::make_unique<WorkerPool>())
{
    m_core->pool = m_pool.get();
}

GtkShell::~GtkShell()
{
    m_core->closed = true;
    m_pool.reset(); // finishes running calls before the core can go
    m_core->pool = nullptr;
    if (m_core->lastPress)
        gdk_event_free(m_core->lastPress);
    m_core->lastPress = nullptr;
}

bool GtkShell::windowVisible() const { return m_core->visible; }

Result<void> GtkShell::run(WindowOptions const& options, ShellHooks hooks)
{
    trace::mark("shell run");
    if (!gtk_init_check(nullptr, nullptr))
        return fail(ErrorKind::State, "cannot open the display");
    trace::mark("gtk ready");

    auto& core = *m_core;
    core.options = options;
    core.hooks = std::move(hooks);
    core.context = std::make_shared<GtkShellContext>(m_core);
    std::weak_ptr<GtkShellCore> weak = m_core;
    core.events = std::make_unique<EventQueue>([weak] {
        postToGui([weak] {
            if (auto c = weak.lock())
                c->deliverEvents();
        });
    });

    auto* context = webkit_web_context_new();
    // The web process runs in bubblewrap: its own mount, pid and network namespaces, seccomp.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, &core, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    auto* content = webkit_user_content_manager_new();
    std::vector<std::pair<std::string, std::string>> methods;
    if (core.hooks.dispatcher)
        methods = core.hooks.dispatcher->methods();
    auto runtime = bridgeRuntimeScript(methods, core.token);
    auto* script = webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kestrel", G_CALLBACK(onScriptMessage), &core);

    auto* settings = webkit_settings_new();
    // Software rendering only: on machines without a GPU the accelerated path
    // composites through llvmpipe and costs ~64 MB more for no visible gain.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.consoleToStdout);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                auto* info = webkit_application_info_new();
                webkit_application_info_set_name(info, "kestrel");
                webkit_application_info_set_version(info, 0, 1, 0);
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect(session, "create-web-view",
                    G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                        auto* c = static_cast<GtkShellCore*>(d);
                        gtk_widget_show_all(c->window);
                        c->visible = true;
                        return c->view;
                    }),
                    data);
            }),
            &core);
    }

    core.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
        content, "settings", settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    GdkRGBA background { options.background.red / 255.0, options.background.green / 255.0,
        options.background.blue / 255.0, options.background.alpha / 255.0 };
    webkit_web_view_set_background_color(core.view, &background);

    g_signal_connect(core.view, "decide-policy", G_CALLBACK(onDecidePolicy), &core);
    g_signal_connect(core.view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
        return nullptr;
    }),
        nullptr);
    g_signal_connect(core.view, "load-changed", G_CALLBACK(onLoadChanged), &core);
    g_signal_connect(core.view, "button-press-event", G_CALLBACK(onButtonPress), &core);
    g_signal_connect_after(core.view, "motion-notify-event", G_CALLBACK(onMotion), &core);
    g_signal_connect(core.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
        auto* c = static_cast<GtkShellCore*>(data);
        if (c->window)
            gtk_widget_destroy(c->window);
    }),
        &core);

    core.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(core.window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_default_size(window, options.width, options.height);
    GdkGeometry geometry {};
    geometry.min_width = options.minWidth;
    geometry.min_height = options.minHeight;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(core.window), GTK_WIDGET(core.view));
    gtk_widget_show(GTK_WIDGET(core.view)); // the window itself stays hidden until the page asks
    g_signal_connect(core.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* c = static_cast<GtkShellCore*>(data);
        c->closed = true;
        c->visible = false;
        c->window = nullptr;
        gtk_main_quit();
    }),
        &core);

    if (trace::enabled())
        g_signal_connect(core.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
            trace::mark("window mapped");
            return FALSE;
        }),
            nullptr);
    trace::mark("window created");
    if (core.hooks.startup)
        core.hooks.startup(core.context);
    trace::mark("start-up hook done");

    webkit_web_view_load_uri(core.view, kPageUri);
    gtk_main();

    core.closed = true;
    core.view = nullptr;
    g_object_unref(context);
    return {};
}

std::unique_ptr<Shell> makeDesktopShell() { return std::make_unique<GtkShell>(); }

} // namespace kestrel::shell
