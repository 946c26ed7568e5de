#pragma once

// Storing a streaming reply as it grows, off the thread that reads it.

#include "engine/Diagnostics.h"
#include "store/Records.h"
#include "store/Store.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace kestrel::engine {

// Stores the reply of a running exchange as it grows, on a thread of its
// own: save() hands over the newest copy (one not yet written is replaced),
// finish() writes what is left and ends the thread.
class RunningSaver {
public:
    explicit RunningSaver(store::Store& store)
        : m_store(store)
    {
    }
    ~RunningSaver() { finish(); }
    RunningSaver(RunningSaver const&) = delete;
    RunningSaver& operator=(RunningSaver const&) = delete;

    void save(store::MessageRecord record)
    {
        std::lock_guard lock(m_mutex);
        m_next = std::move(record);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_one();
    }

    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_next || m_done; });
            if (!m_next)
                return;
            auto record = std::move(*m_next);
            m_next.reset();
            lock.unlock();
            if (auto saved = m_store.SaveRunningRecord(record); !saved)
                diag::err("reply so far not saved: " + saved.error().message);
            lock.lock();
        }
    }

    store::Store& m_store;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<store::MessageRecord> m_next;
    bool m_done { false };
    std::thread m_thread;
};

} // namespace kestrel::engine
