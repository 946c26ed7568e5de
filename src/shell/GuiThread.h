#pragma once

// The GUI thread: the thread running the default GLib main context, the only
// one that may touch GTK or WebKit. Tasks posted from any thread run there at
// the next main-loop pass; tasks of one priority run in the order they were
// posted, which keeps replies and event batches in production order.

#include <functional>
#include <future>
#include <memory>

namespace kestrel::shell {

class GuiThread {
public:
    // Runs `task` on the GUI thread at the next main-loop pass. Callable from
    // any thread, the GUI thread included.
    static void post(std::function<void()> task);

    static bool isCurrent();
    // Releases `object` with `release` on the GUI thread: at once when called
    // there, else at the next main-loop pass. For references to GUI-thread
    // objects (a WebKit reply, a script context) held by something a worker
    // may drop last.
    static void release(void* object, void (*release)(void*));

    // Runs `task` on the GUI thread and waits for its result; on the GUI
    // thread itself it runs at once.
    template<typename T>
    static T call(std::function<T()> task)
    {
        if (isCurrent())
            return task();
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        post([promise, task = std::move(task)] { promise->set_value(task()); });
        return future.get();
    }
};

} // namespace kestrel::shell
