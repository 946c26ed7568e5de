/* A web extension for the benchmark pages: adds __benchNowMs() to every page,
 * the monotonic clock in milliseconds with nanosecond precision. The page's
 * own performance.now() is rounded to whole milliseconds in WebKitGTK, too
 * coarse for per-piece render times. CLOCK_MONOTONIC is the clock the other
 * benchmark programs stamp with, so figures can be compared across
 * processes.
 *
 * Also __benchGC(): a full, synchronous garbage collection of the page's
 * JavaScript heap (and with it the DOM that only script still held), so a
 * memory reading can tell garbage not yet collected from memory still in
 * use. WebKitGTK 4.1 has no API for it; JavaScriptCore exports
 * JSSynchronousGarbageCollectForDebugging (JSBasePrivate.h, not installed),
 * while the public JSGarbageCollect only hints that a collection is due.
 * And __benchHeap(): JavaScriptCore's statistics of the heap as JSON (heap
 * size and capacity, object counts, counts by type), from the exported
 * JSGetMemoryUsageStatistics of the same private header.
 * Loaded into the bench and end-to-end builds of the app with
 * --web-extensions, never into the shipped one. */

#include <JavaScriptCore/JavaScript.h>
#include <time.h>
#include <webkit2/webkit-web-extension.h>

JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);

static double now_ms(gpointer user_data)
{
    (void)user_data;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

/* The collection's time in milliseconds. */
static double collect_garbage(gpointer user_data)
{
    WebKitFrame* frame = WEBKIT_FRAME(user_data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef global = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    double start = now_ms(NULL);
    if (global)
        JSSynchronousGarbageCollectForDebugging(global);
    return now_ms(NULL) - start;
}

/* The heap's statistics as a JSON text. */
static char* heap_statistics(gpointer user_data)
{
    WebKitFrame* frame = WEBKIT_FRAME(user_data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef global = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!global)
        return g_strdup("null");
    JSObjectRef stats = JSGetMemoryUsageStatistics(global);
    JSStringRef json = JSValueCreateJSONString(global, stats, 0, NULL);
    if (!json)
        return g_strdup("null");
    size_t size = JSStringGetMaximumUTF8CStringSize(json);
    char* out = g_malloc(size);
    JSStringGetUTF8CString(json, out, size);
    JSStringRelease(json);
    return out;
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data)
{
    (void)page;
    (void)data;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function = jsc_value_new_function(context, "__benchNowMs", G_CALLBACK(now_ms), NULL, NULL, G_TYPE_DOUBLE, 0);
    jsc_context_set_value(context, "__benchNowMs", function);
    g_object_unref(function);
    if (webkit_frame_is_main_frame(frame)) {
        JSCValue* gc = jsc_value_new_function(context, "__benchGC", G_CALLBACK(collect_garbage), frame, NULL, G_TYPE_DOUBLE, 0);
        jsc_context_set_value(context, "__benchGC", gc);
        g_object_unref(gc);
        JSCValue* heap = jsc_value_new_function(context, "__benchHeap", G_CALLBACK(heap_statistics), frame, NULL, G_TYPE_STRING, 0);
        jsc_context_set_value(context, "__benchHeap", heap);
        g_object_unref(heap);
    }
    g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    (void)extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), NULL);
}
