#pragma once

#include "core/Result.h"
#include "store/Database.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrel::store {

// Hands out connections to one database file, one caller at a time per
// connection. A connection is opened on demand when none is idle, and up to
// kMaxIdle idle ones are kept for reuse; the rest are closed on return. Safe to
// use from any number of threads.
class ConnectionPool {
public:
    static constexpr size_t kMaxIdle = 4;

    class Lease {
    public:
        Lease(Lease&& other) noexcept
            : m_pool(other.m_pool)
            , m_db(std::move(other.m_db))
        {
            other.m_pool = nullptr;
        }
        Lease& operator=(Lease&&) = delete;
        Lease(Lease const&) = delete;
        Lease& operator=(Lease const&) = delete;
        ~Lease();

        Database& operator*() const { return *m_db; }
        Database* operator->() const { return m_db.get(); }

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool& pool, std::unique_ptr<Database> db)
            : m_pool(&pool)
            , m_db(std::move(db))
        {
        }
        ConnectionPool* m_pool;
        std::unique_ptr<Database> m_db;
    };

    explicit ConnectionPool(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }

    // Makes an already open connection the first idle one.
    void adopt(Database db);

    [[nodiscard]] Result<Lease> acquire();

    std::filesystem::path const& path() const { return m_path; }

private:
    void release(std::unique_ptr<Database> db);

    std::filesystem::path const m_path;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Database>> m_idle;
};

} // namespace kestrel::store
