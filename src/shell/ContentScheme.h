#pragma once

// The page's origin, app://localhost, and what the view may show. Every
// request of the origin is answered by the content hook on the worker pool
// (another app:// host gets 404); the view navigates only to the page's own
// document, and a link the user clicks to a web or mail address opens in the
// desktop's default application instead.

#include <webkit2/webkit2.h>

namespace kestrel::shell {

struct GtkShellCore;

// The page's document: loaded at start, the only one given the runtime.
inline constexpr char const* kPageUri = "app://localhost/";

// The page address, perhaps with a fragment. No other address of the origin
// is a document the window shows, receives the runtime or may talk to the
// backend.
bool isPageUri(char const* uri);

// The inline document of an iframe with a srcdoc attribute ("about:srcdoc").
// The page shows untrusted HTML only in such frames, sandboxed; the runtime
// is never injected there.
bool isInlineFrameUri(char const* uri);

// Serves the app:// scheme in `context` through `core`'s content hook, as a
// secure, CORS-enabled scheme.
void registerContentScheme(WebKitWebContext* context, GtkShellCore& core);

// Keeps `view` on the page's document and refuses new windows.
void applyNavigationPolicy(WebKitWebView* view);

} // namespace kestrel::shell
