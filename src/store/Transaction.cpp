#include "store/Transaction.h"

#include "store/Database.h"

namespace kestrel::store {

Result<Transaction> Transaction::begin(Database& db)
{
    TRY_VOID(db.exec("BEGIN IMMEDIATE"));
    return Transaction(db);
}

Transaction::~Transaction()
{
    if (m_db)
        (void)m_db->exec("ROLLBACK");
}

Result<void> Transaction::commit()
{
    if (!m_db)
        return fail(ErrorKind::Storage, "transaction already finished");
    auto result = m_db->exec("COMMIT");
    if (result)
        m_db = nullptr;
    // On failure the destructor rolls back (SQLite keeps the transaction open
    // after a busy COMMIT).
    return result;
}

} // namespace kestrel::store
