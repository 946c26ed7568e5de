#include "store/ConnectionPool.h"

namespace kestrel::store {

ConnectionPool::Lease::~Lease()
{
    if (m_pool && m_db)
        m_pool->release(std::move(m_db));
}

void ConnectionPool::adopt(Database db)
{
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::make_unique<Database>(std::move(db)));
}

Result<ConnectionPool::Lease> ConnectionPool::acquire()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto db = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(db));
        }
    }
    // Opened outside the lock: opening touches the file and may take a while.
    auto db = TRY(Database::open(m_path));
    return Lease(*this, std::make_unique<Database>(std::move(db)));
}

void ConnectionPool::release(std::unique_ptr<Database> db)
{
    std::unique_ptr<Database> surplus;
    {
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < kMaxIdle)
            m_idle.push_back(std::move(db));
        else
            surplus = std::move(db);
    }
    // surplus (if any) closes here, outside the lock.
}

} // namespace kestrel::store
