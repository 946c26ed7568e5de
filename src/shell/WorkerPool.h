#pragma once

// Runs submitted tasks on worker threads. A task never waits for a free
// worker: when all are busy a new one is started (up to a generous cap), so
// long calls such as a streamed reply cannot hold up short ones. Idle workers
// are kept for the next task. The destructor finishes queued tasks and joins.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrel::shell {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t maxThreads = 64);
    ~WorkerPool();
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;

    void submit(std::function<void()> task);

private:
    void work();

    std::size_t const m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    std::size_t m_idle { 0 };
    bool m_stopping { false };
};

} // namespace kestrel::shell
