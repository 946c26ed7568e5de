// bare_shell: the floor for start-up and memory. A minimal GTK 3 + WebKitGTK
// program: a hidden window holding a web view, one empty page served from an
// app scheme, and the window shown on the page's first call. It also serves
// the browser-side benchmark pages (--root) and prints their reports.
//
// Output lines (standard output, CLOCK_MONOTONIC in ns):
//   MARK start <ns>        main() entered
//   MARK shown <ns>        the window was shown on the page's first call
//   MARK <step> <ns>       with --trace: gtk-ready, view-created, load-started,
//                          load-committed, load-finished (to compare with the
//                          app's --trace-startup marks)
//   REPORT <json>          a report posted by a benchmark page
//   LOG <text>             a log line posted by a benchmark page
// The process quits when the page posts {"type":"quit"}, the window is
// closed, or --timeout seconds have passed (then it exits with status 3).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

struct Options {
    std::string root;                   // folder served under app://localhost/ (empty: the built-in empty page)
    std::string page { "/index.html" }; // path and query of the page to load from --root
    std::string extensions;             // web extension folder (the page clock), empty for none
    std::string accel { "never" };      // never | ondemand | always
    bool sandbox { true };
    bool showOnFirstCall { true };
    bool trace { false };
    int timeoutSeconds { 120 };
    int width { 960 };
    int height { 720 };
};

Options g_options;
GtkWidget* g_window = nullptr;
bool g_shown = false;

long long nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The empty page: its first act is the call that shows the window.
constexpr char kEmptyPage[] = "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head><body>"
                              "<script>window.webkit.messageHandlers.bench.postMessage('{\"type\":\"show\"}')</script>"
                              "</body></html>";

char const* mimeFor(std::string_view path)
{
    auto ends = [&](char const* s) { return path.size() >= std::strlen(s) && path.substr(path.size() - std::strlen(s)) == s; };
    if (ends(".html"))
        return "text/html";
    if (ends(".js") || ends(".mjs"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".json"))
        return "application/json";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".png"))
        return "image/png";
    if (ends(".woff2"))
        return "font/woff2";
    if (ends(".woff"))
        return "font/woff";
    if (ends(".ttf"))
        return "font/ttf";
    return "application/octet-stream";
}

void respond(WebKitURISchemeRequest* request, int status, char const* mime, GBytes* body)
{
    GInputStream* stream = body ? g_memory_input_stream_new_from_bytes(body) : g_memory_input_stream_new();
    gsize size = body ? g_bytes_get_size(body) : 0;
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime);
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void onScheme(WebKitURISchemeRequest* request, gpointer)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (g_options.root.empty()) {
        if (path == "/" || path == "/index.html") {
            GBytes* body = g_bytes_new_static(kEmptyPage, sizeof kEmptyPage - 1);
            respond(request, 200, "text/html", body);
            g_bytes_unref(body);
        } else {
            respond(request, 404, "text/plain", nullptr);
        }
        return;
    }
    if (path == "/")
        path = "/index.html";
    // Benchmark pages only: refuse anything that climbs out of the root.
    if (path.find("..") != std::string::npos) {
        respond(request, 404, "text/plain", nullptr);
        return;
    }
    std::string file = g_options.root + path;
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
        respond(request, 404, "text/plain", nullptr);
        return;
    }
    GBytes* body = g_bytes_new_take(data, size);
    respond(request, 200, mimeFor(path), body);
    g_bytes_unref(body);
}

void mark(char const* step)
{
    if (!g_options.trace)
        return;
    std::printf("MARK %s %lld\n", step, nowNs());
    std::fflush(stdout);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    static char const* const names[] = { "load-started", "load-redirected", "load-committed", "load-finished" };
    mark(names[event]);
}

void showWindow()
{
    if (g_shown || !g_window)
        return;
    g_shown = true;
    gtk_widget_show_all(g_window);
    gtk_window_present(GTK_WINDOW(g_window));
    std::printf("MARK shown %lld\n", nowNs());
    std::fflush(stdout);
}

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    std::string_view message(text);
    // The messages are small JSON objects; a substring test on the type is enough.
    if (message.find("\"type\":\"show\"") != std::string_view::npos && g_options.showOnFirstCall) {
        showWindow();
    } else if (message.find("\"type\":\"report\"") != std::string_view::npos) {
        std::printf("REPORT %s\n", text);
    } else if (message.find("\"type\":\"log\"") != std::string_view::npos) {
        std::printf("LOG %s\n", text);
    } else if (message.find("\"type\":\"quit\"") != std::string_view::npos) {
        std::fflush(stdout);
        gtk_main_quit();
    } else if (g_options.showOnFirstCall) {
        showWindow(); // any first call shows the window
    }
    std::fflush(stdout);
    g_free(text);
}

bool parseArgs(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string_view name) -> char const* {
            return arg.size() > name.size() && arg.substr(0, name.size()) == name ? argv[i] + name.size() : nullptr;
        };
        if (auto v = value("--root="))
            g_options.root = v;
        else if (auto v = value("--page="))
            g_options.page = v;
        else if (auto v = value("--extensions="))
            g_options.extensions = v;
        else if (auto v = value("--accel="))
            g_options.accel = v;
        else if (auto v = value("--sandbox="))
            g_options.sandbox = std::string_view(v) != "off";
        else if (auto v = value("--timeout="))
            g_options.timeoutSeconds = std::atoi(v);
        else if (arg == "--trace")
            g_options.trace = true;
        else if (arg == "--show-now")
            g_options.showOnFirstCall = false;
        else {
            std::fprintf(stderr,
                "usage: bare_shell [--root=DIR [--page=/x.html]] [--extensions=DIR] [--accel=never|ondemand|always]\n"
                "                  [--sandbox=on|off] [--timeout=SECONDS] [--show-now] [--trace]\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long long start = nowNs();
    if (!parseArgs(argc, argv))
        return 2;
    std::printf("MARK start %lld\n", start);
    std::fflush(stdout);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "bare_shell: cannot open the display\n");
        return 2;
    }
    mark("gtk-ready");

    auto* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, g_options.sandbox);
    if (!g_options.extensions.empty())
        webkit_web_context_set_web_extensions_directory(context, g_options.extensions.c_str());
    webkit_web_context_register_uri_scheme(context, "app", onScheme, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    auto* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(onMessage), nullptr);

    auto* settings = webkit_settings_new();
    auto policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (g_options.accel == "ondemand")
        policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    else if (g_options.accel == "always")
        policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
        content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), "bare shell");
    gtk_window_set_decorated(GTK_WINDOW(g_window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(g_window), g_options.width, g_options.height);
    gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    mark("view-created");
    if (g_options.trace)
        g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);

    bool timedOut = false;
    g_timeout_add_seconds(
        static_cast<guint>(g_options.timeoutSeconds), +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &timedOut);

    if (!g_options.showOnFirstCall)
        showWindow();
    std::string uri = "app://localhost" + (g_options.root.empty() ? std::string("/") : g_options.page);
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_main();
    std::fflush(stdout);
    // Leave without tearing WebKit down: the web processes end with us.
    std::_Exit(timedOut ? 3 : 0);
}
