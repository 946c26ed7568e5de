// The shell's pool of worker threads for bound calls.

#include "shell/WorkerPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace kestrel;

namespace {

TEST(WorkerPool, LongTasksDoNotHoldUpShortOnes)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> shortDone;
    {
        shell::WorkerPool pool(8);
        pool.submit([released] { released.wait(); });
        pool.submit([released] { released.wait(); });
        pool.submit([&shortDone] { shortDone.set_value(); });
        EXPECT_EQ(shortDone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        release.set_value();
    }
}

// A reference to a GUI-thread object dropped by a worker (the last holder of
// a bound call's reply) is released on the GUI thread, at its next main-loop

} // namespace
