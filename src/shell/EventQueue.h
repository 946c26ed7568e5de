#pragma once

// Collects events emitted from any thread and hands them to the GUI thread
// in batches: the first event after a delivery asks `schedule` once to run
// `drain` on the GUI thread, and `drain` returns every event queued so far
// as one script. Events keep the order in which emit() took the lock, so the
// events of one thread arrive in emission order.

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

private:
    std::function<void()> m_schedule;
    std::mutex m_mutex;
    std::vector<std::string> m_pending; // each a JSON [name, args]
    bool m_scheduled { false };
};

} // namespace kestrel::shell
