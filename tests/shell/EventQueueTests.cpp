// The queue of events the engine emits for the page, drained in batches on
// the GUI thread.

#include "shell/EventQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace kestrel;

namespace {

// Drives the queue directly, with no window or page, through push, drain and drainedBatchQueuedAt.
// Pushed events gather into one batch, and drain turns that batch into the text of a JavaScript
// call and empties the queue. The callback given to the constructor runs at the first event of a
// batch and not again until that batch is drained. The tests check the exact script, the time kept
// for a batch, and the order kept for each pushing thread.
TEST(EventQueue, BatchesInOrderAndSchedulesOncePerBatch)
{
    int scheduled = 0;
    shell::EventQueue queue([&scheduled] { ++scheduled; });
    EXPECT_EQ(queue.drain(), "");
    queue.push("a", engine::BridgeJson::array({ 1, "x" }));
    queue.push("b", engine::BridgeJson::array());
    // The byte 0xFF is not valid UTF-8. The script must carry U+FFFD (EF BF BD) in its place, so
    // that one bad string does not cost the batch.
    queue.push("c", engine::BridgeJson::array({ std::string("bad \xff utf8") }));
    EXPECT_EQ(scheduled, 1);
    auto script = queue.drain();
    EXPECT_EQ(script, "window.__kestrel_deliver&&window.__kestrel_deliver([[\"a\",[1,\"x\"]],[\"b\",[]],"
                      "[\"c\",[\"bad \xEF\xBF\xBD utf8\"]]]);");
    queue.push("d", engine::BridgeJson::array());
    EXPECT_EQ(scheduled, 2) << "a drained queue schedules again";
}

TEST(EventQueue, RemembersWhenTheFirstEventOfTheDrainedBatchWasQueued)
{
    auto monotonicNs = [] {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    shell::EventQueue queue([] {});
    EXPECT_EQ(queue.drainedBatchQueuedAt(), 0);
    auto before = monotonicNs();
    queue.push("a", engine::BridgeJson::array());
    auto afterFirst = monotonicNs();
    // Puts the second push at least 5 ms past afterFirst, so a time taken from "b" would fail the
    // upper bound below.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    queue.push("b", engine::BridgeJson::array());
    EXPECT_EQ(queue.drainedBatchQueuedAt(), 0) << "nothing drained yet";
    (void)queue.drain();
    auto first = queue.drainedBatchQueuedAt();
    EXPECT_GE(first, before);
    EXPECT_LE(first, afterFirst) << "the batch's time is that of its first event, not its last";
    (void)queue.drain();
    EXPECT_EQ(queue.drainedBatchQueuedAt(), first) << "an empty drain keeps the last batch's time";
    queue.push("c", engine::BridgeJson::array());
    (void)queue.drain();
    EXPECT_GT(queue.drainedBatchQueuedAt(), first);
}

TEST(EventQueue, EventsOfOneThreadKeepTheirOrderUnderContention)
{
    shell::EventQueue queue([] {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < 500; ++i)
                queue.push("e", engine::BridgeJson::array({ t, i }));
        });
    for (auto& th : threads)
        th.join();
    auto script = queue.drain();
    // The first "([" opens the call's argument, and + 1 steps over the parenthesis to the outer
    // array. The + 1 in the length takes in the closing bracket that rfind points at.
    auto open = script.find("([") + 1;
    auto batch = nlohmann::json::parse(script.substr(open, script.rfind("]);") - open + 1));
    ASSERT_EQ(batch.size(), 2000u);
    // next[t] is the number expected next from thread t. The threads may interleave freely, but
    // each one's own numbers must run from 0 to 499.
    std::vector<int> next(4, 0);
    for (auto const& entry : batch) {
        int t = entry[1][0], i = entry[1][1];
        EXPECT_EQ(i, next[t]++);
    }
}

} // namespace
