/* A web extension for the benchmark pages: adds __benchNowMs() to every page,
 * the monotonic clock in milliseconds with nanosecond precision. The page's
 * own performance.now() is rounded to whole milliseconds in WebKitGTK, too
 * coarse for per-piece render times. CLOCK_MONOTONIC is the clock the other
 * benchmark programs stamp with, so figures can be compared across
 * processes.
 *
 * For memory figures it also adds __benchPssKb(), the proportional set size
 * of the web process the page runs in (kB, from /proc/self/smaps_rollup), and
 * __benchGC(), a full synchronous collection of the page's JavaScript heap, so
 * that a figure can tell memory still in use from garbage not yet collected,
 * and __benchHeap(), JavaScriptCore's own heap statistics. They exist only in
 * the benchmark pages. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

/* Exported by JavaScriptCore (JSBasePrivate.h, not installed): a full
 * collection, done before it returns. JSGarbageCollect only hints that one is
 * due. */
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
/* Also exported, also private: the heap's size, capacity, extra memory
 * (outside the heap, e.g. string buffers) and object counts. */
JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);

static JSValueRef heap_statistics(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t argc, JSValueRef const argv[], JSValueRef* exception)
{
    (void)function;
    (void)self;
    (void)argc;
    (void)argv;
    (void)exception;
    return JSGetMemoryUsageStatistics(ctx);
}

static double now_ms(gpointer user_data)
{
    (void)user_data;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static double pss_kb(gpointer user_data)
{
    (void)user_data;
    FILE* f = fopen("/proc/self/smaps_rollup", "r");
    if (!f)
        return -1;
    char line[256];
    double kb = -1;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "Pss:", 4) == 0) {
            kb = (double)strtoull(line + 4, NULL, 10);
            break;
        }
    }
    fclose(f);
    return kb;
}

static void collect(gpointer user_data)
{
    JSSynchronousGarbageCollectForDebugging((JSContextRef)user_data);
}

static void add_function(JSCContext* context, char const* name, GCallback callback, gpointer user_data, GType result)
{
    JSCValue* function = jsc_value_new_function(context, name, callback, user_data, NULL, result, 0);
    jsc_context_set_value(context, name, function);
    g_object_unref(function);
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data)
{
    (void)page;
    (void)data;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    add_function(context, "__benchNowMs", G_CALLBACK(now_ms), NULL, G_TYPE_DOUBLE);
    add_function(context, "__benchPssKb", G_CALLBACK(pss_kb), NULL, G_TYPE_DOUBLE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    /* The frame's global context lives as long as the window object the
     * function is added to. */
    JSGlobalContextRef global = webkit_frame_get_javascript_context_for_script_world(frame, world);
    G_GNUC_END_IGNORE_DEPRECATIONS
    add_function(context, "__benchGC", G_CALLBACK(collect), (gpointer)global, G_TYPE_NONE);
    /* __benchHeap(): JavaScriptCore's heap statistics as an object. */
    JSStringRef name = JSStringCreateWithUTF8CString("__benchHeap");
    JSObjectRef heap = JSObjectMakeFunctionWithCallback(global, name, heap_statistics);
    JSObjectSetProperty(global, JSContextGetGlobalObject(global), name, heap, kJSPropertyAttributeNone, NULL);
    JSStringRelease(name);
    g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    (void)extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), NULL);
}
