// Backup and restore: reading every conversation out, and merging a
// backup's conversations in without changing what is stored.

#include "store/StoreAccess.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace kestrel::store {

namespace {

// Inserts each of `rows` whose `key` is not in `stored` yet (adding it there),
// as a new row; the keys of those inserted, in order.
template<typename Row>
Result<std::vector<std::string>> insertMissing(Database& db, Table<Row> const& table, std::vector<Row> const& rows,
    std::unordered_set<std::string>& stored, std::string Row::*key)
{
    std::vector<std::string> added;
    auto insert = TRY(db.prepare(table.insert().c_str()));
    for (auto const& row : rows) {
        if (!stored.insert(row.*key).second)
            continue;
        table.bind(insert, row, true);
        TRY_VOID(insert.run());
        TRY_VOID(insert.reset());
        added.push_back(row.*key);
    }
    return added;
}

} // namespace

Result<Conversations> Store::ReadAllConversations()
{
    Conversations c;
    auto const none = [](Statement&) {};
    c.sessions = TRY(m_impl->readAll(sessionsTable(), " ORDER BY id", none));
    c.messages = TRY(m_impl->readAll(messagesTable(), " ORDER BY id", none));
    c.extFiles = TRY(m_impl->readAll(extFilesTable(), " ORDER BY id", none));
    c.images = TRY(m_impl->readAll(imagesTable(), " ORDER BY id", none));
    return c;
}

Result<MergeCounts> Store::MergeConversations(Conversations const& c)
{
    MergeCounts counts;
    TRY_VOID(m_impl->write([&](Database& db) -> Result<void> {
        counts = {};
        // What is stored already, read once (app.db has no index on these).
        auto const keys = [&](char const* sql) -> Result<std::unordered_set<std::string>> {
            std::unordered_set<std::string> set;
            auto stmt = TRY(db.prepare(sql));
            while (TRY(stmt.step()))
                set.insert(stmt.columnText(0));
            return set;
        };
        auto sessions = TRY(keys("SELECT uuid FROM sessions"));
        auto messages = TRY(keys("SELECT msg_uuid FROM message_records"));
        auto images = TRY(keys("SELECT uuid FROM inline_data"));

        // Rows added get ids of the store's own.
        auto const addedSessions = TRY(insertMissing(db, sessionsTable(), c.sessions, sessions, &Session::Uuid));
        counts.sessions = static_cast<int64_t>(addedSessions.size());
        auto const addedMessages = TRY(insertMissing(db, messagesTable(), c.messages, messages, &MessageRecord::MsgUUID));
        counts.messages = static_cast<int64_t>(addedMessages.size());
        std::unordered_set<std::string> const added(addedMessages.begin(), addedMessages.end());
        auto insertFile = TRY(db.prepare(extFilesTable().insert().c_str()));
        for (auto const& f : c.extFiles) {
            if (!added.contains(f.MsgUUID))
                continue;
            extFilesTable().bind(insertFile, f);
            TRY_VOID(insertFile.run());
            TRY_VOID(insertFile.reset());
        }
        TRY_VOID(insertMissing(db, imagesTable(), c.images, images, &InlineData::UUID));
        return {};
    }));
    m_impl->indexNewRows();
    return counts;
}

} // namespace kestrel::store
