// Handing GUI-thread objects back to the GUI thread.

#include "shell/GuiThread.h"

#include <glib-object.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kestrel;

namespace {

// Checks on which thread GuiThread::release lets go of a GObject. The test thread acts as the GUI
// thread by owning the default main context; one object is then released by a worker and another
// by the test thread itself. A weak reference on each records when and where it goes: the first
// waits for a pass of the main loop, the second goes at once.
TEST(GuiThread, ReleasesOnTheGuiThreadWhoeverDropsTheReference)
{
    auto* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context)) << "the default main context belongs to another thread";
    struct Finalized {
        std::atomic<bool> done { false };
        std::thread::id on;
    };
    auto const watch = [](GObject* object, Finalized& seen) {
        g_object_weak_ref(
            object,
            [](gpointer data, GObject*) {
                auto* f = static_cast<Finalized*>(data);
                // Stored before done is set, so whoever sees done as true can also read the thread
                // id.
                f->on = std::this_thread::get_id();
                f->done = true;
            },
            &seen);
    };

    Finalized fromWorker;
    auto* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    watch(object, fromWorker);
    std::thread([object] { shell::GuiThread::release(object, g_object_unref); }).join();
    EXPECT_FALSE(fromWorker.done) << "released on the worker";
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fromWorker.done && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(context, FALSE);
    ASSERT_TRUE(fromWorker.done);
    EXPECT_EQ(fromWorker.on, std::this_thread::get_id());

    Finalized here;
    auto* other = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    watch(other, here);
    shell::GuiThread::release(other, g_object_unref);
    EXPECT_TRUE(here.done) << "not released at once on the GUI thread";
    g_main_context_release(context);
}

} // namespace
