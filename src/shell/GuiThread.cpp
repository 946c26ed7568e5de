/*
 * Wraps tasks as sources on GLib's default main context, so toolkit work and reference releases
 * land on its owning thread.
 */
#include "shell/GuiThread.h"

#include "shell/GObjectPtr.h"

#include <glib.h>

namespace kestrel::shell {

void GuiThread::post(std::function<void()> task)
{
    using Task = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        giveToCallback<Task>(std::move(task)), [](gpointer data) { (void)takeFromCallback<Task>(data); });
}

// True only while the calling thread has acquired the context, as it has inside a running main
// loop.
bool GuiThread::isCurrent() { return g_main_context_is_owner(g_main_context_default()); }

void GuiThread::release(void* object, void (*release)(void*))
{
    if (!object)
        return;
    if (isCurrent()) {
        release(object);
        return;
    }
    post([object, release] { release(object); });
}

} // namespace kestrel::shell
