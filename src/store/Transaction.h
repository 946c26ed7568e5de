#pragma once

#include "core/Result.h"

namespace kestrel::store {

class Database;

// A write transaction (BEGIN IMMEDIATE, so the write lock is taken up front and
// the busy timeout covers the wait for it). Rolls back on destruction unless
// commit() succeeded; the destructor never fails.
class Transaction {
public:
    [[nodiscard]] static Result<Transaction> begin(Database& db);

    Transaction(Transaction&& other) noexcept
        : m_db(other.m_db)
    {
        other.m_db = nullptr;
    }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(Transaction const&) = delete;
    Transaction& operator=(Transaction const&) = delete;
    ~Transaction();

    [[nodiscard]] Result<void> commit();

private:
    explicit Transaction(Database& db)
        : m_db(&db)
    {
    }
    Database* m_db { nullptr };
};

} // namespace kestrel::store
