/*
 * Passes decoded events from a producing thread to a consuming one and holds the producer back by
 * bytes. pushEvent adds items, next removes them, and finish or cancel ends the wait. One mutex
 * guards the queue state, and one condition variable serves both directions, so each wait rechecks
 * its own predicate.
 */
#include "gemini/ChunkQueue.h"

#include "gemini/EventDecoder.h"

namespace kestrel::gemini {

// The gap between the two marks avoids constant switching: with a limit of 1000, a pause starts
// above 1000 bytes and ends at 500 or less.
ChunkQueue::ChunkQueue(size_t limitBytes, std::function<void()> wakeTransfer)
    : m_highBytes(limitBytes)
    , m_lowBytes(limitBytes / 2)
    , m_wakeTransfer(std::move(wakeTransfer))
{
}

std::optional<Result<Chunk>> ChunkQueue::next()
{
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_cancelled.load() || !m_items.empty() || m_finished; });
    // Cancelling drops whatever is still queued, whereas a finished queue is drained first.
    if (m_cancelled.load() || m_items.empty())
        return std::nullopt;
    Item item = std::move(m_items.front());
    m_items.pop_front();
    m_queuedBytes -= item.bytes;
    bool const wake = m_paused && m_queuedBytes <= m_lowBytes;
    lock.unlock();
    if (wake) {
        // m_paused stays set here; the transfer side clears it.
        m_ready.notify_all();
        if (m_wakeTransfer)
            m_wakeTransfer();
    }
    return std::move(item.value);
}

void ChunkQueue::cancel()
{
    m_cancelled.store(true);
    {
        // Taking the lock orders the flag before a waiter's predicate check.
        std::lock_guard lock(m_mutex);
    }
    m_ready.notify_all();
}

bool ChunkQueue::pushEvent(SseEvent const& event)
{
    if (auto item = decodeEvent(event)) {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(Item { std::move(*item), event.data.size() + event.other.size() });
            m_queuedBytes += m_items.back().bytes;
        }
        m_ready.notify_all();
    }
    return !m_cancelled.load();
}

void ChunkQueue::finish(std::optional<Error> error)
{
    {
        std::lock_guard lock(m_mutex);
        // The error costs 0 bytes and is queued under the same lock as the end flag, so the
        // consumer gets it before nullopt.
        if (error && !m_cancelled.load())
            m_items.push_back(Item { fail(std::move(*error)), 0 });
        m_finished = true;
    }
    m_ready.notify_all();
}

bool ChunkQueue::pauseIfFull()
{
    std::lock_guard lock(m_mutex);
    if (m_queuedBytes <= m_highBytes)
        return false;
    m_paused = true;
    return true;
}

bool ChunkQueue::resumeIfRoom()
{
    std::lock_guard lock(m_mutex);
    if (!m_paused || m_queuedBytes > m_lowBytes)
        return false;
    m_paused = false;
    return true;
}

bool ChunkQueue::paused()
{
    std::lock_guard lock(m_mutex);
    return m_paused;
}

void ChunkQueue::waitForRoom()
{
    std::unique_lock lock(m_mutex);
    if (m_queuedBytes <= m_highBytes)
        return;
    m_paused = true;
    // Cancelling must end this wait too, since no consumer may be left to make room.
    m_ready.wait(lock, [this] { return m_cancelled.load() || m_queuedBytes <= m_lowBytes; });
    m_paused = false;
}

} // namespace kestrel::gemini
