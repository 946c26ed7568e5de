#include "shell/ContentScheme.h"

#include "shell/DefaultApplication.h"
#include "shell/GObjectPtr.h"
#include "shell/GuiThread.h"
#include "shell/ShellCore.h"
#include "shell/StartupTrace.h"
#include "shell/WorkerPool.h"

#include <cstring>
#include <exception>
#include <string_view>

namespace kestrel::shell {

namespace {

constexpr char const* kScheme = "app";
constexpr char const* kOrigin = kPageOrigin;

void finishContent(WebKitURISchemeRequest* request, ContentResponse const& response)
{
    GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new(response.body.data(), response.body.size()));
    auto stream = adoptGObject(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto answer = adoptGObject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!response.contentType.empty()) {
        webkit_uri_scheme_response_set_content_type(answer.get(), response.contentType.c_str());
        // Also as a header, so that fetch() callers can read it.
        soup_message_headers_append(headers, "Content-Type", response.contentType.c_str());
    }
    for (auto const& [name, val] : response.headers)
        soup_message_headers_append(headers, name.c_str(), val.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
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
    // The request is answered on the GUI thread later. Its reference moves
    // from task to task (a shared_ptr, as tasks are copyable), so the last
    // one is dropped on the GUI thread.
    std::shared_ptr<WebKitURISchemeRequest> held(refGObject(request).release(), FreeWith<g_object_unref>());
    core->pool->submit([core, held = std::move(held), req = std::move(req)]() mutable {
        ContentResponse response;
        try {
            response = core->hooks.content ? core->hooks.content(req) : ContentResponse { 404, "", "", {} };
        } catch (std::exception const&) {
            response = ContentResponse { 500, "", "", {} };
        }
        GuiThread::post([held = std::move(held), response = std::move(response)]() mutable {
            if (trace::enabled())
                trace::mark("respond " + std::to_string(response.body.size()) + " bytes");
            finishContent(held.get(), response);
            held.reset(); // the last reference goes on the GUI thread
        });
    });
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page's document, and a frame's inline document (the Search
    // Suggestions frame, sandboxed by the page): about:srcdoc exists only as
    // the document of an iframe with a srcdoc attribute.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (isPageUri(uri) || isInlineFrameUri(uri))) {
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

} // namespace

bool isInlineFrameUri(char const* uri) { return uri && std::string_view(uri) == "about:srcdoc"; }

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

void registerContentScheme(WebKitWebContext* context, GtkShellCore& core)
{
    webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, &core, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void applyNavigationPolicy(WebKitWebView* view)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
        return nullptr;
    }),
        nullptr);
}

} // namespace kestrel::shell
