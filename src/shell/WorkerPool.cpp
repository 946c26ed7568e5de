/*
 * Keeps a task queue and its threads under one mutex: submit starts a thread or wakes an idle one,
 * and each thread loops in work until the destructor's stop flag is set and the queue is empty.
 */
#include "shell/WorkerPool.h"

namespace kestrel::shell {

WorkerPool::WorkerPool(std::size_t maxThreads)
    : m_maxThreads(maxThreads == 0 ? 1 : maxThreads)
{
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        t.join();
}

void WorkerPool::submit(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    // A woken worker counts as idle until it has the lock again, hence the comparison with the
    // queue length. With one idle worker, a first task wakes it (1 < 1 fails) and a second right
    // behind it starts a thread (1 < 2).
    if (m_idle < m_tasks.size() && m_threads.size() < m_maxThreads)
        m_threads.emplace_back([this] { work(); });
    else
        m_wake.notify_one();
}

void WorkerPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        --m_idle;
        if (m_tasks.empty())
            return; // stopping, nothing left
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Unlocked while the task runs, so that others can be submitted and taken meanwhile.
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace kestrel::shell
