/*
 * Events become JSON text on the thread that pushes them and are joined into one JavaScript call
 * when drained. The flag m_scheduled links the two sides: the push that sets it calls m_schedule,
 * later ones only append, and drain() clears it while taking the batch.
 */
#include "shell/EventQueue.h"

#include <ctime>

namespace kestrel::shell {

namespace {

std::int64_t monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

EventQueue::EventQueue(std::function<void()> schedule)
    : m_schedule(std::move(schedule))
{
}

void EventQueue::push(std::string const& name, engine::BridgeJson const& args)
{
    // The page receives an argument list: 5 becomes [5], null becomes [], and an array stays as it
    // is.
    engine::BridgeJson values = args.is_array() ? args : engine::BridgeJson::array({ args });
    if (args.is_null())
        values = engine::BridgeJson::array();
    // Invalid UTF-8 must not stop the event; it reaches the page replaced.
    auto entry = engine::BridgeJson::array({ name, std::move(values) })
                     .dump(-1, ' ', false, engine::BridgeJson::error_handler_t::replace);
    bool needSchedule = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(entry));
        if (!m_scheduled) {
            m_queuedAt = monotonicNs();
            m_scheduled = true;
            needSchedule = true;
        }
    }
    // Called without the lock, so a callback that drains at once does not deadlock.
    if (needSchedule)
        m_schedule();
}

std::string EventQueue::drain()
{
    std::vector<std::string> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_pending);
        // Cleared under the same lock as the swap: a concurrent push either joins this batch or
        // schedules the next.
        m_scheduled = false;
        m_drainedQueuedAt = m_queuedAt;
    }
    if (batch.empty())
        return {};
    std::string script = "window.__kestrel_deliver&&window.__kestrel_deliver([";
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i)
            script += ',';
        script += batch[i];
    }
    script += "]);";
    return script;
}

std::int64_t EventQueue::drainedBatchQueuedAt() const
{
    std::lock_guard lock(m_mutex);
    return m_drainedQueuedAt;
}

} // namespace kestrel::shell
