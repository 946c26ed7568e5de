/* A web extension for the benchmark pages: adds __benchNowMs() to every page,
 * the monotonic clock in milliseconds with nanosecond precision. The page's
 * own performance.now() is rounded to whole milliseconds in WebKitGTK, too
 * coarse for per-piece render times. CLOCK_MONOTONIC is the clock the other
 * benchmark programs stamp with, so figures can be compared across
 * processes. */

#include <time.h>
#include <webkit2/webkit-web-extension.h>

static double now_ms(gpointer user_data)
{
    (void)user_data;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data)
{
    (void)page;
    (void)data;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function = jsc_value_new_function(context, "__benchNowMs", G_CALLBACK(now_ms), NULL, NULL, G_TYPE_DOUBLE, 0);
    jsc_context_set_value(context, "__benchNowMs", function);
    g_object_unref(function);
    g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    (void)extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), NULL);
}
