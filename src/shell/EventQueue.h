#pragma once

// Collects events emitted from any thread and hands them to the GUI thread
// in batches: the first event after a delivery asks `schedule` once to run
// `drain` on the GUI thread, and `drain` returns every event queued so far
// as one script. Events keep the order in which emit() took the lock, so the
// events of one thread arrive in emission order.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Bridge.h"

namespace kestrel::shell {

class EventQueue {
public:
    explicit EventQueue(std::function<void()> schedule);

    void push(std::string const& name, engine::BridgeJson const& args);

    // The script that delivers the queued batch to the page, or "" when
    // nothing is queued. Clears the queue and re-arms scheduling.
    std::string drain();

    // When the first event of the batch that drain() last returned was
    // queued (CLOCK_MONOTONIC, ns; 0 before the first batch).
    std::int64_t drainedBatchQueuedAt() const;

private:
    std::function<void()> m_schedule;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_pending; // each a JSON [name, args]
    bool m_scheduled { false };
    std::int64_t m_queuedAt { 0 };        // first event of the pending batch
    std::int64_t m_drainedQueuedAt { 0 }; // first event of the batch last drained
};

} // namespace kestrel::shell
